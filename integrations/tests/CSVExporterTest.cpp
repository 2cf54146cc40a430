// The CSV export of patients read back by Python's csv module, and one row's bytes.

#include "integrations/CSVExporter.h"
#include "model/DentalPatient.h"
#include "model/ModelClasses.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/TarvisIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <functional>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The mediator as far as the export asks it: a staff list and the preferences.
class TFakeMediator : public testsupport::TFakeMediator {
public:
  std::shared_ptr<TStaff> staffList = std::make_shared<TStaff>();
  std::shared_ptr<TPracticePreferences> practicePrefs = std::make_shared<TPracticePreferences>();
  // The base's staff and prefs are set to the objects held in staffList and practicePrefs, so a
  // test can fill them through the concrete types while the code under test reaches them through
  // the mediator.
  TFakeMediator() {
    staff = staffList;
    prefs = practicePrefs;
  }
};

class CSVExporterTest : public testsupport::TempFolders {
protected:
  // The staff and fee names are filled in before SetMediator makes this mediator the current one;
  // what it replaces is kept for TearDown.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    mediator = std::make_shared<TFakeMediator>();
    TDentist* dentist = mediator->staffList->NewDentist();
    dentist->Name = "Dr Anne Smith";
    dentist->SetInitials("AS");
    // The numbers are narrowed to a byte because that is how a patient refers to its staff
    // members.
    dentistID = uint8_t(dentist->ID);
    THygienist* hygienist = mediator->staffList->NewHygienist();
    hygienist->Name = "Hanna Hall";
    hygienistID = uint8_t(hygienist->ID);
    TStringList names;
    // One name per line. Fee types count from 1 here: type 2 exports as "Private", and type 3 has
    // no name.
    names.SetText(u"NHS\nPrivate");
    mediator->practicePrefs->SetFeeScaleNames(names);
    previous = SetMediator(mediator);
  }
  void TearDown() override {
    // Put back before the base class clears up, so later tests do not see this fixture's staff and
    // preferences.
    SetMediator(previous);
    TempFolders::TearDown();
  }

  std::shared_ptr<TFakeMediator> mediator;
  std::shared_ptr<IMediator> previous;
  uint8_t dentistID = 0, hygienistID = 0;
};

TEST_F(CSVExporterTest, PatientsReadBackInPython) {
  std::vector<std::shared_ptr<TDentalPatient>> patients;
  // Returns a copy of the shared pointer, not a reference into the vector, so `full` stays valid
  // when adding `other` makes the vector grow.
  const auto add = [&] {
    patients.push_back(std::make_shared<TDentalPatient>());
    return patients.back();
  };
  auto full = add();
  full->SetCode(1042);
  full->SetDentist(dentistID);
  full->SetHygienist(hygienistID);
  full->SetSurname("O'Neill, \"Jr\"");
  // The first two non-ASCII characters have Windows-1252 bytes, 0xEB and 0x80; the third has none
  // and is expected as a question mark.
  full->SetForename(QString::fromUtf8("Zo\u00eb \u20ac\u4e2d"));
  full->SetTitle("Mrs");
  full->SetSex(sexFemale);
  full->SetDOB(EncodeDate(1970, 5, 6));
  full->SetAddress("1 High Street\r\nArvale");
  full->SetPostcode("AV1 2BC");
  // The half day makes this noon. The expected 03/02/2024 shows that the time part is dropped.
  full->SetLastVisit(EncodeDate(2024, 2, 3) + 0.5);
  full->SetRecallDate(EncodeDate(2024, 8, 3));
  // The opening balance appears nowhere in the expected row; the -1234.50 there is the outstanding
  // balance set next.
  full->SetOpeningBalance(12.345);
  full->SetOutstandingBalance(-1234.5);
  full->SetExemptionType(etUnder18);
  full->SetNumber("N-17");
  full->SetFeeType(2);
  full->SetBand(3);
  // This one date accounts for two expected values: 01/05/2012 itself and 31/07/2013, which is
  // fifteen months later less a day.
  full->SetAcceptanceDate(EncodeDate(2012, 5, 1));
  full->SetClosedBalance(40.25);
  full->SetMobilePhone("07700 900123");
  full->SetEmail("zoe@example.org");
  auto other = add();
  other->SetCode(7);
  other->SetDentist(99);  // no such member
  other->SetAddress("a\nb\nc\nd\ne\nf\ng");
  other->SetFeeType(3);  // beyond the names

  QByteArray out;
  // The exporter appends to `out` by reference, and both patients go through the same one, so the
  // buffer holds one header and two rows.
  auto exporter = std::make_shared<TCSVExporter>(out);
  for (const auto& p : patients) exporter->Export(*p);

  // Takes what lies between the first and second line ends: with the header's CRLF at h and the
  // next at n, that is n - h - 2 bytes from h + 2. This works because the address's own CRLF has
  // been split into separate values and no other field has one.
  const QByteArray firstRow = out.mid(out.indexOf("\r\n") + 2, out.indexOf("\r\n", out.indexOf("\r\n") + 2) - out.indexOf("\r\n") - 2);
  EXPECT_EQ(firstRow.toStdString(),
            QByteArray("\"1042\",\"AS\",\"O'Neill, \"\"Jr\"\"\",\"Zo\xeb \x80?\",\"Mrs\",\"Female\",\"06/05/1970\","
                       "\"1 High Street\",\"Arvale\",\"\",\"\",\"\",\"AV1 2BC\",\"03/02/2024\",\"03/08/2024\",\"\",\"\","
                       "\"Dr Anne Smith\",\"2\",\"Hanna Hall\",\"-1234.50\",\"Under 18\",\"N-17\",\"Private\",\"3\","
                       "\"\",\"01/05/2012\",\"31/07/2013\",\"0\",\"\",\"40.25\",\"07700 900123\",\"zoe@example.org\"")
                .toStdString());

  const QString file = path("patients.csv");
  {
    // The inner scope closes the file, and so flushes it, before Python opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
  }
  QProcess python;
  // The newline='' leaves line ends to the csv module. Each row is printed as its field count, a
  // space and the fields joined by bars, one line per row since no field here contains a line
  // break.
  python.start("python3", {"-c",
                           "import csv,sys\n"
                           "for row in csv.reader(open(sys.argv[1], newline='', encoding='cp1252')):\n"
                           "  print(len(row), '|'.join(row))\n",
                           file});
  ASSERT_TRUE(python.waitForFinished(30000));
  const QStringList rows = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // Fatal on a wrong count, because the checks below index rows 0 to 2.
  ASSERT_EQ(rows.size(), 3) << rows.join("\n").toStdString();
  EXPECT_TRUE(rows[0].startsWith("33 Code|Dentist|Surname|FirstName|Title|Sex|DOB|Address1|")) << rows[0].toStdString();
  EXPECT_TRUE(rows[0].endsWith("|ClosedBalance|MobilePhone|EMail")) << rows[0].toStdString();
  EXPECT_TRUE(rows[1].startsWith(QString::fromUtf8("33 1042|AS|O'Neill, \"Jr\"|Zo\u00eb \u20ac?|Mrs|Female|06/05/1970|")))
      << rows[1].toStdString();
  // No such dentist: its number marked, no name; seven address lines: five kept; a
  // fee type beyond the names: empty; zero dates: empty.
  EXPECT_EQ(rows[2].toStdString(),
            "33 7|*99||||Male||a|b|c|d|e|||||||0||0.00|No exemption|||0||||0||0.00||");
}

// One row of values written through the exporter's typed operations.
class TRow : public IExportable {
public:
  TRow(QStringList names, std::function<void(IExporter&)> write) : m_names(std::move(names)), m_write(std::move(write)) {}
  void WriteRow(IExporter& exporter) override { m_write(exporter); }
  // Appends to the list it is given and leaves earlier entries in place, as the exporter's
  // column-name call allows.
  void GetColumnNames(QStringList& names) override { names += m_names; }

private:
  QStringList m_names;
  std::function<void(IExporter&)> m_write;
};

TEST(CSVExporterValues, EachOperationWritesItsQuotedValues) {
  // Each case pairs the calls for one row with the exact bytes expected between the header and the
  // final CRLF. Dates lose their time (0.75 is 18:00) and 1234567.891 is cut to 1234567.89.
  const struct {
    const char* what;
    std::function<void(IExporter&)> write;
    QByteArray row;
  } cases[] = {
      {"a comma stays inside its value", [](IExporter& e) { e.WriteString("a,b"); }, "\"a,b\""},
      {"inner quotes doubled", [](IExporter& e) { e.WriteString("say \"hi\""); }, "\"say \"\"hi\"\"\""},
      {"empty text", [](IExporter& e) { e.WriteString(""); }, "\"\""},
      {"a line break kept inside the value", [](IExporter& e) { e.WriteString("a\r\nb"); }, "\"a\r\nb\""},
      {"outside Windows-1252", [](IExporter& e) { e.WriteString(QString::fromUtf8("\u00e9\u20ac\u4e2d")); },
       "\"\xe9\x80?\""},
      {"integers", [](IExporter& e) { e.WriteInteger(-42), e.WriteInteger(2147483647); }, "\"-42\",\"2147483647\""},
      {"amounts with two decimals", [](IExporter& e) { e.WriteMoney(12.5), e.WriteMoney(-0.5), e.WriteMoney(1234567.891); },
       "\"12.50\",\"-0.50\",\"1234567.89\""},
      {"a date, and a zero date empty",
       [](IExporter& e) { e.WriteDate(EncodeDate(2024, 3, 5) + 0.75), e.WriteDate(0); }, "\"05/03/2024\",\"\""},
      {"an address of two lines and three empty values", [](IExporter& e) { e.WriteAddress("1 High St\r\nArvale"); },
       "\"1 High St\",\"Arvale\",\"\",\"\",\"\""},
      {"an address of seven lines keeps five", [](IExporter& e) { e.WriteAddress("1\n2\r3\r\n4\n5\n6\n7"); },
       "\"1\",\"2\",\"3\",\"4\",\"5\""},
      {"an empty address: five empty values", [](IExporter& e) { e.WriteAddress(""); }, "\"\",\"\",\"\",\"\",\"\""},
  };
  for (const auto& c : cases) {
    QByteArray out;
    // A fresh exporter and buffer for each case, so every output starts with its own header.
    TCSVExporter exporter(out);
    // A single column name serves every case, even those writing five values: the exporter does
    // not match the number of values to the header.
    TRow row({"Only"}, c.write);
    exporter.Export(row);
    EXPECT_EQ(out.toStdString(), ("\"Only\"\r\n" + c.row + "\r\n").toStdString()) << c.what;
  }
}

TEST(CSVExporterValues, TheHeaderComesOnceFromTheFirstObject) {
  QByteArray out;
  TCSVExporter exporter(out);
  TRow first({"A", "B"}, [](IExporter& e) { e.WriteInteger(1), e.WriteInteger(2); });
  // Its column name "X" must not show up in the output, as the header has already been written by
  // then.
  TRow other({"X"}, [](IExporter& e) { e.WriteString("x"); });
  exporter.Export(first);
  exporter.Export(other);
  exporter.Export(first);
  // Three exports give four lines: the header A, B, then the rows in call order, with the
  // one-value row left unpadded.
  EXPECT_EQ(out.toStdString(), "\"A\",\"B\"\r\n\"1\",\"2\"\r\n\"x\"\r\n\"1\",\"2\"\r\n");
}

}  // namespace

// The line importers over a practice data server in the test's base folder, with lists
// written by tests/fixtures/make-lines.py: a table per layout read back after the store
// is reopened, the errors with their line, the mapping files over two runs, and the
// faults they must not have: a bad line leaving earlier lines stored, a staff ID cut
// to a byte.

#include "dataserver/TarvisServer.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/VarleyImport.h"
#include "model/DentalPatient.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace {

// 19 June 2020.
constexpr double Today = 44001.0;

class LineImportTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")),
                  QStringLiteral("cases"), home()});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  void reopen() {
    m_server.reset();
    SetDataServer(nullptr);
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  // The stored patients by ID.
  std::map<int32_t, std::shared_ptr<IDentalPatient>> patients() {
    std::map<int32_t, std::shared_ptr<IDentalPatient>> found;
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) found[patient->GetID()] = patient;
    });
    return found;
  }
  // The stored patients in the order of the lines (new patients' IDs rise).
  std::vector<std::shared_ptr<IDentalPatient>> patientList() {
    std::vector<std::shared_ptr<IDentalPatient>> list;
    for (const auto& [id, patient] : patients()) list.push_back(patient);
    return list;
  }
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray readFile(const QString& name) {
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Runs the importer; answers the message of the error that ended it (empty when none).
  QString run(TImporter& importer) {
    try {
      importer.Execute();
    } catch (const Exception& error) {
      return error.message();
    }
    return QString();
  }

  testsupport::FixedClock m_clock{Today + 0.5};
  testsupport::ScopedUserInteraction m_ui;
  std::shared_ptr<TTarvisLocalServer> m_server;
};

TDateTime date(int year, int month, int day) { return EncodeDate(year, month, day); }

TEST_F(LineImportTest, FixedColumnLinesUpdateOrMakePatients) {
  // Patient 1002 is there already, with a dentist and an opening balance.
  auto existing = std::make_shared<TDentalPatient>();
  existing->SetID(m_server->NewID());
  existing->SetCode(1002);
  existing->SetDentist(3);
  existing->SetOpeningBalance(5);
  existing->SetSurname(QStringLiteral("Old"));
  m_server->Save(existing, false);
  const int32_t existingID = existing->GetID();

  TLintockImporter importer(path(QStringLiteral("lintock.txt")));
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into " + TImporter::ObjectFilePath()}));
  EXPECT_EQ(importer.ObjectCounter(), 4);  // the line whose third character is "1" is not counted
  reopen();
  const auto all = patients();
  ASSERT_EQ(all.size(), 4u);
  const auto updated = all.at(existingID);
  std::vector<std::shared_ptr<IDentalPatient>> made;
  for (const auto& [id, patient] : all)
    if (id != existingID) made.push_back(patient);
  ASSERT_EQ(made.size(), 3u);
  const auto& smith = made[0];
  const auto& green = made[1];
  const auto& shortLine = made[2];

  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"title CW", smith->GetTitle(), "Mrs"},
      {"forename one column, CW", smith->GetForename(), "A"},
      {"surname CW", smith->GetSurname(), "Smith"},
      {"the line's number is not written to a new patient", smith->GetCode() != 1001, true},
      {"recall 0699 is 1 June 1999", smith->GetRecallDate(), date(1999, 6, 1)},
      {"last visit", smith->GetLastVisit(), date(1998, 3, 12)},
      {"opening balance", smith->GetOpeningBalance(), 12.5},
      {"outstanding := opening", smith->GetOutstandingBalance(), 12.5},
      {"F is female", int(smith->GetSex()), int(TSex::sexFemale)},
      {"date of birth", smith->GetDOB(), date(1960, 2, 1)},
      {"address lines CW, empty ones left out", smith->GetAddress(), "1 High Street\r\nTownville"},
      {"home phone trimmed", smith->GetHomePhone(), "0131 555 0101"},
      {"unmapped initials give no dentist", int(smith->GetDentist()), 0},
      {"fee type 1", smith->GetFeeType(), 1},
      {"new patient's dentist recall", smith->GetDentistRecall(), 6},
      {"new patient's acceptance date", smith->GetAcceptanceDate(), std::floor(Today)},
      {"found patient updated", updated->GetSurname(), "Jones"},
      {"found patient keeps its number", updated->GetCode(), 1002},
      {"month 13 gives no recall date", updated->GetRecallDate(), 0.0},
      {"empty opening column: outstanding := current opening", updated->GetOutstandingBalance(), 5.0},
      {"a patient with a dentist keeps it", int(updated->GetDentist()), 3},
      {"M is male", int(updated->GetSex()), int(TSex::sexMale)},
      {"a month column '1 ' is not a month", green->GetRecallDate(), 0.0},
      {"blank sex is male", int(green->GetSex()), int(TSex::sexMale)},
      {"short line: surname", shortLine->GetSurname(), "Short"},
      {"short line: missing columns blank", shortLine->GetAddress(), ""},
      {"short line: no date of birth", shortLine->GetDOB(), 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;

  // Only the initials of patients without a dentist were collected.
  EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), QByteArray("AB=0\r\n"));
}

TEST_F(LineImportTest, FixedColumnInitialsOverTwoRuns) {
  struct Case {
    const char* name;
    QByteArray initials;  // the file as the practice edited it
    int dentist;          // of the first line's new patient
    QByteArray written;   // the file after the second run
  };
  const Case cases[] = {
      {"a staff ID", "AB=7\r\n", 7, "AB=7\r\nCD=0\r\n"},
      {"any case", "ab=7\r\n", 7, "ab=7\r\nCD=0\r\n"},
      {"not a number", "AB=x\r\n", 0, "AB=x\r\nCD=0\r\n"},
      {"beyond a byte is no staff ID, never cut", "AB=300\r\n", 0, "AB=300\r\nCD=0\r\n"},
      {"negative", "AB=-1\r\n", 0, "AB=-1\r\nCD=0\r\n"},
      {"a repeated key keeps its first value", "AB=7\r\nAB=9\r\n", 7, "AB=7\r\nAB=9\r\nCD=0\r\n"},
      {"a line without '=' names nothing", "AB\nZZ=1\n", 0, "AB\r\nAB=0\r\nCD=0\r\nZZ=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [id, patient] : patients()) m_server->Delete(id);
    writeFile(QStringLiteral("Initials.txt"), c.initials);
    TLintockImporter importer(path(QStringLiteral("lintock.txt")));
    ASSERT_EQ(run(importer), QString());
    reopen();
    const auto list = patientList();
    ASSERT_EQ(list.size(), 4u);  // patient 1002 is new here
    EXPECT_EQ(int(list[0]->GetDentist()), c.dentist);
    EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), c.written);
  }
}

TEST_F(LineImportTest, FixedColumnBadNumberStoresNothing) {
  QByteArray text = readFile(QStringLiteral("lintock.txt"));
  text += "AA0x001001    MR\r\n";
  writeFile(QStringLiteral("bad.txt"), text);
  TLintockImporter importer(path(QStringLiteral("bad.txt")));
  // The conversion error as it is, without the line.
  EXPECT_EQ(run(importer), QStringLiteral("'0x001001' is not a valid integer value"));
  reopen();
  EXPECT_TRUE(patients().empty());
  // The initials met before the bad line are still written.
  EXPECT_EQ(readFile(QStringLiteral("Initials.txt")), QByteArray("AB=0\r\nCD=0\r\n"));
}

TEST_F(LineImportTest, BoardListLines) {
  TBoardImporter importer(path(QStringLiteral("board.txt")), 4);
  ASSERT_EQ(run(importer), QString());
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"F is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"acceptance date", list[0]->GetAcceptanceDate(), date(2000, 1, 1)},
      {"initial acceptance date", list[0]->GetInitialAcceptanceDate(), date(1999, 1, 1)},
      {"the chosen dentist", int(list[0]->GetDentist()), 4},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"Mac rule", list[1]->GetSurname(), "MacDonald"},
      {"M is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"a quoted field keeps its blank", list[2]->GetForename(), "Mary Jane"},
      {"two-digit year", list[2]->GetDOB(), date(1999, 1, 1)},
      {"lower-case f is female", int(list[2]->GetSex()), int(TSex::sexFemale)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, BoardListErrorsNameTheLineAndStoreNothing) {
  const QByteArray good = "1 SMITH ANNE 01/02/1960 F X 01/01/2000 01/01/1999";
  const QByteArray seven = "2 SMITH ANNE 01/02/1960 F X 01/01/2000";
  struct Case {
    const char* name;
    QByteArray text;
    QString message;
  };
  const Case cases[] = {
      {"seven fields first", seven + "\r\n" + good + "\r\n",
       "Line has less than 8 fields\rLine 1: " + QString::fromLatin1(seven)},
      {"after good lines, LF", good + "\n" + good + "\n" + seven + "\n",
       "Line has less than 8 fields\rLine 3: " + QString::fromLatin1(seven)},
      {"empty lines are not counted, CR", good + "\r\r" + good + "\r" + seven,
       "Line has less than 8 fields\rLine 3: " + QString::fromLatin1(seven)},
      {"a bad date", good + "\r\n" + "3 A B 31/02/1960 F X 01/01/2000 01/01/1999\r\n",
       "\"31/02/1960\" is not a valid date format\rLine 2: 3 A B 31/02/1960 F X 01/01/2000 01/01/1999"},
      {"a staff ID beyond a byte", good + "\r\n", "'300' is not a valid staff ID\rLine 1: " + QString::fromLatin1(good)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QStringLiteral("bad.txt"), c.text);
    TBoardImporter importer(path(QStringLiteral("bad.txt")), c.message.startsWith(u"'300'") ? 300 : 4);
    EXPECT_EQ(run(importer), c.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, BoardListLineEndsAndEmptyLines) {
  const QByteArray good = "1 SMITH ANNE 01/02/1960 F X 01/01/2000 01/01/1999";
  const QByteArray endings[] = {"\r\n", "\n", "\r"};
  int expected = 0;
  for (const QByteArray& end : endings) {
    writeFile(QStringLiteral("list.txt"), good + end + end + good + end + end);
    TBoardImporter importer(path(QStringLiteral("list.txt")), 4);
    ASSERT_EQ(run(importer), QString());
    expected += 2;
  }
  reopen();
  EXPECT_EQ(int(patients().size()), expected);
}

TEST_F(LineImportTest, HeaderSkippingCommaLines) {
  m_server->SetCounterValue(ctPatient, 100);
  TAshlowImporter importer(path(QStringLiteral("ashlow.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into Arvale database"}));
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"number from the counter", list[0]->GetCode(), 101},
      {"numbers in line order", list[2]->GetCode(), 103},
      {"title unchanged", list[0]->GetTitle(), "Mrs"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"f is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"address lines trimmed, empty ones left out", list[0]->GetAddress(), "1 High Street\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"fee type 1", list[0]->GetFeeType(), 1},
      {"three fields: title", list[1]->GetTitle(), "Mr"},
      {"three fields: Mac rule", list[1]->GetSurname(), "MacDonald"},
      {"three fields: no date of birth", list[1]->GetDOB(), 0.0},
      {"three fields: no address", list[1]->GetAddress(), ""},
      {"a quoted comma and a doubled quote", list[2]->GetSurname(), "O\"Neil, Jr"},
      {"two-digit year", list[2]->GetDOB(), date(1999, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  // The check pass drew no number.
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 103);
}

TEST_F(LineImportTest, HeaderSkippingErrorStoresNothingAndDrawsNoNumber) {
  writeFile(QStringLiteral("bad.csv"), "header\r\nMr,Anne,Smith,F,01/02/1960\r\nMr,Bob,Smith,M,1960-02-01\r\n");
  m_server->SetCounterValue(ctPatient, 100);
  TAshlowImporter importer(path(QStringLiteral("bad.csv")), 2);
  EXPECT_EQ(run(importer),
            QStringLiteral("\"1960-02-01\" is not a valid date format\rLine 2: Mr,Bob,Smith,M,1960-02-01"));
  reopen();
  EXPECT_TRUE(patients().empty());
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 100);
}

TEST_F(LineImportTest, LineParserLines) {
  TVarleyImporter importer(path(QStringLiteral("varley.csv")));
  ASSERT_EQ(run(importer), QString());
  EXPECT_EQ(importer.ObjectCounter(), 3);  // the skipped line counts too
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 2u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"status 'a' is read; number = line counter", list[0]->GetCode(), 1},
      {"number of the third line", list[1]->GetCode(), 3},
      {"empty dentist field gives 5", int(list[0]->GetDentist()), 5},
      {"dentist field", int(list[1]->GetDentist()), 3},
      {"fee type", list[0]->GetFeeType(), 4},
      {"empty fee type keeps the new patient's", list[1]->GetFeeType(), 0},
      {"title CW", list[0]->GetTitle(), "Mr"},
      {"surname CW", list[0]->GetSurname(), "Robertson"},
      {"initials J. R. as forename", list[0]->GetForename(), "J.R"},
      {"forename CW", list[1]->GetForename(), "Anne"},
      {"m is not F", int(list[0]->GetSex()), int(TSex::sexMale)},
      {"F is female", int(list[1]->GetSex()), int(TSex::sexFemale)},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"dentist recall", list[0]->GetDentistRecall(), 9},
      {"last visit", list[0]->GetLastVisit(), date(2019, 3, 1)},
      {"recall date", list[0]->GetRecallDate(), date(2020, 9, 1)},
      {"y is full denture", list[0]->GetFullDenture(), true},
      {"N is not", list[1]->GetFullDenture(), false},
      {"opening balance", list[0]->GetOpeningBalance(), 12.5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, LineParserErrors) {
  const QByteArray fields31 = QByteArray("x,").repeated(30) + "x";
  struct Case {
    const char* name;
    QByteArray text;
    QString message;
  };
  const Case cases[] = {
      {"31 fields", "\r\n" + fields31 + "\r\n",
       "Line has less than 32 fields\rLine 1: " + QString::fromLatin1(fields31)},
      {"blanks split fields", QByteArray("a b,").repeated(16) + "\n",
       "'a' is not a valid integer value\rLine 1: " + QString::fromLatin1(QByteArray("a b,").repeated(16))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QStringLiteral("bad.csv"), c.text);
    TVarleyImporter importer(path(QStringLiteral("bad.csv")));
    EXPECT_EQ(run(importer), c.message);
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

TEST_F(LineImportTest, BrannockLines) {
  TBrannockImporter importer(path(QStringLiteral("brannock.csv")));
  ASSERT_EQ(run(importer), QString());
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"number", list[0]->GetCode(), 501},
      {"title CW", list[0]->GetTitle(), "Mrs"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"address CW", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"'female' is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"'m' is male", int(list[2]->GetSex()), int(TSex::sexMale)},
      // A after B is stored as initial acceptance A and acceptance B; a patient loaded
      // with its acceptance before its initial acceptance has the two exchanged.
      {"A after B: the earlier as initial acceptance", list[0]->GetInitialAcceptanceDate(), date(2005, 1, 1)},
      {"A after B: the later as acceptance", list[0]->GetAcceptanceDate(), date(2010, 6, 1)},
      {"A before B: initial acceptance B", list[1]->GetInitialAcceptanceDate(), date(2010, 6, 1)},
      {"A before B: acceptance B", list[1]->GetAcceptanceDate(), date(2010, 6, 1)},
      {"dentist", int(list[0]->GetDentist()), 2},
      {"'Yes' sets the recall flag", list[0]->GetDentalStatus().Contains(TDentalState::dsRecall), true},
      {"'N' clears it", list[1]->GetDentalStatus().Contains(TDentalState::dsRecall), false},
      {"'1' sets it", list[2]->GetDentalStatus().Contains(TDentalState::dsRecall), true},
      {"notes", list[0]->GetNotes(), "Nervous patient"},
      {"'0' is no full denture", list[0]->GetFullDenture(), false},
      {"'t' is full denture", list[1]->GetFullDenture(), true},
      {"empty recall months give 6", list[0]->GetDentistRecall(), 6},
      {"negative recall months give 6", list[1]->GetDentistRecall(), 6},
      {"recall months", list[2]->GetDentistRecall(), 9},
      {"fee type left at the new patient's", list[0]->GetFeeType(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, HeaderSkippingNamedColumnLines) {
  m_server->SetCounterValue(ctPatient, 10);
  THollinsImporter importer(path(QStringLiteral("hollins.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"number from the counter", list[0]->GetCode(), 11},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"fee type 3", list[0]->GetFeeType(), 3},
      {"title", list[0]->GetTitle(), "Mr"},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "John"},
      {"the source's ID in the notes", list[0]->GetNotes(), "Pat ID=A123"},
      {"address trimmed, empty lines left out", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"initial acceptance date", list[0]->GetInitialAcceptanceDate(), date(2005, 4, 3)},
      {"MR is male", int(list[0]->GetSex()), int(TSex::sexMale)},
      {"Mrs is female", int(list[1]->GetSex()), int(TSex::sexFemale)},
      {"an empty title is female", int(list[2]->GetSex()), int(TSex::sexFemale)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), 13);
}

TEST_F(LineImportTest, FixedHeaderNamedColumnLines) {
  TFerrandImporter importer(path(QStringLiteral("ferrand.csv")), 2);
  ASSERT_EQ(run(importer), QString());
  reopen();
  const auto list = patientList();
  ASSERT_EQ(list.size(), 3u);
  struct Case {
    const char* rule;
    QVariant actual;
    QVariant expected;
  };
  const Case cases[] = {
      {"number", list[0]->GetCode(), 701},
      {"the chosen dentist", int(list[0]->GetDentist()), 2},
      {"Adult false: fee type 1", list[0]->GetFeeType(), 1},
      {"Moray: fee type 3", list[1]->GetFeeType(), 3},
      {"else fee type 4", list[2]->GetFeeType(), 4},
      {"surname CW", list[0]->GetSurname(), "Smith"},
      {"forename CW", list[0]->GetForename(), "Anne"},
      {"title", list[0]->GetTitle(), "Mrs"},
      {"address", list[0]->GetAddress(), "1 Mill Road\r\nTownville"},
      {"postcode", list[0]->GetPostcode(), "TV1 2AB"},
      {"date of birth", list[0]->GetDOB(), date(1960, 2, 1)},
      {"Sex false is female", int(list[0]->GetSex()), int(TSex::sexFemale)},
      {"Sex TRUE is male", int(list[1]->GetSex()), int(TSex::sexMale)},
      {"home phone", list[0]->GetHomePhone(), "0131 555 0101"},
      {"work phone", list[0]->GetWorkPhone(), "0131 555 0102"},
      {"mobile gains its 0, into the notes", list[0]->GetNotes(), "\r\nMobile: 07700 900123"},
      {"mobile with its 0", list[1]->GetNotes(), "\r\nMobile: 07700 900124"},
      {"no mobile, no notes", list[2]->GetNotes(), ""},
      {"recall interval", list[0]->GetDentistRecall(), 9},
      {"an interval that is no number gives 6", list[1]->GetDentistRecall(), 6},
      {"recall date", list[0]->GetRecallDate(), date(2020, 9, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST_F(LineImportTest, FixedHeaderComparedWhole) {
  QByteArray text = readFile(QStringLiteral("ferrand.csv"));
  const QByteArray headers[] = {
      text.left(text.indexOf("\r\n")).toLower(),                        // case differs
      text.left(text.indexOf("\r\n")).replace("Recall Interval", "Recall"),  // a name differs
      text.left(text.indexOf("\r\n")) + ",",                            // one more column
  };
  for (const QByteArray& header : headers) {
    SCOPED_TRACE(header.toStdString());
    writeFile(QStringLiteral("bad.csv"), header + text.mid(text.indexOf("\r\n")));
    TFerrandImporter importer(path(QStringLiteral("bad.csv")), 2);
    EXPECT_EQ(run(importer), QStringLiteral("File is not in the correct format"));
    reopen();
    EXPECT_TRUE(patients().empty());
  }
}

}  // namespace

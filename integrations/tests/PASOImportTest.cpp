// The object-stream importer over files written by tests/fixtures/make-paso.py: the
// good file's objects in "Import.str" (values only into empty properties, text as
// Windows-1252, a type byte's high bit ignored, old appointments skipped, the staff
// list last), every bad file refused whole with the offset named, and Cancel.

#include "integrations/ImportProgress.h"
#include "integrations/PASOImport.h"
#include "integrations/tests/ObjectFileReader.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/ModelClasses.h"
#include "model/StaffUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Coding.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs the object-stream importer over exports written by a Python script and checks its object
// file, its messages and its progress rows. The script prints a name and an offset per case; the
// fixture caches them, hands out the file's path and keeps the offset for the expected error text.
// The fixture sets the data server to null, so results are read back from the object file. The day
// below goes to both the script and the fixed clock, so record ages do not depend on when the
// tests run.
constexpr double Today = 46000.0;

// Runs the fixture script; answers what it printed.
QString makePaso(const QStringList& arguments) {
  QProcess python;
  python.start(QStringLiteral("python3"), QStringList{testsupport::fixturePath(QStringLiteral("integrations"),
                                                                               QStringLiteral("make-paso.py"))} +
                                              arguments + QStringList{"--today", QString::number(Today)});
  // These checks are the non-fatal kind because gtest's ASSERT macros return without a value,
  // which a function returning a QString cannot do. After a failed run the caller still gets
  // whatever was printed.
  EXPECT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

// Keeps the progress window's rows as they were when the import ended.
class TWatchedImporter : public TPASOImporter {
public:
  using TPASOImporter::TPASOImporter;
  std::vector<TImportProgress::TRow> rows;
  void DoImport() override {
    TPASOImporter::DoImport();
    // Copied inside DoImport so that the test can read the rows once Execute has returned. If the
    // base import throws, this line is not reached and rows stays empty.
    rows = ProgressForm()->Progress().Rows();
  }
};

class PASOImportTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    // The server set before is kept for TearDown to put back; otherwise the null would outlast the
    // test.
    m_previous = SetDataServer(nullptr);
  }
  void TearDown() override {
    SetDataServer(m_previous);
    TempFolders::TearDown();
  }
  // Every case of the script, written once; the offsets its errors name.
  QString source(const QString& name) {
    // Only the first call in a test starts Python, so a loop over many cases pays for one run of
    // the script.
    if (m_offsets.empty()) {
      const QString printed = makePaso({QStringLiteral("all"), home()});
      for (const QString& line : printed.split('\n')) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        m_offsets[words.value(0)] = words.value(1);
      }
    }
    // This has to come before the lookup below: operator[] inserts a missing name, and count would
    // then find it.
    EXPECT_TRUE(m_offsets.count(name)) << name.toStdString();
    // Holds the offset of the case asked for last, so a test calls source() before it builds the
    // expected text from m_printed.
    m_printed = m_offsets[name];
    return path(name + QStringLiteral(".exp"));
  }

  testsupport::FixedClock m_clock{Today + 0.5};
  testsupport::ScopedUserInteraction m_ui;
  std::shared_ptr<IDataServer> m_previous;
  QString m_printed;
  std::map<QString, QString> m_offsets;
};

TEST_F(PASOImportTest, TheGoodFileGivesItsWantedObjectsThenTheStaffList) {
  auto importer = std::make_shared<TWatchedImporter>(source(QStringLiteral("good")));
  int64_t now = 0;
  importer->SetProgressClock([&now] { return now += 2500; });  // every object refreshes
  std::shared_ptr<IImportReader> reader = importer;
  reader->Execute();
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into " + TImporter::ObjectFilePath()}));

  const auto objects = readObjectFile(TImporter::ObjectFilePath());
  // Two patients, one appointment and the staff list. The second appointment is skipped, and the
  // staff records are gathered into a single object instead of being written one by one.
  ASSERT_EQ(objects.size(), 4u);
  const auto brown = std::dynamic_pointer_cast<TDentalPatient>(objects[0]);
  ASSERT_TRUE(brown);
  EXPECT_EQ(brown->GetID(), 10);
  EXPECT_EQ(brown->GetRevision(), 1);
  EXPECT_EQ(brown->GetSurname(), "Brown");
  EXPECT_EQ(brown->GetCode(), 1001);
  EXPECT_EQ(brown->GetDentist(), 1);
  EXPECT_EQ(brown->GetOpeningBalance(), 12.5);
  EXPECT_EQ(brown->GetExemptionType(), etNone);  // a name that is none of the type's
  EXPECT_EQ(brown->GetNotes(), QString());

  // "id" in lower case is the ID; the text is Windows-1252; a denormal reads as 0.
  const auto cafe = std::dynamic_pointer_cast<TDentalPatient>(objects[1]);
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->GetID(), 11);
  EXPECT_EQ(cafe->GetSurname(), QString::fromUtf8("Café"));
  EXPECT_EQ(cafe->GetForename(), QString::fromUtf8("Renée"));
  EXPECT_EQ(cafe->GetOpeningBalance(), 0.0);

  // The second duration (2.5) finds the property filled; 0x81 reads as an integer.
  const auto kept = std::dynamic_pointer_cast<TAppointment>(objects[2]);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetID(), 20);
  EXPECT_EQ(kept->GetDuration(), 1.0);
  EXPECT_EQ(kept->GetStaffID(), 1);
  EXPECT_EQ(kept->GetPatientID(), 10);
  // Ten days old is recent enough to be kept, while the export's other appointment, at 451 days,
  // is not.
  EXPECT_EQ(kept->GetDateTime(), Today - 10);

  const auto staff = std::dynamic_pointer_cast<TStaff>(objects[3]);
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->GetRevision(), 1);
  ASSERT_EQ(staff->DentistCount(), 1);
  ASSERT_EQ(staff->HygienistCount(), 1);
  EXPECT_EQ(staff->GetDentist(0)->ID, 1);
  EXPECT_EQ(staff->GetDentist(0)->Name, "Dr Adams");
  EXPECT_EQ(staff->GetHygienist(0)->ID, 2);
  EXPECT_EQ(staff->GetHygienist(0)->GetInitials(), "HG");

  // The appointment 451 days old is counted as skipped; staff records are not counted.
  QStringList rows;
  // Saved plus skipped gives the total in each row: 1 + 1 = 2 for appointments, 3 + 1 = 4 in the
  // totals. The object file also holds four objects, but there the fourth is the staff list, not
  // the skipped appointment.
  for (const auto& row : importer->rows)
    rows << QStringList({row.Caption, row.Saved, row.Skipped, row.Total}).join('|');
  EXPECT_EQ(rows.join(';').toStdString(), "DentalPatient|2|0|2;Appointment|1|1|2;Totals|3|1|4");
}

TEST_F(PASOImportTest, ABadFileIsRefusedWholeWithTheOffsetNamed) {
  // Each pair is a fixture name and the error it must give, with %1 where the offset goes. Type
  // bytes are judged in two ways: a property value's type loses its high bit, so 0x81 passes in
  // the good file, while the types of the ID and of the staff type are compared whole, so 0x81 is
  // refused there and 0x83 is reported as 131, that is 128 + 3.
  const std::vector<std::pair<QString, QString>> cases = {
      {"bad-signature", "Invalid data signature (12345678<>5AC7933B) at position %1"},
      {"cut-header", "Stream read error: the record header at offset %1 is cut short"},
      {"length-below-8", "The record at offset %1 gives the length 4, outside 8 to the 31 bytes left"},
      {"length-past-end", "The record at offset %1 gives the length 4000, outside 8 to the 31 bytes left"},
      {"string-length-negative", "TDentalPatient.Surname has a text of length -5 at offset %1"},
      {"string-past-record", "Stream read error: 50 bytes wanted, 3 left in the record at offset %1"},
      {"short-string-past-end", "Stream read error: 200 bytes wanted, 3 left in the record at offset %1"},
      {"type-code-4", "TDentalPatient.Code has the data type 4, which is none of 0 to 3 at offset %1"},
      {"unregistered-class", "Class TNoSuchThing not found at offset %1"},
      {"extended-nan", "TDentalPatient.OpeningBalance is not a number (NaN or infinite) at offset %1"},
      {"extended-infinity", "TDentalPatient.OpeningBalance is not a number (NaN or infinite) at offset %1"},
      {"integer-out-of-range", "TDentalPatient.Dentist cannot hold 300 at offset %1"},
      {"staff-id-256", "Staff member Dr Big has the staff number 256, outside 1 to 255 at offset %1"},
      {"object-without-id", "Data object not of expected format, Code should be ID) at offset %1"},
      {"id-type-0x81", "Data object not of expected format, ID should be ID) at offset %1"},
      {"staff-type-0x83",
       "Staff member not of expected format (StaffType should be TStaffType, 131 should be dtEnum) at offset %1"},
      {"kind-mismatch", "TDentalPatient.Surname (tkLString) is not of type tkInteger at offset %1"},
      {"no-such-property", "No such property TDentalPatient.NoSuchField at offset %1"},
      {"not-a-data-object", "TStaffMember is not a TDataObject at offset %1"},
      {"no-import", "TAppointmentPrefs does not support IImport at offset %1"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name.toStdString());
    m_ui->messages.clear();
    auto importer = std::make_shared<TPASOImporter>(source(name));
    // Stays empty if Execute returns normally, and the comparison below then fails, so a missing
    // exception needs no check of its own.
    QString error;
    try {
      importer->Execute();
    } catch (const Exception& e) {
      error = e.message();
    }
    EXPECT_EQ(error.toStdString(), message.arg(m_printed).toStdString());
    // Nothing of the file was written, not even its good first record.
    QFile file(TImporter::ObjectFilePath());
    // A missing file would report size 0, so 24 shows that the output file exists as well as that
    // no record was added to it.
    EXPECT_EQ(file.size(), 24);
    EXPECT_TRUE(m_ui->messages.empty());
  }
}

TEST_F(PASOImportTest, CancelEndsTheRunWithTheStaffListReadSoFarAndBothMessages) {
  auto importer = std::make_shared<TPASOImporter>(source(QStringLiteral("good")));
  TImportProgressForm* form = nullptr;
  importer->SetOnProgressShown([&form](TImportProgressForm& shown) { form = &shown; });
  int counted = 0;
  // The clock is read once per object counted: the second one presses Cancel.
  importer->SetProgressClock([&] {
    // The click takes effect while the second patient is being handled. That record is still
    // written, and reading stops after it.
    if (++counted == 2) form->CancelButton()->click();
    return int64_t(0);
  });
  importer->Execute();
  EXPECT_EQ(m_ui->messageTexts(),
            QStringList({"Import cancelled", "Data read into " + TImporter::ObjectFilePath()}));
  const auto objects = readObjectFile(TImporter::ObjectFilePath());
  // Patients 10 and 11 and the staff list; the appointments come later in the export and are not
  // reached. Both staff records had been read by then, so the list has its two members.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<TDataObject>(objects[1])->GetID(), 11);
  const auto staff = std::dynamic_pointer_cast<TStaff>(objects[2]);
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->DentistCount() + staff->HygienistCount(), 2);
}

TEST(PASOFixtureScript, ItsExtendedNumbersAreTheCompilersLongDoubleBytes) {
  QProcess python;
  python.start(QStringLiteral("python3"),
               {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-paso.py")),
                QStringLiteral("selftest")});
  ASSERT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QByteArray said = python.readAllStandardOutput().trimmed();
  // The second answer is accepted for platforms whose long double is not the 80-bit format, where
  // the script has nothing to compare with. The exit code must be 0 either way.
  EXPECT_TRUE(said == "ok" || said.startsWith("long double is not")) << said.toStdString();
  // And our reader decodes what the script encodes.
  const unsigned char twoAndAHalf[10] = {0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0x40};
  // The ten bytes are fixed in the test, so the reader is checked even where the script could not
  // make its comparison. 2.5 is exact in binary, hence the plain equality.
  EXPECT_EQ(double(Extended80::Decode(twoAndAHalf)), 2.5);
}

TEST_F(PASOImportTest, TheTypeKindNamesFollowOneTable) {
  // These names appear in the importer's errors, as in the kind-mismatch case above. Integers of
  // up to 32 bits share one name while Int64 has its own, Bool counts as an enumeration, and
  // DateTime and Currency count as floats.
  const std::vector<std::pair<TPropKind, const char*>> kinds = {
      {TPropKind::Int8, "tkInteger"},    {TPropKind::UInt8, "tkInteger"},     {TPropKind::Int16, "tkInteger"},
      {TPropKind::UInt16, "tkInteger"},  {TPropKind::Int32, "tkInteger"},     {TPropKind::UInt32, "tkInteger"},
      {TPropKind::Int64, "tkInt64"},     {TPropKind::Bool, "tkEnumeration"},  {TPropKind::Enum, "tkEnumeration"},
      {TPropKind::Set, "tkSet"},         {TPropKind::String, "tkLString"},    {TPropKind::Single, "tkFloat"},
      {TPropKind::Double, "tkFloat"},    {TPropKind::Extended, "tkFloat"},    {TPropKind::DateTime, "tkFloat"},
      {TPropKind::Currency, "tkFloat"},  {TPropKind::Class, "tkClass"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_EQ(PASOImport::TypeKindName(kind), name) << int(kind);
}

}  // namespace

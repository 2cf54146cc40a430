// Other systems' exports the generator writes: each read by its importer into an
// empty practice gives the generator's people (names and dates of birth), and the
// same options give the same bytes.

#include "tools/genpractice/ImportFiles.h"

#include "dataserver/TarvisServer.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/ClockworkImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/PASOImport.h"
#include "integrations/PASOImport2.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/VarleyImport.h"
#include "integrations/WysdomImport.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "platform/Coding.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int Patients = 60;
// The exports, the expected people and the fixed clock all use this one day, so the result does
// not depend on the day the test runs.
const TDateTime Today = EncodeDate(2026, 1, 15);

// One row of the table below, filled by position, so the order of the fields must match the rows.
// The flags name what a layout can carry; what it cannot is left out of the comparison on both
// sides.
struct ImportCase {
  const char* layout;
  bool intoObjectFile;  // the importer writes "Import.str" instead of the practice
  bool forenameInitial;  // the layout holds only the forename's first letter
  bool dateOfBirth;      // the layout's date of birth is read back as written
  bool sex;              // the layout gives the sex (or a title that tells it)
  int recallEvery;       // every so many patients have a recall appointment (0: not checked)
};

// GoogleTest finds this by its name and the argument's type, and shows the layout's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.layout; }

// Lintock's two-digit years fall in a window of the reading machine's years, so its
// dates are not compared.
const ImportCase Cases[] = {
    {"paso-stream", true, false, true, false, 0}, {"paso-mapped", false, false, true, false, 0},
    {"lintock", false, true, false, true, 0},     {"board", false, false, true, true, 0},
    {"ashlow", false, false, true, true, 0},      {"hollins", false, false, true, true, 0},
    {"ferrand", false, false, true, true, 0},     {"varley", false, false, true, true, 0},
    {"brannock", false, false, true, true, 0},    {"quenby", false, false, false, true, 0},
    {"cordry", false, false, true, true, 10},     {"wysdom", true, false, true, true, 0},
    {"clockwork", false, false, true, true, 0},
};

// Picks the importer by the layout's name and runs it to the end. The last branch takes every name
// not matched before it, so a new layout needs its own branch or it runs the Clockwork importer.
void runImporter(const QString& layout, const QString& file) {
  if (layout == u"paso-stream") std::make_shared<TPASOImporter>(file)->Execute();
  else if (layout == u"paso-mapped") {
    // The setter is called through the concrete type, so it comes before the pointer is handed
    // over to the interface.
    auto importer = std::make_shared<TPASOImporter2>(file);
    importer->SetChooseLogFile([] { return QString(); });
    std::shared_ptr<IImportReader> reader = importer;  // as the menu holds it
    // Leaves the interface pointer as the only owner this function holds while the import runs.
    importer.reset();
    reader->Execute();
  } else if (layout == u"lintock") TLintockImporter(file).Execute();
  else if (layout == u"board") TBoardImporter(file, 1).Execute();
  else if (layout == u"ashlow") TAshlowImporter(file, 1).Execute();
  else if (layout == u"hollins") THollinsImporter(file, 1).Execute();
  else if (layout == u"ferrand") TFerrandImporter(file, 1).Execute();
  else if (layout == u"varley") TVarleyImporter(file).Execute();
  else if (layout == u"brannock") TBrannockImporter(file).Execute();
  else if (layout == u"quenby") TQuenbyImporter(file, 1, 2).Execute();
  else if (layout == u"cordry") TCordryImporter(file).Execute();
  else if (layout == u"wysdom") TWysdomImporter(file).Execute();
  else TClockworkImporter(file).Execute();
}

// The objects of "Import.str".
std::vector<std::shared_ptr<TComponent>> objectFile(const QString& path) {
  QFile file(path);
  // A failed open is recorded without stopping: the bytes are then empty, the loop does not run
  // and the caller gets no objects.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray bytes = file.readAll();
  std::vector<std::shared_ptr<TComponent>> objects;
  // Blocks start after the first 24 bytes of the file, and the walk ends when fewer than 27 bytes,
  // a block's fixed front part, remain.
  for (qsizetype at = 24; at + 27 <= bytes.size();) {
    // The length stands 3 bytes into the block and counts the front part too. A block at 24 with
    // length 127 holds its component in bytes 51 to 150, and the next one starts at 151.
    const int32_t length = Coding::DecodeFixed<int32_t>(bytes.constData() + at + 3);
    objects.push_back(ComponentFromBytes(bytes.mid(at + 27, length - 27)));
    at += length;
  }
  return objects;
}

// A person as the test compares them: names in upper case, the date and sex when compared.
std::string key(const QString& surname, const QString& forename, const QString& born, const QString& sex) {
  // The bars keep neighbouring parts from running together. A part that is not compared is passed
  // empty for both sides, as in "SMITH|A||F" for a layout with initials and no date.
  return (surname.toUpper() + u'|' + forename.toUpper() + u'|' + born + u'|' + sex).toStdString();
}

// Runs once per row of Cases, each time with fresh temporary folders and a server of its own.
class ImportFilesTest : public testsupport::TempFolders, public ::testing::WithParamInterface<ImportCase> {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
  }
  // Undoes the set-up in reverse: the fixture's server pointer and the global one are cleared
  // before the base class deals with the folders.
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Used both to write the files and to list the expected people; the two agree only while the
  // options are the same.
  TImportFilesOptions options() const { return {Patients, 7, Today}; }

  // Half a day is added, so the clock stands at noon of Today.
  testsupport::FixedClock m_clock{Today + 0.5};
  testsupport::ScopedUserInteraction m_ui;
  std::shared_ptr<TTarvisLocalServer> m_server;
};

// Writes the exports of all layouts, imports the one under test into a new data file, and compares
// people as sorted lists of keys.
TEST_P(ImportFilesTest, EachFileReadByItsImporterGivesTheGeneratorsPeople) {
  const ImportCase& c = GetParam();
  WriteImportFiles(path(QStringLiteral("exports")), options());
  QDir().mkpath(path(QStringLiteral("Server")));
  m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  runImporter(QString::fromLatin1(c.layout), ImportFilePath(path(QStringLiteral("exports")), c.layout));

  std::vector<std::shared_ptr<IDentalPatient>> imported;
  int appointments = 0;
  // Sorts out what the import left behind: patients are kept, appointments only counted, and other
  // objects, or a null pointer from the cast below, ignored.
  const auto take = [&](const std::shared_ptr<TComponent>& object) {
    if (auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) imported.push_back(patient);
    if (std::dynamic_pointer_cast<IAppointment>(object)) ++appointments;
  };
  // Importers that write an object file leave the practice alone, so their people are read from
  // that file; for the others the server's objects are walked.
  if (c.intoObjectFile) {
    for (const auto& object : objectFile(TImporter::ObjectFilePath())) take(object);
  } else {
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      take(std::dynamic_pointer_cast<TComponent>(object));
    });
  }

  std::vector<std::string> expected, got;
  // Builds the keys from the generator's side, reduced to what the layout holds. The date is
  // padded with zeros to match the yyyy-mm-dd form used for the imported patients.
  for (const TImportPerson& p : ImportFilePeople(options()))
    expected.push_back(key(p.Surname, c.forenameInitial ? p.Forename.left(1) : p.Forename,
                           c.dateOfBirth ? QString::asprintf("%04d-%02d-%02d", p.Year, p.Month, p.Day) : QString(),
                           c.sex ? QString(p.Female ? u'F' : u'M') : QString()));
  for (const auto& patient : imported)
    got.push_back(key(patient->GetSurname(), patient->GetForename(),
                      c.dateOfBirth ? FormatDateTime(u"yyyy-mm-dd", patient->GetDOB()) : QString(),
                      c.sex ? QString(patient->GetSex() == TSex::sexFemale ? u'F' : u'M') : QString()));
  // Sorting makes the order of import irrelevant, while duplicates still count: a person imported
  // twice makes the lists differ.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  if (c.recallEvery > 0) {
    // Rounds up, so a last group that is not full counts as well: 60 patients with one recall in
    // 10 give 69 / 10 = 6, and 61 would give 7.
    EXPECT_EQ(appointments, (Patients + c.recallEvery - 1) / c.recallEvery);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImportFilesTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) {
                           QString name = QString::fromLatin1(info.param.layout);
                           // Test names may not contain hyphens, so "paso-stream" becomes
                           // "pasostream".
                           return name.remove(u'-').toStdString();
                         });

// Writes the same options into two folders and compares the files byte by byte, then compares the
// people of two seeds.
TEST(ImportFilesBytes, TheSameOptionsGiveTheSameBytesAndAnotherSeedOtherPeople) {
  QTemporaryDir folder;
  const TImportFilesOptions options{Patients, 7, Today};
  const QStringList names = WriteImportFiles(folder.filePath(QStringLiteral("one")), options);
  EXPECT_EQ(names, WriteImportFiles(folder.filePath(QStringLiteral("two")), options));
  // One name is expected for each entry of ImportFiles, so a layout that wrote no file is noticed.
  EXPECT_EQ(names.size(), qsizetype(std::size(ImportFiles)));
  const auto bytes = [&](const QString& sub, const QString& name) {
    QFile file(QDir(folder.filePath(sub)).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
  };
  for (const QString& name : names) {
    // Without this check two empty files would pass as equal.
    EXPECT_FALSE(bytes(QStringLiteral("one"), name).isEmpty()) << name.toStdString();
    EXPECT_EQ(bytes(QStringLiteral("one"), name), bytes(QStringLiteral("two"), name)) << name.toStdString();
  }
  TImportFilesOptions other = options;
  other.Seed = 8;
  // Only the seed differs, 7 against 8. The comparison goes person by person in order, so a single
  // differing name or birth year, or a different number of people, is enough to pass.
  const auto a = ImportFilePeople(options), b = ImportFilePeople(other);
  EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin(), [](const TImportPerson& x, const TImportPerson& y) {
    return x.Surname == y.Surname && x.Forename == y.Forename && x.Year == y.Year;
  }));
}

}  // namespace

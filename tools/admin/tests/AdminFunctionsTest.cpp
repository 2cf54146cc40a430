// The administration functions on a generated practice: the anonymiser through
// arvale-admin (no old address or CHI number left in any file, no stray bytes in the
// data file, birth dates within bounds), its birth-date rules with a scripted random
// source, the exports read by the import into another practice (and by Free Pascal),
// bad object files refused whole, an import that fails part way leaving nothing of its
// own, and both runs of the due-totals recalculation.

#include "tools/admin/tests/AdminPractice.h"

#include "dataserver/testsupport/IndexEntries.h"
#include "mediator/AdminFunctions.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "platform/testsupport/FixedClock.h"
#include "store/testsupport/DataFileTestSupport.h"
#include "store/ObjectText.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cmath>
#include <deque>
#include <set>

namespace {

// Gives the raw UTF-16 code units, two bytes each in the machine's order, for searching file
// contents.
QByteArray utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

class AdminFunctionsTest : public AdminPractice {};

// Takes a snapshot, runs the anonymiser, then searches the files and compares object by object.
// For a patient the old values are put back into the new object, so whatever still differs is a
// change the anonymiser should not have made.
TEST_F(AdminFunctionsTest, TheAnonymiserLeavesNoOldAddressOrChiNumberAndChangesNothingElse) {
  generate();
  TSnapshot before;
  {
    // The server lives in its own block and the practice is closed after it, before the admin
    // program is run on the same home.
    auto server = open();
    before = snapshot(*server);
  }
  close();
  std::set<QString> secrets;  // first address lines and CHI numbers
  int patients = 0;
  for (const auto& [id, stored] : before)
    if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(stored.Object)) {
      ++patients;
      // The text before the first line break is taken: "1 High Street\r\nTown" gives "1 High
      // Street". The set merges values that patients share.
      secrets.insert(patient->GetAddress().section(QStringLiteral("\r\n"), 0, 0));
      secrets.insert(patient->GetChiNumber());
    }
  ASSERT_EQ(patients, int(m_generated.PatientIDs.size()));
  {
    // Their first copies are there before: the search below can find them.
    const QByteArray data = datafiletest::readAll(path(QStringLiteral("Server/Arvale.str")));
    int found = 0;
    for (const QString& secret : secrets) found += data.contains(secret.toLatin1()) ? 1 : 0;
    ASSERT_EQ(found, int(secrets.size()));
  }

  QString out;
  // Without --yes the question is printed and the exit code is 1; the second run answers it and
  // does the work.
  ASSERT_EQ(runAdmin({home(), QStringLiteral("anonymise")}, &out), 1) << out.toStdString();
  EXPECT_TRUE(out.contains(AdminFunctions::AnonymiseQuestion(patients))) << out.toStdString();
  ASSERT_EQ(runAdmin({QStringLiteral("--yes"), home(), QStringLiteral("anonymise")}, &out), 0) << out.toStdString();
  // Read after the run, so a midnight passed during it cannot put a valid birth date beyond this
  // limit.
  const double today = std::floor(Date());

  // The search covers the files of the base, not just the data file, and looks for both the
  // one-byte and the UTF-16 form of each value.
  for (const auto& [name, bytes] : filesOfBase())
    for (const QString& secret : secrets)
      EXPECT_FALSE(bytes.contains(secret.toLatin1()) || bytes.contains(utf16(secret)))
          << secret.toStdString() << " in " << name.toStdString();
  int64_t unused = 0;
  EXPECT_TRUE(datafiletest::unusedBytesAreZero(datafiletest::readAll(path(QStringLiteral("Server/Arvale.str"))), unused));
  // Without some unused bytes the zero check above would pass without having tested anything.
  EXPECT_GT(unused, 0);

  auto server = open();
  const TSnapshot after = snapshot(*server);
  ASSERT_EQ(after.size(), before.size());
  int moved = 0;
  // Objects other than patients must match byte for byte. With equal counts and each old ID found,
  // nothing can have been added either.
  for (const auto& [id, old] : before) {
    const TStoredObject& now = after.at(id);
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(now.Object);
    if (!patient) {
      EXPECT_EQ(now.Stream, old.Stream) << id;
      continue;
    }
    const auto was = std::dynamic_pointer_cast<IDentalPatient>(old.Object);
    // One step up in the revision shows that the patient was saved exactly once.
    EXPECT_EQ(patient->GetRevision(), old.Revision + 1);
    EXPECT_TRUE(patient->GetAddress().isEmpty());
    EXPECT_TRUE(patient->GetChiNumber().isEmpty());
    const double dob = patient->GetDOB();
    EXPECT_LE(dob, today) << id;
    // The first draw moves a date by -3650 to +3649 days and a second can take off up to 1499
    // more, so the furthest move back is 5149 days.
    EXPECT_GE(dob, was->GetDOB() - 3650 - 1499) << id;
    EXPECT_LE(dob, was->GetDOB() + 3649) << id;
    moved += dob != was->GetDOB() ? 1 : 0;
    // Everything else as it was (an exemption for age follows the birth date).
    patient->SetAddress(was->GetAddress());
    // The setters change the object in memory only; nothing is saved before the comparison.
    patient->SetChiNumber(was->GetChiNumber());
    patient->SetDOB(was->GetDOB());
    patient->SetExemptionType(was->GetExemptionType());
    patient->GetObject()->SetRevision(old.Revision);
    // Comparing the text form rather than the bytes makes a failure show which property differs.
    EXPECT_EQ(ObjectBinaryToText(DataObjectBytes(*patient)), ObjectBinaryToText(old.Stream)) << id;
  }
  // A first draw of 3650 leaves the date where it was, so the test asks for more than half to have
  // moved, not for all.
  EXPECT_GT(moved, patients / 2);
}

TEST_F(AdminFunctionsTest, BirthDatesMoveAsTheRulesSayAndNeverPastToday) {
  const TDateTime today = EncodeDate(2026, 1, 15);
  // The clock stands at 14:24, so a rule that forgot to cut off the time of day would miss the
  // whole-day results below.
  testsupport::FixedClock clock(today + 0.6);
  struct Case {
    const char* what;
    double dob;                // 0: none
    std::vector<int32_t> draws;  // Random(7300), then Random(1500) as asked
    double expected;
  };
  // The first draw less 3650 is the move in days. A result on or after today - 3000 loses a second
  // draw: today - 2000 with 3650 stays put, then 1499 makes it today - 3499. If that is still
  // after today, a third draw counts back from today: today - 100 moves to today + 3549, loses 0,
  // and ends at today - 10.
  const Case cases[] = {
      {"twenty years ago, the most forward", today - 7305, {7299}, today - 7305 + 3649},
      {"twenty years ago, the most back", today - 7305, {0}, today - 7305 - 3650},
      {"lands after the limit: back further", today - 2000, {3650, 1499}, today - 2000 - 1499},
      {"lands on the limit: back further", today - 3000, {3650, 0}, today - 3000},
      {"just before the limit stays", today - 3001, {3650}, today - 3001},
      {"would be after today", today - 100, {7299, 0, 10}, today - 10},
      {"no birth date", 0, {}, 0},
  };
  auto server = open();
  std::vector<int32_t> ids;
  for (const Case& c : cases) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetSurname(QString::fromLatin1(c.what));
    patient->SetAddress(QStringLiteral("1 High Street\r\nTown"));
    patient->SetChiNumber(QStringLiteral("0101801234"));
    patient->SetDOB(c.dob);
    // The ID is read after the save, which gives the new patient its number.
    server->Save(patient, false);
    ids.push_back(patient->GetID());
  }
  ids.push_back(999999);  // no such object: passed over
  std::deque<std::pair<int32_t, int32_t>> script;  // (n asked, value)
  // The draws of all cases form one queue, in the order of ids. One draw too many or too few in a
  // case therefore shows up as a wrong range or a wrong value in a later one.
  for (const Case& c : cases)
    for (size_t i = 0; i < c.draws.size(); ++i) script.push_back({i == 0 ? 7300 : 1500, c.draws[i]});
  const AdminFunctions::TRandom random = [&](int32_t n) {
    EXPECT_FALSE(script.empty());
    // Returning 0 lets the run finish after the failure is noted; front on an empty deque would be
    // undefined behaviour.
    if (script.empty()) return 0;
    const auto [asked, value] = script.front();
    script.pop_front();
    EXPECT_EQ(n, asked);
    return value;
  };
  std::vector<int64_t> positions;
  // The maximum counts the missing object too: seven cases and one unknown ID make 8, and the last
  // position must reach it.
  AdminFunctions::AnonymisePatients(ids, random, [&](const QString&, int64_t position, int64_t maximum) {
    EXPECT_EQ(maximum, int64_t(ids.size()));
    positions.push_back(position);
  });
  // An empty script proves that no rule skipped a draw it should have asked for.
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(positions.back(), int64_t(ids.size()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(ids[i]));
    EXPECT_EQ(patient->GetDOB(), cases[i].expected);
    EXPECT_EQ(patient->GetAddress(), QString());
    EXPECT_EQ(patient->GetChiNumber(), QString());
    EXPECT_EQ(patient->GetSurname(), QString::fromLatin1(cases[i].what));
  }
}

// Exports from one practice, checks the files against the stored objects and with an independent
// reader, then imports them into a second practice and compares again.
TEST_F(AdminFunctionsTest, StaffAndChartLayoutsMoveToAnotherPracticeAndFreePascalReadsTheFiles) {
  generate(20);
  QTemporaryDir files;
  const QString staffFile = files.filePath(QStringLiteral("staff.mob"));
  QString out;
  ASSERT_EQ(runAdmin({home(), QStringLiteral("export-staff"), staffFile}, &out), 0) << out.toStdString();
  // The chart layouts are written only when the question is answered Yes.
  const QString layoutsFile = path(QStringLiteral("ChartLayouts.mob"));
  ASSERT_EQ(runAdmin({home(), QStringLiteral("export-layouts")}, &out), 1);
  EXPECT_TRUE(out.contains(AdminFunctions::ExportChartLayoutsQuestion(layoutsFile))) << out.toStdString();
  EXPECT_FALSE(QFile::exists(layoutsFile));
  ASSERT_EQ(runAdmin({QStringLiteral("--yes"), home(), QStringLiteral("export-layouts")}, &out), 0) << out.toStdString();

  std::shared_ptr<IDataObject> staff;
  ITarvisLocalServer::TChartLayoutList layouts;
  {
    auto server = open();
    staff = server->Get(TStaff::FixedID);
    layouts = server->GetChartLayouts();
  }
  close();
  ASSERT_EQ(layouts.size(), 3);
  // The layout file is the object streams end to end, in the order of the server's list, with
  // nothing between them.
  QByteArray expected;
  for (const auto& [name, layout] : layouts) expected += DataObjectBytes(*layout);
  EXPECT_EQ(datafiletest::readAll(layoutsFile), expected);
  EXPECT_EQ(datafiletest::readAll(staffFile), DataObjectBytes(*staff));

  // A missing compiler is recorded as a failure, but the test goes on, so the import part below
  // still runs.
  if (QByteArray(ARVALE_FPC_PROGRAM).isEmpty()) {
    ADD_FAILURE() << "Free Pascal was not found when the tests were configured: the files were not shown to it";
  } else {
    QProcess fpc;
    // The reader program is compiled first; both output options point into the temporary folder,
    // so nothing is left beside the source.
    fpc.start(QStringLiteral(ARVALE_FPC_PROGRAM),
              {QStringLiteral("-v0"), QStringLiteral("-FE") + files.path(), QStringLiteral("-FU") + files.path(),
               testsupport::fixturePath(QStringLiteral("tools/admin"), QStringLiteral("MobToText.pas"))});
    ASSERT_TRUE(fpc.waitForFinished(120000));
    ASSERT_EQ(fpc.exitCode(), 0) << fpc.readAll().toStdString();
    for (const QString& file : {staffFile, layoutsFile}) {
      QProcess reader;
      reader.start(files.filePath(QStringLiteral("MobToText")), {file});
      ASSERT_TRUE(reader.waitForFinished(60000));
      ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
      const QString text = QString::fromLatin1(reader.readAllStandardOutput());
      if (file == staffFile) {
        // The search for a line break before "object" misses one on the very first line, so that
        // one is added. Nested objects are indented and do not count.
        EXPECT_EQ(text.count(QStringLiteral("\nobject ")) + (text.startsWith(QStringLiteral("object ")) ? 1 : 0), 1);
        EXPECT_TRUE(text.startsWith(QStringLiteral("object TStaff"))) << text.toStdString();
      } else {
        EXPECT_EQ(text.count(QStringLiteral("object TChartLayout")), 3) << text.toStdString();
        for (int i = 0; i < 3; ++i)
          EXPECT_TRUE(text.contains(QStringLiteral("LayoutName = 'Layout %1'").arg(i))) << text.toStdString();
        // Three layouts with two buttons each make 6.
        EXPECT_EQ(text.count(QStringLiteral("object TTreatmentButton")), 6);
      }
    }
  }

  // Another practice, with its own staff and one layout of its own.
  QTemporaryDir other;
  // From here on open works on the second practice. layoutsFile was worked out before the change
  // and still names the first one's file.
  qputenv("ARVALE_HOME", QFile::encodeName(other.path()));
  QDir().mkpath(other.filePath(QStringLiteral("Server")));
  {
    auto server = open();
    auto own = std::make_shared<TStaff>();
    own->NewDentist()->Name = QStringLiteral("Zoe Other");
    server->Save(own, false);
    auto layout = std::make_shared<TChartLayout>();
    layout->SetLayoutName(QStringLiteral("Own"));
    server->Save(layout, false);
    // This call makes the server read its list of layouts now, so the count of 4 further down also
    // shows that an import brings that list up to date.
    ASSERT_EQ(server->GetChartLayouts().size(), 1);  // read before the import

    EXPECT_EQ(AdminFunctions::ImportObjects(staffFile), 1);
    int steps = 0;
    EXPECT_EQ(AdminFunctions::ImportObjects(layoutsFile, [&](const QString&, int64_t, int64_t) { ++steps; }), 3);
    // Three objects give four progress calls: one before the first save and one after each.
    EXPECT_EQ(steps, 4);

    // The staff list has a fixed ID, so the import replaces the stored one instead of adding a
    // second. Its revision follows the replaced one's and is set back here to make the bytes
    // comparable.
    auto imported = server->Get(TStaff::FixedID);
    EXPECT_EQ(imported->GetRevision(), own->GetRevision() + 1);  // the stored one replaced
    imported->GetObject()->SetRevision(staff->GetRevision());
    EXPECT_EQ(DataObjectBytes(*imported), DataObjectBytes(*staff));

    const auto& now = server->GetChartLayouts();
    ASSERT_EQ(now.size(), 4);
    std::set<int32_t> ids;
    for (const auto& [name, layout] : now) {
      ids.insert(layout->GetID());
      if (name == u"Own") continue;
      const auto source = std::find_if(layouts.begin(), layouts.end(), [&](const auto& e) { return e.first == name; });
      ASSERT_NE(source, layouts.end()) << name.toStdString();
      EXPECT_NE(layout->GetID(), 0);
      // An imported layout is a new object at its first revision. ID and revision are then copied
      // from the source on a clone, so that the rest can be compared byte for byte.
      EXPECT_EQ(layout->GetRevision(), 1);
      auto copy = layout->Clone();
      copy->SetID(source->second->GetID());
      copy->GetObject()->SetRevision(source->second->GetRevision());
      EXPECT_EQ(DataObjectBytes(*copy), DataObjectBytes(*source->second)) << name.toStdString();
    }
    EXPECT_EQ(ids.size(), 4u);  // new objects, each its own ID
  }
  close();
}

// Each bad file must be refused with the offset of the failing stream, leaving the data file and
// the highest ID untouched, even where a good object comes first.
TEST_F(AdminFunctionsTest, ABadObjectFileStoresNothing) {
  auto server = open();
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(QStringLiteral("Good"));
  layout->NewButton(TTreatmentButton::StaticClass())->Caption = QStringLiteral("B");
  // The number is there to be ignored: the last check finds the object under the next free ID, not
  // under 77.
  layout->SetID(77);
  const QByteArray good = DataObjectBytes(*layout);
  QByteArray unknown = good;
  // The replacement has the same length, so the stream stays well formed and only the class name
  // is unknown.
  unknown.replace("TChartLayout", "TChartLayouX");
  // A button is a component that can be written as a stream but is no data object, which is what
  // the fourth case needs.
  TTreatmentButton button;
  button.Caption = QStringLiteral("Loose");
  QByteArray notData;
  {
    QBuffer buffer(&notData);
    buffer.open(QIODevice::WriteOnly);
    WriteComponentToStream(buffer, button);
  }
  struct Case {
    const char* what;
    QByteArray bytes;
    // With a good object in front, the failing stream begins at good.size(), not at the byte where
    // reading broke off.
    qsizetype offset;  // of the stream that fails
  };
  const Case cases[] = {
      {"cut short", good.left(good.size() - 5), 0},
      {"a good object, then one cut short", good + good.left(20), good.size()},
      {"an unknown class", good + unknown, good.size()},
      {"not a data object", good + notData, good.size()},
      {"no stream at all", QByteArray("just some text\r\n"), 0},
      {"a good object, then stray bytes", good + QByteArray(3, '\0'), good.size()},
  };
  auto& local = dynamic_cast<TTarvisLocalServer&>(*server);
  // Pending changes are written out first; otherwise a later flush could alter the file and look
  // like a change made by the import.
  local.GetDataFile().flushAll();
  const QByteArray data = datafiletest::readAll(local.GetFileName());
  const int32_t highest = local.GetHighestID();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = path(QStringLiteral("bad.mob"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.bytes);
    // Closing writes out buffered bytes, so the import sees the complete file.
    out.close();
    try {
      AdminFunctions::ImportObjects(file);
      ADD_FAILURE() << "imported";
    } catch (const EArvaleError& e) {
      EXPECT_TRUE(e.message().startsWith(file + QStringLiteral(" cannot be imported: the object at offset ") +
                                         QString::number(c.offset) + QStringLiteral(" cannot be read (")))
          << e.message().toStdString();
    }
    EXPECT_EQ(datafiletest::readAll(local.GetFileName()), data);
    // A refused file must not use up an ID either.
    EXPECT_EQ(local.GetHighestID(), highest);
  }
  // The good one alone goes in, under a new ID.
  const QString file = path(QStringLiteral("good.mob"));
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(good);
  out.close();
  EXPECT_EQ(AdminFunctions::ImportObjects(file), 1);
  EXPECT_EQ(local.GetHighestID(), highest + 1);
  EXPECT_EQ(std::dynamic_pointer_cast<IChartLayout>(server->Get(highest + 1))->GetLayoutName(), QStringLiteral("Good"));
}

// Recreates by hand what an interrupted import leaves behind, adds changes made by the user since,
// and checks that the next import clears away its own leftovers and nothing else.
TEST_F(AdminFunctionsTest, AnImportStoppedPartWayLeavesEachObjectOnceWhenRunAgain) {
  auto server = open();
  const QString file = path(QStringLiteral("layouts.mob"));
  {
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
      TChartLayout layout;
      layout.SetLayoutName(QStringLiteral("L%1").arg(i));
      bytes += DataObjectBytes(layout);
    }
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  ASSERT_EQ(AdminFunctions::ImportObjects(file), 4);
  EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
  auto countOf = [&](const QString& name) {
    int n = 0;
    for (const auto& [layoutName, layout] : server->GetChartLayouts()) n += layoutName == name ? 1 : 0;
    return n;
  };
  std::vector<int32_t> ids;
  for (const auto& [name, layout] : server->GetChartLayouts()) ids.push_back(layout->GetID());
  ASSERT_EQ(ids.size(), 4u);
  // IDs rise in the order of the saves, so after sorting ids[0] belongs to L0 and ids[3] to L3.
  std::sort(ids.begin(), ids.end());
  // As a run stopped after its third save leaves it: its note, three objects stored,
  // and then the user's own changes: L1 renamed, and the fourth noted ID (never
  // stored by the run) given to a patient.
  server->Delete(ids[3]);
  auto renamed = std::dynamic_pointer_cast<IChartLayout>(server->Get(ids[1]));
  renamed->SetLayoutName(QStringLiteral("Mine"));
  server->Save(renamed, false);
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetID(ids[3]);
  patient->SetSurname(QStringLiteral("Kept"));
  server->Save(patient, false);
  // The note holds the SHA-256 of the import file in hex, then one ID per line, each line ended by
  // CR LF. The hash ties the note to the file it was made for.
  QByteArray note = QCryptographicHash::hash(datafiletest::readAll(file), QCryptographicHash::Sha256).toHex() + "\r\n";
  for (const int32_t id : ids) note += QByteArray::number(id) + "\r\n";
  QFile pending(AdminFunctions::ImportPendingPath());
  ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
  pending.write(note);
  pending.close();
  // Drops the list of layouts the server holds, so that it is read again from what is stored now.
  server->FreeChartLayouts();

  // L0 and L2 are still as the run left them, so they are removed and stored again. The renamed L1
  // and the patient under ids[3] stay, and L1 and L3 come in new, which leaves each name once.
  ASSERT_EQ(AdminFunctions::ImportObjects(file), 4);
  EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
  for (const char* name : {"L0", "L1", "L2", "L3", "Mine"}) EXPECT_EQ(countOf(QString::fromLatin1(name)), 1) << name;
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(ids[3]))->GetSurname(), QStringLiteral("Kept"));

  // The note of a run of another file that did not end is dealt with too: what it
  // created and left as it left it goes, what was changed since stays.
  int32_t l0 = 0;  // the L0 the last run stored
  for (const auto& [name, layout] : server->GetChartLayouts())
    if (name == u"L0") l0 = layout->GetID();
  pending.open(QIODevice::WriteOnly);
  // These 64 characters have the form of a hash but belong to another file. The note lists the
  // untouched L0 and the layout now called Mine.
  pending.write(QByteArray(64, 'a') + "\r\n" + QByteArray::number(l0) + "\r\n" + QByteArray::number(ids[1]) + "\r\n");
  pending.close();
  server->FreeChartLayouts();
  ASSERT_EQ(AdminFunctions::ImportObjects(file), 4);
  EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
  // The noted L0 is gone and its ID was not given out again. L1 to L3 were not in the note, so the
  // second import leaves two of each, while L0 and Mine are there once.
  EXPECT_FALSE(server->Load(l0));
  for (const char* name : {"L0", "Mine"}) EXPECT_EQ(countOf(QString::fromLatin1(name)), 1) << name;
  for (const char* name : {"L1", "L2", "L3"}) EXPECT_EQ(countOf(QString::fromLatin1(name)), 2) << name;
}

// An import that fails part way (here its progress raises; a full disk does the same)
// leaves nothing of its own: wherever it stopped, the practice is object for object
// and byte for byte as before it (the staff list it had replaced put back), its keys
// as a rebuild makes them, and no note is left for a later run.
TEST_F(AdminFunctionsTest, AnImportThatFailsPartWayLeavesNothingOfItsOwn) {
  generate(20);
  const QString file = path(QStringLiteral("objects.mob"));
  {
    auto server = open();
    QByteArray bytes;
    // The change is made to a clone, so the object that the server gave out keeps its name.
    auto staff = std::dynamic_pointer_cast<TStaff>(server->Get(TStaff::FixedID)->Clone());
    staff->GetByID(m_generated.StaffIDs[0])->Name = QStringLiteral("Imported dentist");
    bytes += DataObjectBytes(*staff);
    // One staff list and six pairs of patient and layout make 13 objects, and so 14 progress
    // calls.
    for (int i = 0; i < 6; ++i) {
      TDentalPatient patient;
      patient.SetSurname(QStringLiteral("Imported %1").arg(i));
      patient.SetDentist(m_generated.StaffIDs[0]);
      patient.SetOpeningBalance(10 + i);
      bytes += DataObjectBytes(patient);
      TChartLayout layout;
      layout.SetLayoutName(QStringLiteral("Imported %1").arg(i));
      bytes += DataObjectBytes(layout);
    }
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  close();
  struct Stop {
    const char* where;
    int call;  // the progress call that raises: 1 before the first save, then one after each
  };
  // Call 2 comes after the staff list, call 7 after six saves and call 14 after the thirteenth,
  // when nothing is left to store but the import can still fail.
  const Stop stops[] = {{"before the first save", 1}, {"after the staff list", 2}, {"half way", 7},
                        {"after the last save", 14}};
  // The rounds share one practice and each takes its own snapshot, so a round starts from whatever
  // the one before it left.
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.where);
    TSnapshot before;
    {
      auto server = open();
      before = snapshot(*server);
      int calls = 0;
      const auto progress = [&](const QString&, int64_t, int64_t) {
        if (++calls == stop.call) throw EArvaleError(QStringLiteral("stopped"));
      };
      EXPECT_THROW(AdminFunctions::ImportObjects(file, progress), EArvaleError);
      // The count stops at the call that threw, so undoing the import must not report progress.
      EXPECT_EQ(calls, stop.call);
    }
    close();
    EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
    // Compares the index entries as the failed import left them with entries built afresh from the
    // same data; any difference is listed by name.
    const auto [kept, rebuilt] = testsupport::IndexEntriesAndRebuilt(TTarvisLocalServer::DataFileName());
    EXPECT_EQ(testsupport::IndexDifferences(kept, rebuilt).join(u'\n').toStdString(), "");
    auto server = open();
    const TSnapshot after = snapshot(*server);
    close();
    // The equal count rules out objects left over from the import, and the loop below finds the
    // old ones by ID.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [id, object] : before) {
      const auto found = after.find(id);
      ASSERT_NE(found, after.end()) << "object " << id << " is gone";
      // The staff list put back is saved again: its revision goes on.
      if (std::dynamic_pointer_cast<TStaff>(object.Object)) {
        auto copy = found->second.Object->Clone();
        dynamic_cast<TDataObject*>(copy.get())->SetRevision(object.Revision);
        EXPECT_EQ(DataObjectBytes(*copy), object.Stream) << "the staff list";
      } else {
        EXPECT_EQ(found->second.Stream, object.Stream) << "object " << id;
      }
    }
  }
}

class RecalcDueTotalsTest : public AdminPractice {
protected:
  // The patient's totals as a fresh bundle works them out.
  static std::pair<TPatientTotals, double> fresh(int32_t id) {
    // The bundle is loaded and recalculated but not saved, so working out the expected totals does
    // not change the stored patient.
    TDentalPatientBundle bundle;
    bundle.LoadPatient(id);
    bundle.RecalculateBalance();
    return {bundle.GetDentalPatient()->GetTotalsData(), bundle.GetDentalPatient()->GetClosedBalance()};
  }
  static void spoil(IDataServer& server, int32_t id) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
    // spoiled looks for these same four totals, so change them in both places. The closed balance
    // of 5 is not part of that check.
    patient->SetTotals({1, 2, 3, 4}, 5);
    server.Save(patient, false);
  }
  static bool spoiled(IDataServer& server, int32_t id) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
    return patient->GetTotalsData() == TPatientTotals{1, 2, 3, 4};
  }
};

// The first run finds no list and writes one; the second finds it and recalculates the patients
// named there.
TEST_F(RecalcDueTotalsTest, TheFirstRunListsTheSecondRecomputesExactlyTheListed) {
  generate();
  auto server = open();
  auto staff = std::dynamic_pointer_cast<IStaff>(server->Get(TStaff::FixedID));
  QByteArray expected;
  std::set<int32_t> listed;
  // The lines are expected dentist by dentist, in the order the server lists the patients. The set
  // is used for lookups and for the count.
  for (int i = 0; i < staff->DentistCount(); ++i)
    for (const int32_t id : server->ListMoneyDuePatients(uint8_t(staff->GetDentist(i)->ID), false)) {
      expected += QByteArray::number(id) + "\r\n";
      listed.insert(id);
    }
  ASSERT_GT(listed.size(), 3u);
  const QString listFile = AdminFunctions::DuePatientsPath();
  EXPECT_EQ(listFile, path(QStringLiteral("DuePatients.txt")));

  auto& local = dynamic_cast<TTarvisLocalServer&>(*server);
  local.GetDataFile().flushAll();
  // Taken after the flush, this copy shows below that making the list leaves the data file alone.
  const QByteArray data = datafiletest::readAll(local.GetFileName());
  QStringList captions;
  auto first = AdminFunctions::RecalcDueTotals(*staff, [&](const QString& caption, int64_t, int64_t) {
    if (!captions.contains(caption)) captions << caption;
  });
  EXPECT_TRUE(first.Created);
  EXPECT_EQ(first.Count, int(listed.size()));
  EXPECT_EQ(captions, QStringList{QStringLiteral("Creating ") + listFile});
  EXPECT_EQ(datafiletest::readAll(listFile), expected);
  EXPECT_EQ(datafiletest::readAll(local.GetFileName()), data);  // nothing else changed

  // Spoiled totals: the listed ones are put right, one not listed stays as it is.
  std::vector<int32_t> unlisted;
  for (const int32_t id : m_generated.PatientIDs)
    if (!listed.count(id)) unlisted.push_back(id);
  ASSERT_FALSE(unlisted.empty());
  for (const int32_t id : listed) spoil(*server, id);
  // The spoiled patient is not in the list, so it shows whether the second run keeps to the file
  // or looks for patients again.
  spoil(*server, unlisted.front());
  captions.clear();
  int64_t lastPosition = 0;
  auto second = AdminFunctions::RecalcDueTotals(*staff, [&](const QString& caption, int64_t position, int64_t maximum) {
    if (!captions.contains(caption)) captions << caption;
    // The maximum is the number of listed patients, and the last position must reach it.
    EXPECT_EQ(maximum, int64_t(listed.size()));
    lastPosition = position;
  });
  EXPECT_FALSE(second.Created);
  EXPECT_EQ(second.Count, int(listed.size()));
  EXPECT_EQ(AdminFunctions::RecalcDoneText(second.Count), QString::number(listed.size()) + QStringLiteral(" patients updated"));
  EXPECT_EQ(captions, QStringList{QStringLiteral("Processing ") + listFile});
  EXPECT_EQ(lastPosition, int64_t(listed.size()));
  for (const int32_t id : listed) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
    // The expected values are worked out anew from the patient's records, not taken from before
    // the spoiling.
    const auto [totals, closed] = fresh(id);
    EXPECT_EQ(patient->GetTotalsData(), totals) << id;
    EXPECT_EQ(patient->GetClosedBalance(), closed) << id;
  }
  EXPECT_TRUE(spoiled(*server, unlisted.front()));
  EXPECT_EQ(datafiletest::readAll(listFile), expected);  // left for another run
}

// Writes the list by hand and runs the second stage on it, checking which of three spoiled
// patients were put right before the run ended or stopped.
TEST_F(RecalcDueTotalsTest, BlankLinesAreSkippedAndANonIntegerLineStopsThere) {
  generate(30);
  auto server = open();
  auto staff = std::dynamic_pointer_cast<IStaff>(server->Get(TStaff::FixedID));
  const std::vector<int32_t>& ids = m_generated.PatientIDs;
  struct Case {
    const char* what;
    QByteArray text;
    // The updated patients are the first ones of ids, so this one number also tells which are
    // still spoiled.
    int updated;        // patients of ids[0..] updated
    const char* error;  // the conversion error, when the run stops
  };
  const QByteArray a = QByteArray::number(ids[0]), b = QByteArray::number(ids[1]), c = QByteArray::number(ids[2]);
  // 99999999 matches no patient and is passed over without being counted, which gives 2. At "abc"
  // the two patients before it stay updated and the one after it is not reached; at "1.5" that
  // leaves 1.
  const Case cases[] = {
      {"blank lines and blanks around", "\r\n  " + a + " \r\n\r\n   \r\n" + b + "\n\n" + c, 3, nullptr},
      {"a patient deleted since", a + "\r\n99999999\r\n" + b + "\r\n", 2, nullptr},
      {"a word", a + "\r\n" + b + "\r\nabc\r\n" + c + "\r\n", 2, "'abc' is not a valid integer value"},
      {"a decimal", a + "\r\n1.5\r\n" + b + "\r\n", 1, "'1.5' is not a valid integer value"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The three patients are spoiled again for each case, since the case before has repaired some
    // of them.
    for (int i = 0; i < 3; ++i) spoil(*server, ids[size_t(i)]);
    QFile list(AdminFunctions::DuePatientsPath());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(test.text);
    list.close();
    if (test.error) {
      try {
        AdminFunctions::RecalcDueTotals(*staff);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), QString::fromLatin1(test.error));
      }
    } else {
      EXPECT_EQ(AdminFunctions::RecalcDueTotals(*staff).Count, test.updated);
    }
    // With two updated, patients 0 and 1 must be repaired and patient 2 still spoiled. This holds
    // after an error too, so work done before the bad line is kept.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(spoiled(*server, ids[size_t(i)]), i >= test.updated) << i;
    // The list stays as written, also when the run stops at a bad line.
    EXPECT_EQ(datafiletest::readAll(AdminFunctions::DuePatientsPath()), test.text);
  }
}

}  // namespace

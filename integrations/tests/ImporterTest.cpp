// The import frame: "Import.str" byte by byte (read back by the store's data-file
// checker and by Python's struct), the run's guarantees on every way out, the file
// kept whole while a run lasts, and the progress window's rows, figures and repaints
// under a fixed clock.

#include "integrations/ImportProgress.h"
#include "integrations/Importer.h"
#include "model/Appointments.h"
#include "model/ModelClasses.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Coding.h"
#include "platform/Env.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QFile>
#include <QPushButton>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedUserInteraction;

// A file that cannot be opened gives the same empty array as an empty file, so callers check the
// size or the bytes they get.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the update brackets; nothing else is asked of it.
class TBracketCounter : public IDataServer {
public:
  // A bracket is open while begun is one more than ended; the tests look at both during a run and
  // after it.
  int begun = 0, ended = 0;
  TObjectChangedEvent GetOnObjectChanged() const override { return {}; }
  void SetOnObjectChanged(TObjectChangedEvent) override {}
  int32_t NewID() override { return 0; }
  std::shared_ptr<IDataObject> Load(int32_t) override { return nullptr; }
  std::shared_ptr<IDataObject> Get(int32_t) override { return nullptr; }
  void Save(const std::shared_ptr<IDataObject>&, bool) override {}
  void Delete(int32_t) override {}
  int AddObserver(const std::shared_ptr<IServerObserver>&) override { return 0; }
  void RemoveObserver(const std::shared_ptr<IServerObserver>&) override {}
  void ForEachObject(bool, const TForEachObjectCallback&) override {}
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString&, const TConstArray&, const TConstArray&, int32_t,
                                               int32_t) override {
    return nullptr;
  }
  void BeginUpdate() override { ++begun; }
  void EndUpdate() override { ++ended; }
};

// Writes and counts the objects it is given; `during` runs after each one.
class TListImporter : public TImporter {
public:
  // The source name only satisfies the base constructor: DoImport below takes its objects from the
  // list and opens no source.
  TListImporter() : TImporter(QStringLiteral("source")) {}
  std::vector<std::shared_ptr<TDataObject>> objects;
  // Called after the object is both written and counted, so the callback sees the file and the
  // window with that object included. An exception thrown from it leaves DoImport part way through
  // the list.
  std::function<void(TListImporter&, size_t)> during;
  QString doneName;
  // Set before the first object is touched, so false after Execute means that the run stopped
  // before DoImport was reached.
  bool ran = false;

  void DoImport() override {
    ran = true;
    for (size_t i = 0; i < objects.size(); ++i) {
      WriteObject(*objects[i]);
      RecordObject(objects[i]->GetClassName(), true);
      if (during) during(*this, i);
    }
  }
  // An empty doneName keeps the base class's answer, the object file's path; another value takes
  // its place in the closing "Data read into" message.
  QString DoneName(const QString& name) override { return doneName.isEmpty() ? TImporter::DoneName(name) : doneName; }
  // Opens the base class's window to the tests. It is there while DoImport runs and null once
  // Execute has ended, by return or by exception.
  TImportProgressForm* Progress() const { return ProgressForm(); }
};

// The ID is fixed at 77, as the record tests do not need distinct ones. A revision of 0 stands for
// an object not stored yet: the importer writes it as 1, while 5 stays 5.
std::shared_ptr<TAppointment> appointment(const QString& notes, int32_t revision = 0) {
  auto object = std::make_shared<TAppointment>();
  object->SetID(77);
  object->SetNotes(notes);
  object->SetRevision(revision);
  return object;
}

// An appointment whose component stream is exactly `length` bytes long.
std::shared_ptr<TAppointment> appointmentOfLength(int length) {
  // The stream's size without notes, from which the length of the text is estimated. It is only an
  // estimate, because the notes and the revision may take bytes of their own beyond the
  // characters.
  const int base = int(appointment(QString())->SaveToBytes().size());
  auto object = appointment(QString(length - base - 2, QLatin1Char('x')), 1);
  // Tries sixteen text lengths around the estimate and measures the real stream for each. The
  // revision is already 1, which the importer leaves alone, so the size measured here is the size
  // that gets written. The second condition ends the search at once when the length wanted is too
  // short for the window.
  for (int pad = length - base - 8; pad < length - base + 8 && pad >= 0; ++pad) {
    object = appointment(QString(pad, QLatin1Char('x')), 1);
    if (object->SaveToBytes().size() == length) break;
  }
  // When no text length fits, this is the last one tried, so the caller must check the size
  // itself.
  return object;
}

// The first sixteen bytes of the file, in file order; the Python script further down expects the
// same bytes, written in lower case.
const QByteArray SignatureBytes = QByteArray::fromHex("009EAED77CFED1119B04006008222C81");

class ImporterTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    // The counting server takes the place of the current one, which is kept so that TearDown can
    // put it back; otherwise later tests in the process would go on using this fixture's server.
    m_previous = SetDataServer(m_server);
  }
  void TearDown() override {
    SetDataServer(m_previous);
    TempFolders::TearDown();
  }
  QString objectFile() const { return TImporter::ObjectFilePath(); }

  std::shared_ptr<TBracketCounter> m_server = std::make_shared<TBracketCounter>();
  std::shared_ptr<IDataServer> m_previous;
  ScopedUserInteraction m_ui;
};

TEST_F(ImporterTest, AnEmptyRunWritesTheTwentyFourByteHeaderAndSaysWhereTheDataWent) {
  auto importer = std::make_shared<TListImporter>();
  importer->Execute();
  EXPECT_TRUE(importer->ran);
  EXPECT_EQ(objectFile(), path(QStringLiteral("Import.str")));
  const QByteArray bytes = readFile(objectFile());
  ASSERT_EQ(bytes.size(), 24);
  EXPECT_EQ(bytes.left(16), SignatureBytes);
  // The header is the 16 signature bytes and two little-endian 32-bit numbers, at 16 and 20, which
  // makes the 24 bytes.
  EXPECT_EQ(Coding::DecodeFixed<int32_t>(bytes.constData() + 16), 256);
  EXPECT_EQ(Coding::DecodeFixed<int32_t>(bytes.constData() + 20), 0);
  EXPECT_EQ(m_ui->messageTexts(), QStringList({"Data read into " + objectFile()}));
  EXPECT_EQ(m_server->begun, 1);
  EXPECT_EQ(m_server->ended, 1);
}

TEST_F(ImporterTest, EachObjectIsOneRecordOfTheDataFileLayout) {
  // Both times of a record are compared exactly below, which works only while the clock stands
  // still. 45000.25 has an exact double form.
  const testsupport::FixedClock clock(45000.25);
  auto importer = std::make_shared<TListImporter>();
  // A long record first: the buffer it leaves behind must not reach the next records.
  struct Case {
    std::shared_ptr<TAppointment> object;
    // The revision expected in the file, which differs from the object's own only where that was
    // 0.
    int32_t storedRevision;
  };
  const std::vector<Case> cases = {
      {appointment(QString(300, QLatin1Char('y')), 0), 1},
      {appointmentOfLength(100), 1},
      {appointment(QStringLiteral("kept"), 5), 5},
      {appointment(QString(), 0), 1},
  };
  // Checks that the search for a text length succeeded; the 127-byte expectation in the loop rests
  // on it.
  ASSERT_EQ(cases[1].object->SaveToBytes().size(), 100);
  for (const Case& c : cases) importer->objects.push_back(c.object);
  importer->Execute();

  const QByteArray bytes = readFile(objectFile());
  qsizetype at = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object->GetNotes().size());
    // The fixed part of a record is 27 bytes: three single bytes, two 32-bit lengths and two
    // doubles (3 + 8 + 16). Stopping here when fewer are left keeps the reads below inside the
    // array.
    ASSERT_LE(at + 27, bytes.size());
    const char* record = bytes.constData() + at;
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 1);
    const int32_t recordLength = Coding::DecodeFixed<int32_t>(record + 3);
    const int32_t objectLength = Coding::DecodeFixed<int32_t>(record + 7);
    // The record length counts the fixed part too, so adding it to the record's start gives the
    // start of the next one.
    EXPECT_EQ(recordLength, objectLength + 27);
    EXPECT_EQ(Coding::DecodeFixed<double>(record + 11), 45000.25);
    EXPECT_EQ(Coding::DecodeFixed<double>(record + 19), 45000.25);
    ASSERT_LE(at + recordLength, bytes.size());
    const QByteArray stream = bytes.mid(at + 27, objectLength);
    auto read = std::dynamic_pointer_cast<TAppointment>(ComponentFromBytes(stream));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetRevision(), c.storedRevision);
    EXPECT_EQ(read->GetNotes(), c.object->GetNotes());
    // The object is saved again after the run and must give the stored bytes. For one that started
    // at revision 0 this holds only if the importer set the new revision on the object itself, not
    // just in the file.
    EXPECT_EQ(stream, c.object->SaveToBytes());
    // Picks out the appointment built to a 100-byte stream: its notes are a run of x, while the
    // long record's are y. 100 + 27 gives 127.
    if (c.object->GetNotes().size() < 200 && c.object->GetNotes().startsWith('x')) {
      EXPECT_EQ(recordLength, 127);
      EXPECT_EQ(objectLength, 100);
    }
    at += recordLength;
  }
  // The lengths must lead exactly to the end of the file, so nothing is left over after the last
  // record, not even from the longer first one.
  EXPECT_EQ(at, bytes.size());
}

TEST_F(ImporterTest, TheObjectFileIsReadByTheDataFileCheckerAndByPythonStruct) {
  auto importer = std::make_shared<TListImporter>();
  for (int i = 0; i < 3; ++i) {
    auto object = appointment(QStringLiteral("object %1").arg(i));
    // The IDs are 100 to 102, yet the script below still expects 0 in the header's second number:
    // the importer does not note the highest ID there.
    object->SetID(100 + i);
    importer->objects.push_back(object);
  }
  importer->Execute();

  QProcess checker;
  checker.start(QStringLiteral(ARVALE_DATA_TOOL), {QStringLiteral("--verify"), objectFile()});
  ASSERT_TRUE(checker.waitForFinished(120000));
  EXPECT_EQ(checker.exitCode(), 0) << checker.readAllStandardOutput().toStdString()
                                   << checker.readAllStandardError().toStdString();

  // Reads the layout without the program's own code. The "<" in the formats means little-endian
  // without padding, so "<BBBiidd" covers exactly 27 bytes and the object's stream, which begins
  // with TPF0, follows at once. A failed assert ends Python with a nonzero exit code.
  const QString script = QStringLiteral(
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "sig, version, highest = struct.unpack_from('<16sii', data, 0)\n"
      "assert sig.hex() == '009eaed77cfed1119b04006008222c81', sig.hex()\n"
      "assert (version, highest) == (256, 0)\n"
      "at = 24\n"
      "n = 0\n"
      "while at < len(data):\n"
      "    free, zero, fmt, length, objlen, created, saved = struct.unpack_from('<BBBiidd', data, at)\n"
      "    assert (free, zero, fmt) == (0, 0, 1) and length == objlen + 27 and created == saved\n"
      "    assert data[at + 27:at + 31] == b'TPF0'\n"
      "    at += length\n"
      "    n += 1\n"
      "assert at == len(data)\n"
      "print(n)\n");
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, objectFile()});
  ASSERT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_EQ(python.readAllStandardOutput().trimmed(), "3");
}

// Each case writes two objects and differs only in what the callback does. Cancelling does not cut
// the list short, as TListImporter does not ask about it, so both records are expected in the
// cancelled cases too.
TEST_F(ImporterTest, EveryWayOutClosesTheBracketFreesTheWindowAndEnablesTheMainWindow) {
  struct Case {
    const char* name;
    bool fail;
    bool cancel;
    QString doneName;
    QStringList messages;  // "%file" stands for the object file's path
  };
  // A cancelled run reports the cancel first and then still says where the data went; a failed one
  // shows no message, even after a cancel, and leaves the report to whoever catches the exception.
  const std::vector<Case> cases = {
      {"ends", false, false, QString(), {"Data read into %file"}},
      {"cancelled", false, true, QString(), {"Import cancelled", "Data read into %file"}},
      {"cancelled, another done name", false, true, "Arvale database",
       {"Import cancelled", "Data read into Arvale database"}},
      {"fails", true, false, QString(), {}},
      {"fails after a cancel", true, true, QString(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded messages and the counts belong to the fixture and outlive a case, so they are
    // reset for each one.
    m_ui->messages.clear();
    m_server->begun = m_server->ended = 0;
    QWidget mainWindow;
    auto importer = std::make_shared<TListImporter>();
    importer->SetMainWindow(&mainWindow);
    importer->doneName = c.doneName;
    importer->objects = {appointment(QStringLiteral("one")), appointment(QStringLiteral("two"))};
    bool disabledDuring = false, bracketOpenDuring = false;
    QString caption;
    importer->during = [&](TListImporter& self, size_t i) {
      // These are overwritten at the second object, so the checks after the run see the state at
      // the last call.
      disabledDuring = !mainWindow.isEnabled();
      bracketOpenDuring = m_server->begun == 1 && m_server->ended == 0;
      caption = self.Progress()->windowTitle();
      // The button is clicked at both objects, but the table expects a single "Import cancelled".
      if (c.cancel) self.Progress()->CancelButton()->click();
      // Thrown after the second object is written, so a failed run's file holds two records like
      // the others.
      if (c.fail && i == 1) throw EArvaleError(QStringLiteral("bad record"));
    };
    if (c.fail) {
      EXPECT_THROW(importer->Execute(), EArvaleError);
    } else {
      importer->Execute();
    }
    EXPECT_TRUE(disabledDuring);
    EXPECT_TRUE(bracketOpenDuring);
    EXPECT_EQ(caption, "Importing Data");
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_EQ(m_server->begun, 1);
    EXPECT_EQ(m_server->ended, 1);
    // The window must be gone on the failing path as well, where only unwinding can have removed
    // it.
    EXPECT_EQ(importer->Progress(), nullptr);
    QStringList expected = c.messages;
    expected.replaceInStrings(QStringLiteral("%file"), objectFile());
    EXPECT_EQ(m_ui->messageTexts(), expected);
    // The records written before an error stay.
    const QByteArray bytes = readFile(objectFile());
    // Steps through the file by the length stored at offset 3 of a record: the first starts at 24,
    // the second at 24 + first. The sum matches the file size only when exactly two whole records
    // are there.
    const int32_t first = Coding::DecodeFixed<int32_t>(bytes.constData() + 24 + 3);
    const int32_t second = Coding::DecodeFixed<int32_t>(bytes.constData() + 24 + first + 3);
    EXPECT_EQ(bytes.size(), 24 + first + second);
  }
}

TEST_F(ImporterTest, AnObjectFileThatCannotBeWrittenStopsTheRunBeforeAnythingElse) {
  // The base folder is gone: nothing can be created in it.
  ASSERT_TRUE(QDir(home()).removeRecursively());
  QWidget mainWindow;
  auto importer = std::make_shared<TListImporter>();
  importer->SetMainWindow(&mainWindow);
  EXPECT_THROW(importer->Execute(), EFileError);
  // The file is created before the bracket is opened and before DoImport, so a failure here leaves
  // nothing to close or undo.
  EXPECT_FALSE(importer->ran);
  EXPECT_EQ(m_server->begun, 0);
  EXPECT_TRUE(mainWindow.isEnabled());
  EXPECT_TRUE(m_ui->messages.empty());
  // Puts the base folder back before TearDown runs.
  QDir().mkpath(home());
}

TEST_F(ImporterTest, TheObjectFileIsReplacedOnlyWhenTheRunEnds) {
  // A run killed part way leaves the previous file whole, never part of a new one.
  const QByteArray previous = QByteArray("previous Import.str");
  {
    QFile file(objectFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(previous);
  }
  auto importer = std::make_shared<TListImporter>();
  importer->objects = {appointment(QStringLiteral("one")), appointment(QStringLiteral("two"))};
  std::vector<QByteArray> seen;
  // Reads the final path while the run is under way, after each of the two objects has been
  // written.
  importer->during = [&](TListImporter&, size_t) { seen.push_back(readFile(objectFile())); };
  importer->Execute();
  // Both readings must be the old content, so the new records gather elsewhere until the run ends.
  EXPECT_EQ(seen, std::vector<QByteArray>(2, previous));
  EXPECT_EQ(readFile(objectFile()).left(16), SignatureBytes);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(home()).entryList(QDir::Files), QStringList({"Import.str"}));
}

TEST_F(ImporterTest, TheImporterRepaintsTheProgressWindowAfterEverySixteenthObject) {
  auto importer = std::make_shared<TListImporter>();
  // With time standing still the two-second refresh cannot come due, so the repaints counted come
  // from the number of objects alone.
  importer->SetProgressClock([] { return int64_t(0); });
  for (int i = 0; i < 33; ++i) importer->objects.push_back(appointment(QString::number(i)));
  std::vector<int> repaints;
  importer->during = [&](TListImporter& self, size_t) { repaints.push_back(self.Progress()->Repaints()); };
  importer->Execute();
  ASSERT_EQ(repaints.size(), 33u);
  // Index i is read after i + 1 objects: 15 objects give no repaint, the 16th the first, the 32nd
  // the second, and the 33rd adds none.
  EXPECT_EQ(repaints[14], 0);
  EXPECT_EQ(repaints[15], 1);
  EXPECT_EQ(repaints[30], 1);
  EXPECT_EQ(repaints[31], 2);
  EXPECT_EQ(repaints[32], 2);
}

// The progress window under a clock the test moves.
class ImportProgressTest : public ::testing::Test {
protected:
  int64_t m_now = 1000;
  TImportProgress::TMillisecondClock clock() {
    // Reads m_now at the time of the call, so a test moves the clock by assigning to it, even
    // after the progress object has been made.
    return [this] { return m_now; };
  }
};

TEST_F(ImportProgressTest, RowsAreOnePerClassAboveTotalsWithFiguresOnlyAfterTwoSeconds) {
  TImportProgress progress(clock());
  // The totals row exists before the first object and stays last; rows for classes are inserted
  // above it.
  ASSERT_EQ(progress.Rows().size(), 1u);
  EXPECT_EQ(progress.Rows().back().Caption, "Totals");

  struct Step {
    int64_t at;
    QString className;
    bool saved;
    // The index of the row added for a class seen for the first time, or -1 when the class has its
    // row already.
    int insertedRow;
    bool refreshed;
  };
  // Timing starts at 1000, and a refresh needs more than 2000 ms: at 3000 exactly 2000 have passed
  // and nothing happens, at 3001 the figures are brought up to date.
  const std::vector<Step> steps = {
      {1000, "TDentalPatient", true, 0, false},
      {1500, "TAppointment", false, 1, false},
      {2000, "tdentalpatient", true, -1, false},  // the same class in any case
      {3000, "TAppointment", true, -1, false},    // exactly 2000 ms: not yet
      {3001, "TStaff", true, 2, true},
      {4000, "TStaff", false, -1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.className.toStdString() + " at " + std::to_string(s.at));
    m_now = s.at;
    const TImportProgress::TResult result = progress.RecordObject(s.className, s.saved);
    EXPECT_EQ(result.InsertedRow, s.insertedRow);
    EXPECT_EQ(result.Refreshed, s.refreshed);
  }
  QStringList rows;
  for (const auto& row : progress.Rows())
    rows << QStringList({row.Caption, row.Saved, row.Skipped, row.Total}).join('|');
  // The figures of the refresh at 3001; the object counted at 4000 is not shown yet.
  EXPECT_EQ(rows, QStringList({"DentalPatient|2|0|2", "Appointment|1|1|2", "Staff|1|0|1", "Totals|4|1|5"}));
  // Five objects in 2.001 seconds give 2.50. This is the first refresh, so the rate since the last
  // one covers the same span and is equal.
  EXPECT_EQ(progress.Caption(), "Import Progress - 2.50 objects per second (2.50 last)");

  // 3001 ms after the last refresh, so another is due. It also brings in the object counted at
  // 4000: Staff now has two saved and one skipped.
  m_now = 6002;
  EXPECT_TRUE(progress.RecordObject(QStringLiteral("TStaff"), true).Refreshed);
  EXPECT_EQ(progress.Rows()[2].Total, "3");
  EXPECT_EQ(progress.Rows()[2].Skipped, "1");
  // Overall it is seven objects in 5.002 seconds, 1.40; since the last refresh two in 3.001
  // seconds, 0.67.
  EXPECT_EQ(progress.Caption(), "Import Progress - 1.40 objects per second (0.67 last)");
}

TEST_F(ImportProgressTest, TheWindowShowsTheRowsAndCancelAndEscapeAskTheImportToStop) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    // A new window for each way of cancelling, so that the second round does not start out
    // cancelled.
    TImportProgressForm form(nullptr, clock());
    EXPECT_EQ(form.size(), QSize(434, 349));
    // Equal limits would fix the window's size; differing ones leave it resizable.
    EXPECT_NE(form.minimumSize(), form.maximumSize());
    QTreeWidget* list = form.List();
    ASSERT_EQ(list->columnCount(), 4);
    EXPECT_EQ(list->headerItem()->text(0), "Object Type");
    EXPECT_EQ(list->headerItem()->text(3), "Total");
    EXPECT_EQ(list->columnWidth(0), 150);
    EXPECT_EQ(list->columnWidth(2), 80);

    form.RecordObject(QStringLiteral("TDentalPatient"), true);
    // Passes the two-second limit, so that the next object refreshes the list and both objects
    // show in the figures. The clock is not set back for the second round, whose window starts
    // counting from the later time.
    m_now += 2500;
    form.RecordObject(QStringLiteral("TAppointment"), false);
    // Two classes and the totals row.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "DentalPatient");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "1");
    EXPECT_EQ(list->topLevelItem(2)->text(0), "Totals");
    EXPECT_EQ(list->topLevelItem(2)->text(3), "2");
    EXPECT_EQ(form.windowTitle(), form.Progress().Caption());

    EXPECT_FALSE(form.Cancelled());
    if (escape) {
      // The key goes to the window itself, which is shown first; the button's click in the other
      // branch is made in code and does not wait for a visible window.
      form.show();
      QTest::keyClick(&form, Qt::Key_Escape);
    } else {
      form.CancelButton()->click();
    }
    EXPECT_TRUE(form.Cancelled());
  }
}

}  // namespace

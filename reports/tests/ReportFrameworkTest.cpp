// The report windows' framework over a real practice data file: the staff list and
// dates a window starts with, rebuilds on ticks and days, rows filled only when the
// list shows them, the staff texts of members who have left, the mail-merge export
// and the enumerators.

#include "ReportsTestSupport.h"

#include "integrations/CSVExporter.h"
#include "platform/SharedRoutines.h"
#include "reports/DatedPatientReportFrm.h"
#include "reports/IDListEnumerator.h"
#include "reports/RawKeyDataEnumerator.h"
#include "reports/RawStaffReportFrm.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

using namespace reportstest;

namespace {

// The patients of each ticked dentist, by the dentist index; records the periods asked.
class TTestPatientReport : public TDatedPatientReportForm {
public:
  struct Query {
    int32_t staffID;
    TDateTime from, to;
  };
  std::vector<Query> queries;
  // Tests replace this to feed in fixed lists, including IDs with no object behind them. The
  // default looks the dentist up in the index and gives an empty list while there is no server.
  std::function<std::vector<int32_t>(int32_t)> ids = [](int32_t staffID) {
    return TarvisServer() ? std::dynamic_pointer_cast<IKeyedDataServer>(DataServer())
                                ->ListByKeyValues(QStringLiteral("PatientByDentist"), {staffID}, -1)
                          : std::vector<int32_t>{};
  };
  // Records the call before answering it, so a test can check the order of members and the exact
  // period. The dates do not narrow the result.
  std::vector<int32_t> QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) override {
    queries.push_back({staffID, from, to});
    return ids(staffID);
  }
  // Passes on the window's current IDs, the suggested file name, the default letter and the name
  // of the templates folder. The mail-merge tests expect these same texts in the dialogs.
  void Export() override {
    TIDListEnumerator patients(IDs());
    ExportMailMerge(patients, QStringLiteral("Letters.txt"), QStringLiteral("Letter.doc"), QStringLiteral("Test Letters"));
  }
};

// The same query as key rows.
class TTestRawReport : public TRawStaffReportForm {
public:
  int rowsChanged = 0;
  // Uses the member's number as both ends of the key range, so the result holds that member's rows
  // only. It replaces whatever the parameter held.
  void QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime, TDateTime) override {
    rows = DataServer()->QueryRawKeyData(QStringLiteral("PatientByDentist"), {staffID}, {staffID}, -1, 0);
  }
  void RowsChanged() override { ++rowsChanged; }
  // The result has a single current position, so it must be moved to the wanted row before the ID
  // is read. Without that, rows would show whichever object was read last.
  void FillRow(int row, TReportRow& texts) override {
    ResultRows()->SetPosition(row);
    texts.Caption = QString::number(ResultRows()->GetObjectID());
  }
};

// Writes each line as the name with + for ticked or - for not, such as "Alice Dent+", so one
// comparison covers names, order and ticks.
QStringList staffLines(const TBaseStaffReportForm& form) {
  QStringList lines;
  for (int i = 0; i < form.StaffListbox()->count(); ++i) {
    const QListWidgetItem* item = form.StaffListbox()->item(i);
    lines << item->text() + (item->checkState() == Qt::Checked ? "+" : "-");
  }
  return lines;
}

QStringList rowTexts(const TBaseStaffReportForm& form, int row) {
  const TReportRow& texts = form.Rows()->Row(row);
  return QStringList{texts.Caption} + texts.SubItems;
}

// Two patients belong to dentist 1, one to member 2 and one to a member who is no longer in the
// staff list. Ticking everyone therefore gives three rows in the order Ann, Ben, Cath, and Dan
// appears only where a test puts his ID in itself.
class ReportFrameworkTest : public PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    auto ann = newPatient("Ann", "Adams", 1);
    ann->SetDOB(EncodeDate(1970, 2, 3));
    ann->SetHomePhone("0131 1");
    ann->SetWorkPhone("0131 2");
    ann->SetMobilePhone("07700 3");
    annID = storePatient(ann);
    benID = storePatient(newPatient("Ben", "Brown", 1));
    cathID = storePatient(newPatient("Cath", "Clark", 2));
    // The apostrophe, ampersand and angle brackets must come through the list and the export
    // unchanged.
    departedID = storePatient(newPatient("Dan", "O'Brien & <Sons>", DepartedID));
  }
  int32_t annID = 0, benID = 0, cathID = 0, departedID = 0;
};

TEST_F(ReportFrameworkTest, AWindowStartsWithTheMonthAndTheVisibleDentistsAndHygienistsNoneTicked) {
  auto form = NewReportForm<TTestPatientReport>();
  EXPECT_EQ(form->windowTitle(), "DatedPatientReportForm");
  EXPECT_EQ(staffLines(*form), (QStringList{"Alice Dent-", "Hugh Gene-"}));
  EXPECT_EQ(form->From(), EncodeDate(2024, 3, 1));
  EXPECT_EQ(form->To(), EncodeDate(2024, 3, 31));
  EXPECT_EQ(form->FromDatePicker()->date(), QDate(2024, 3, 1));
  EXPECT_EQ(form->ToDatePicker()->date(), QDate(2024, 3, 31));
  EXPECT_EQ(form->StatusPanel(0), "0 items");
  EXPECT_EQ(form->Rows()->rowCount(), 0);
  EXPECT_FALSE(form->OKButton()->isEnabled());
  EXPECT_TRUE(form->OKButton()->isDefault());
  // Opening the window must not query anything; the first rebuild comes with the first tick.
  EXPECT_EQ(form->RebuildCount(), 0);
  QStringList headers;
  for (int i = 0; i < form->Rows()->columnCount(); ++i)
    headers << form->Rows()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(headers, (QStringList{"Staff", "Date", "Name", "DOB", "Home phone", "Work phone", "Mobile"}));
}

TEST_F(ReportFrameworkTest, TicksAndDaysRebuildInStaffOrderAndTheSameDayDoesNot) {
  auto form = NewReportForm<TTestPatientReport>();
  form->AllBtn()->click();
  // Ticking two members through the button costs one rebuild, not one for each box.
  EXPECT_EQ(form->RebuildCount(), 1);
  EXPECT_EQ(staffLines(*form), (QStringList{"Alice Dent+", "Hugh Gene+"}));
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{annID, benID, cathID}));
  EXPECT_EQ(form->Rows()->rowCount(), 3);
  EXPECT_EQ(form->StatusPanel(0), "3 items");
  EXPECT_TRUE(form->OKButton()->isEnabled());
  ASSERT_EQ(form->queries.size(), 2u);
  EXPECT_EQ(form->queries[0].staffID, 1);
  EXPECT_EQ(form->queries[0].from, EncodeDate(2024, 3, 1));
  // The query runs to the last second of the closing day, although To() gives plain midnight.
  // Otherwise entries later on 31 March would be left out.
  EXPECT_EQ(form->queries[0].to, EncodeDate(2024, 3, 31) + EncodeTime(23, 59, 59, 0));

  form->StaffListbox()->item(0)->setCheckState(Qt::Unchecked);  // as a click on the box does
  EXPECT_EQ(form->RebuildCount(), 2);
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{cathID}));
  EXPECT_EQ(form->StatusPanel(0), "1 item");

  form->FromDatePicker()->setDate(QDate(2024, 3, 1));  // the same day
  // The time of day is dropped before comparing, so 09:00 on 31 March counts as the day already
  // set and causes no rebuild.
  form->SetToDate(EncodeDate(2024, 3, 31) + EncodeTime(9, 0, 0, 0));
  EXPECT_EQ(form->RebuildCount(), 2);
  form->FromDatePicker()->setDate(QDate(2024, 2, 1));
  EXPECT_EQ(form->RebuildCount(), 3);
  EXPECT_EQ(form->From(), EncodeDate(2024, 2, 1));
  EXPECT_EQ(form->queries.back().from, EncodeDate(2024, 2, 1));

  // From after To: no rows asked of the store by this window, no error.
  form->SetFromDate(EncodeDate(2024, 5, 1));
  EXPECT_EQ(form->From(), EncodeDate(2024, 5, 1));

  form->NoneBtn()->click();
  EXPECT_EQ(staffLines(*form), (QStringList{"Alice Dent-", "Hugh Gene-"}));
  EXPECT_EQ(form->Rows()->rowCount(), 0);
  EXPECT_EQ(form->StatusPanel(0), "0 items");
  EXPECT_FALSE(form->OKButton()->isEnabled());
}

TEST_F(ReportFrameworkTest, RowsShowThePatientAndAMemberWhoLeftByNumberAndADeletedPatientByID) {
  auto form = NewReportForm<TTestPatientReport>();
  // All three IDs come back for member 1, yet Dan's row is expected to show 9. The staff column
  // therefore follows the patient's own dentist, not the member whose tick brought the row in.
  form->ids = [&](int32_t) { return std::vector<int32_t>{annID, departedID, benID}; };
  form->SetStaffTicked(1, true);
  form->Rebuild();
  // The ID stays in the list, but the row's texts are loaded only when asked for. Row 2 therefore
  // finds nothing and shows the ID in its second column with an empty caption.
  server->Delete(benID);  // by another workstation, after the rebuild
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "", "Ann Adams", "03-Feb-1970", "0131 1", "0131 2", "07700 3"}));
  EXPECT_EQ(rowTexts(*form, 1), (QStringList{"9", "", "Dan O'Brien & <Sons>", "", "", "", ""}));
  EXPECT_EQ(rowTexts(*form, 2), (QStringList{"", QString("No patient %1").arg(benID)}));
  EXPECT_EQ(form->StaffName(DepartedID), "9");
  // A number without a staff member is shown as the number itself, and 0 is no exception.
  EXPECT_EQ(form->StaffName(0), "0");
  EXPECT_EQ(form->StaffName(2), "Hugh Gene");
  EXPECT_EQ(form->StaffInitials(2), "HG");
}

TEST_F(ReportFrameworkTest, TheListAsksOnlyForTheRowsOnScreen) {
  auto form = NewReportForm<TTestPatientReport>();
  // Both members return the same 20000 IDs, so ticking both gives 40000 rows.
  std::vector<int32_t> many(20000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = 5000000 + static_cast<int32_t>(i);  // no such objects
  form->ids = [&](int32_t) { return many; };
  form->resize(600, 400);
  form->AllBtn()->click();
  EXPECT_EQ(form->Rows()->rowCount(), 40000);
  EXPECT_EQ(form->StatusPanel(0), "40000 items");
  const int64_t before = form->Rows()->FillCount();
  // Renders the window into an image, which makes the list paint and ask for the rows in view
  // without the window being shown.
  form->grab();
  const int64_t filled = form->Rows()->FillCount() - before;
  EXPECT_GT(filled, 0);
  // A loose bound: a window 400 pixels high has room for far fewer than 100 rows, while filling
  // the whole list would take 40000.
  EXPECT_LT(filled, 100);
  // The last row is the last ID of the second member: 39999 - 20000 = 19999, and 5000000 + 19999 =
  // 5019999. It can be read without filling the rows before it.
  EXPECT_EQ(form->Rows()->data(form->Rows()->index(39999, 1), Qt::DisplayRole).toString(), "No patient 5019999");
}

TEST_F(ReportFrameworkTest, KeyRowsOfLaterMembersAreAppendedToTheFirstResult) {
  auto form = NewReportForm<TTestRawReport>();
  // Opening the window may already have reported a change, so the test compares with this count
  // and not with zero.
  const int before = form->rowsChanged;
  form->AllBtn()->click();
  EXPECT_EQ(form->RowCount(), 3);
  EXPECT_GT(form->rowsChanged, before);
  EXPECT_EQ(rowTexts(*form, 0), QStringList{QString::number(annID)});
  // Cath belongs to the second member, so finding her at index 2 shows that her rows follow Ann
  // and Ben's instead of replacing them.
  EXPECT_EQ(rowTexts(*form, 2), QStringList{QString::number(cathID)});
  form->NoneBtn()->click();
  EXPECT_EQ(form->RowCount(), 0);
  EXPECT_FALSE(form->ResultRows());
}

TEST_F(ReportFrameworkTest, KeyboardTicksWithSpaceAndTheButtonsAnswerTheirMnemonics) {
  auto form = NewReportForm<TTestPatientReport>();
  form->show();
  // Key presses and focus changes need an active window, so the test stops here if it can't get
  // one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
  form->StaffListbox()->setFocus();
  form->StaffListbox()->setCurrentRow(1);
  QTest::keyClick(form->StaffListbox(), Qt::Key_Space);
  EXPECT_EQ(staffLines(*form), (QStringList{"Alice Dent-", "Hugh Gene+"}));
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{cathID}));
  // A mnemonic presses the button as a click does, a moment later.
  QTest::keyClick(form->windowHandle(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->IDs().size() == 3u; }, 60000));
  QTest::keyClick(form->windowHandle(), Qt::Key_N, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->IDs().empty(); }, 60000));
  form->AllBtn()->click();
  int exports = 0;
  // The save dialog answers as cancelled, so Return can be checked by the one request it makes,
  // without writing a file.
  dialogs->saveAnswers = false;
  QObject::connect(form->OKButton(), &QPushButton::clicked, [&] { ++exports; });
  form->ListView()->setFocus();
  // Return in the list must reach the default button exactly once, giving one click and one save
  // request.
  QTest::keyClick(form->ListView(), Qt::Key_Return);
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(dialogs->saveRequests.size(), 1);

  // A day typed into a picker counts on Enter, not digit by digit.
  const int rebuilds = form->RebuildCount();
  form->FromDatePicker()->setFocus();
  form->FromDatePicker()->setSelectedSection(QDateTimeEdit::DaySection);
  QTest::keyClicks(form->FromDatePicker(), "05");
  EXPECT_EQ(form->RebuildCount(), rebuilds);
  QTest::keyClick(form->FromDatePicker(), Qt::Key_Return);
  EXPECT_EQ(form->From(), EncodeDate(2024, 3, 5));
  // Two digits were typed but only one rebuild follows, on Enter.
  EXPECT_EQ(form->RebuildCount(), rebuilds + 1);
  // The arrow keys step the day at once.
  form->FromDatePicker()->setSelectedSection(QDateTimeEdit::DaySection);
  QTest::keyClick(form->FromDatePicker(), Qt::Key_Up);
  EXPECT_EQ(form->From(), EncodeDate(2024, 3, 6));
  EXPECT_EQ(form->RebuildCount(), rebuilds + 2);
  // A date that does not exist is refused, on Enter or on leaving the picker: the text
  // stays as typed, the report keeps its dates and rows, one box after the key.
  const size_t saves = dialogs->saveRequests.size();
  for (const bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "Enter" : "focus leaving");
    ui->messages.clear();
    form->FromDatePicker()->setFocus();
    // Selects the whole text so that the typing replaces the date instead of filling one section.
    QTest::keyClick(form->FromDatePicker(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(form->FromDatePicker(), "32/13/2026");
    if (enter)
      QTest::keyClick(form->FromDatePicker(), Qt::Key_Return);
    else
      form->StaffListbox()->setFocus();
    // The box may not open while the key or focus event is still being handled. It is queued and
    // appears once events are processed just below.
    EXPECT_TRUE(ui->messages.empty()) << "a box under the key";
    QApplication::processEvents();
    EXPECT_EQ(ui->messageTexts(), QStringList{"\"32/13/2026\" is not a date that exists"});
    EXPECT_EQ(form->FromDatePicker()->text(), "32/13/2026");
    EXPECT_EQ(form->From(), EncodeDate(2024, 3, 6));
    EXPECT_EQ(form->RebuildCount(), rebuilds + 2);
    // Enter also triggers the default button, so a refused date must use up the key. Otherwise the
    // report would be exported with the old dates.
    EXPECT_EQ(dialogs->saveRequests.size(), saves) << "exported on Enter";
  }
}

// --- the mail-merge export

class MailMergeTest : public ReportFrameworkTest {
protected:
  // Builds the expected text with the same exporter, skipping IDs that don't load. This checks
  // which patients are written and in what order; the layout is checked separately by Python.
  // Latin-1 maps each byte to one character, so comparing the strings compares the bytes.
  QString expectedFile(const std::vector<int32_t>& ids) {
    QByteArray bytes;
    TCSVExporter exporter(bytes);
    for (int32_t id : ids)
      if (auto object = server->Load(id)) exporter.Export(*std::dynamic_pointer_cast<IExportable>(object));
    return QString::fromLatin1(bytes);
  }
  static QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(MailMergeTest, ThePatientsGoToTheTemplatesDataFolderAndTheLetterIsOffered) {
  auto form = NewReportForm<TTestPatientReport>();
  // 7777777 has no object, and Dan's dentist has left. The first must be skipped and the second
  // kept.
  form->ids = [&](int32_t) { return std::vector<int32_t>{annID, 7777777, departedID, cathID}; };
  form->SetStaffTicked(1, true);
  form->Rebuild();
  const QString folder = TemplatesFolder("Test Letters");
  const QString target = folder + "/Data/Letters.csv";
  // The answer names a .csv file although the window suggests Letters.txt, so the export must
  // follow the dialog's answer and not its own suggestion.
  dialogs->saveAnswer = {target, 2};
  dialogs->chooseAnswers = true;
  dialogs->chosenDocument = folder + "/Chosen.doc";
  form->OKButton()->click();

  ASSERT_EQ(dialogs->saveRequests.size(), 1);
  const TSaveDialogRequest& request = dialogs->saveRequests[0];
  EXPECT_EQ(request.Title, "Export to");
  EXPECT_EQ(QFileInfo(request.Folder).canonicalFilePath(), QFileInfo(folder + "/Data").canonicalFilePath());
  EXPECT_EQ(request.FileName, "Letters.txt");
  EXPECT_EQ(request.Filter, "Text files (*.txt)|*.txt|Comma-separated files (*.csv)|*.csv");
  EXPECT_EQ(request.DefaultExt, "txt");
  // The missing object is skipped; the patient of the dentist who left keeps its row.
  const QByteArray written = readFile(target);
  EXPECT_EQ(QString::fromLatin1(written), expectedFile({annID, departedID, cathID}));
  // One header line and three patients make four line ends.
  EXPECT_EQ(written.count("\r\n"), 4);
  EXPECT_EQ(form->StatusPanel(1), target + " created");
  EXPECT_FALSE(form->ProgressBar()->isVisible());
  // A temporary file beside the target must be gone once the export has succeeded.
  EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));

  EXPECT_EQ(dialogs->chooseTitles, QStringList{"Open Merge Letter"});
  EXPECT_EQ(dialogs->chooseFolders, QStringList{folder});
  EXPECT_EQ(dialogs->chooseOffered, QStringList{"Letter.doc"});  // nothing remembered yet
  // The choice is remembered even though no such file exists yet. The "x" passed as the default is
  // not used, because there is now a remembered name.
  EXPECT_EQ(GetTemplateFileName("Test Letters", "x"), "Chosen.doc");

  // Remembered and still there: offered; remembered but gone: the default again.
  QFile(folder + "/Chosen.doc").open(QIODevice::WriteOnly);
  form->OKButton()->click();
  EXPECT_EQ(dialogs->chooseOffered.last(), "Chosen.doc");
  QFile::remove(folder + "/Chosen.doc");
  form->OKButton()->click();
  EXPECT_EQ(dialogs->chooseOffered.last(), "Letter.doc");

  // Python's csv reads the rows back to the stored values.
  QProcess python;
  // Row 0 is the header, so row 2 is Dan, the second patient written. His dentist comes out as *9,
  // the number of the member who left.
  python.start("python3", {"-c",
                           "import csv,sys\n"
                           "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='cp1252')))\n"
                           "print(len(rows)); print(rows[0][:4]); print(rows[2][1:4]); print(len(rows[1])==len(rows[0]))",
                           target});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()),
            "4\n['Code', 'Dentist', 'Surname', 'FirstName']\n['*9', \"O'Brien & <Sons>\", 'Dan']\nTrue\n");
}

// While it lives, no file of this process may grow beyond the given size: a write
// past it fails part way with EFBIG, as on a full disk, whoever runs the test.
class FileSizeLimit {
public:
  // By default SIGXFSZ ends the process. Ignoring it, before the limit is lowered, lets the write
  // return an error that the export can handle.
  explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit limit = m_previous;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    limit.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Lifts the limit before restoring the signal handler. In the other order, a write in between
  // could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_handler);
  }
  // The test asserts this first, because without the limit the export would succeed and the
  // expected failure would have nothing to cause it.
  bool set() const { return m_set; }

private:
  rlimit m_previous{};
  void (*m_handler)(int);
  bool m_set = false;
};

TEST_F(MailMergeTest, AFailedWriteLeavesTheOldFileSaysSoAndOffersNoLetter) {
  auto form = NewReportForm<TTestPatientReport>();
  form->AllBtn()->click();
  dialogs->chooseAnswers = true;
  const QString missingFolder = path("no such folder/Letters.txt");
  dialogs->saveAnswer = {missingFolder, 1};
  // Emitting the signal runs the connected export within this call, so its exception arrives here.
  EXPECT_THROW(form->OKButton()->clicked(), Exception);
  EXPECT_TRUE(form->StatusPanel(1).startsWith("Error "));
  EXPECT_TRUE(form->StatusPanel(1).endsWith(" creating " + missingFolder));
  EXPECT_FALSE(form->ProgressBar()->isVisible());
  EXPECT_TRUE(dialogs->chooseTitles.isEmpty());

  // A file of the last export is there, and the new one fails part way through its
  // writing: the old file keeps its bytes and no part of the new one is left beside it.
  const QString folder = path("letters");
  // The folder is made for this test alone, so its listing later shows exactly what the export
  // left behind.
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString old = folder + "/Letters.txt";
  {
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the old letters\r\n");
  }
  dialogs->saveAnswer = {old, 1};
  // Clears the error of the first failure, so the checks below can only see a message from the
  // second.
  form->ShowProgressMessage(QString());
  {
    // The old file's 17 bytes fit within 64, but the new export does not. The block ends the limit
    // before the checks read the folder again.
    const FileSizeLimit limit(64);
    ASSERT_TRUE(limit.set());
    EXPECT_THROW(form->OKButton()->clicked(), Exception);
  }
  EXPECT_EQ(readFile(old), "the old letters\r\n");
  // Hidden files are listed too, so a leftover temporary file would be noticed even if its name
  // started with a dot.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Letters.txt"});
  EXPECT_TRUE(form->StatusPanel(1).startsWith("Error ")) << form->StatusPanel(1).toStdString();
  EXPECT_TRUE(form->StatusPanel(1).endsWith(" creating " + old)) << form->StatusPanel(1).toStdString();
  EXPECT_TRUE(dialogs->chooseTitles.isEmpty());

  // Cancelled: nothing written, nothing said.
  dialogs->saveAnswers = false;
  // Emptied first, so the empty panel below shows that cancelling writes no message of its own.
  form->ShowProgressMessage(QString());
  form->OKButton()->click();
  EXPECT_EQ(form->StatusPanel(1), "");
  EXPECT_TRUE(dialogs->chooseTitles.isEmpty());
}

// --- the enumerators

TEST(ReportEnumeratorTest, EntriesInOrderAndNoEntryBeforeTheStartOrAfterTheEnd) {
  const std::vector<int32_t> none;
  TIDListEnumerator empty(none);
  EXPECT_EQ(empty.Count(), 0);
  // Both ends are tried on an empty list: Current throws before the first MoveNext and again after
  // MoveNext has returned false.
  EXPECT_THROW(empty.Current(), EArvaleError);
  EXPECT_FALSE(empty.MoveNext());
  EXPECT_THROW(empty.Current(), EArvaleError);

  const std::vector<int32_t> two{5, 7};
  TIDListEnumerator ids(two);
  // EXPECT_THROW checks only the type, so the message text needs a catch. FAIL leaves the test if
  // nothing is thrown.
  try {
    ids.Current();
    FAIL();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Enumerator before start or after end");
  }
  std::vector<int32_t> seen;
  while (ids.MoveNext()) seen.push_back(ids.Current());
  EXPECT_EQ(seen, two);
  // Asking again after the end still gives false; the enumerator does not start over.
  EXPECT_FALSE(ids.MoveNext());
  EXPECT_THROW(ids.Current(), EArvaleError);
}

TEST_F(ReportFrameworkTest, TheKeyRowsEnumeratorGivesTheRowsObjects) {
  // The key range runs from member 1 to member 2 in one query, so it returns all three of their
  // patients and leaves out Dan, whose dentist is 9.
  auto rows = server->QueryRawKeyData(QStringLiteral("PatientByDentist"), {1}, {2}, -1, 0);
  TRawKeyDataEnumerator patients(rows);
  EXPECT_EQ(patients.Count(), 3);
  EXPECT_THROW(patients.Current(), EArvaleError);
  std::vector<int32_t> seen;
  while (patients.MoveNext()) seen.push_back(patients.Current());
  EXPECT_EQ(seen, (std::vector<int32_t>{annID, benID, cathID}));
  // The enumerator moves the position of the rows it was given. After the end it stays on the last
  // row, index 2 of three, so anyone sharing these rows must set the position before reading.
  EXPECT_EQ(rows->GetPosition(), 2);
}

}  // namespace

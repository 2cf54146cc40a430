/*
 * Checks the helpers that windows share: combo selection, enabling and colouring controls, error
 * messages, modal forms, file dialogs, copy counts and staff colour swatches. Calls that open a
 * modal dialog block, so a test first arms a polling timer that answers the dialog from inside its
 * event loop. Messages, modifier keys and the opening of documents go through scoped fakes that
 * record or supply the answers, and the print tests read the application's log back from its file.
 */
#include "ui/SharedWidgetRoutines.h"

#include "model/StaffUnit.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/TextLog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

// GoogleTest finds this through the argument's namespace, so a failed check shows a QString as one
// quoted text. QString is global, so this must stay outside the unnamed namespace.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Makes an empty file, or empties one that exists. A failed ASSERT leaves only this helper; the
// calling test goes on.
void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Runs `handle` on the next modal dialog of type T once it is shown. Answers the
// polling timer; delete it to stop waiting.
template <typename T>
QTimer* onNextModal(std::function<void(T*)> handle) {
  // Owned by the application, so it goes on polling after this function returns and also inside
  // the loop of a blocking dialog. It handles one dialog only: a test that expects two must arm it
  // twice.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // Stopped before the handler runs, since a handler that spins the event loop would otherwise
    // be entered again. The deletion is deferred because the timer's own signal is still being
    // delivered.
    timer->stop();
    timer->deleteLater();
    handle(dialog);
  });
  timer->start();
  return timer;
}

// Answers the log's lines without their first 25 characters, or an empty list when there is no log
// file, so "nothing logged" and "no log yet" look the same to a test.
QStringList logLines() {
  QFile file(AppLogFileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.mid(25);  // without the time
  return lines;
}

}  // namespace

TEST(SharedWidgetRoutines, ComboItemsByObject) {
  QComboBox combo;
  int a = 1, b = 2;
  combo.addItem("A", QVariant::fromValue(static_cast<void*>(&a)));
  combo.addItem("B", QVariant::fromValue(static_cast<void*>(&b)));
  combo.addItem("ID 7", 7);
  SelectComboItemByObject(&combo, QVariant::fromValue(static_cast<void*>(&b)));
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(GetComboSelectedObject(&combo).value<void*>(), &b);
  SelectComboItemByObject(&combo, 7);
  EXPECT_EQ(combo.currentText(), "ID 7");
  // No item holds 8, so the earlier choice is cleared instead of kept, and the selected object is
  // then an invalid QVariant.
  SelectComboItemByObject(&combo, 8);
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_FALSE(GetComboSelectedObject(&combo).isValid());
}

TEST(SharedWidgetRoutines, AllControlsHaveText) {
  QLineEdit name("Smith");
  QComboBox title;
  title.setEditable(true);
  title.setEditText(" Mr ");
  QPlainTextEdit notes("x");
  EXPECT_TRUE(AllControlsHaveText({&name, &title, &notes}));
  // Text of blanks or line breaks alone counts as none, and one such control is enough to fail the
  // whole list. An empty list passes.
  name.setText("   ");
  EXPECT_FALSE(AllControlsHaveText({&name, &title, &notes}));
  name.setText("Smith");
  notes.setPlainText("\n");
  EXPECT_FALSE(AllControlsHaveText({&name, &notes}));
  EXPECT_TRUE(AllControlsHaveText({}));
}

TEST(SharedWidgetRoutines, EnableControlsReachesNestedControlsButNotTheContainer) {
  QWidget container;
  auto* layout = new QVBoxLayout(&container);
  auto* edit = new QLineEdit;
  auto* group = new QGroupBox("Group");
  auto* inner = new QLineEdit(group);
  layout->addWidget(edit);
  layout->addWidget(group);
  EnableControls(&container, false);
  EXPECT_TRUE(container.isEnabled());
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_FALSE(group->isEnabled());
  EXPECT_FALSE(inner->isEnabled());
  // Enabling a parent does not bring back a child that was disabled in its own right, so the call
  // has to undo whatever the first one set at each level.
  EnableControls(&container, true);
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(inner->isEnabled());
}

TEST(SharedWidgetRoutines, GroupBoxLookChangesOnlyTheCaption) {
  QGroupBox group("Recall");
  auto* label = new QLabel("inside", &group);
  // Both colours are read before a style sheet is set, as a style sheet can change what the
  // palette answers.
  const QColor enabled = group.palette().color(QPalette::Active, QPalette::WindowText);
  const QColor disabled = group.palette().color(QPalette::Disabled, QPalette::WindowText);
  SetGroupBoxEnabledLook(&group, false);
  EXPECT_TRUE(group.styleSheet().contains(disabled.name()));
  SetGroupBoxEnabledLook(&group, true);
  EXPECT_TRUE(group.styleSheet().contains(enabled.name()));
  // Only the look changes: the group never stops being enabled, so the controls inside stay usable
  // and keep their colour.
  EXPECT_TRUE(group.isEnabled());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), enabled);
}

TEST(SharedWidgetRoutines, ShowMoneyShowsTheAmountOnItsColour) {
  // Only an amount above zero is red; zero and credit are green. A credit loses its minus sign and
  // gains a suffix, so -3 reads £3.00 CR.
  const struct {
    double amount;
    const char16_t* text;
    QColor background;
  } cases[] = {
      {12.5, u"£12.50", QColor(255, 0, 0)},
      {0, u"£0.00", QColor(0, 128, 0)},
      {-3, u"£3.00 CR", QColor(0, 128, 0)},
  };
  QLabel panel;
  for (const auto& c : cases) {
    ShowMoney(&panel, c.amount);
    EXPECT_EQ(panel.text(), QString::fromUtf16(c.text));
    EXPECT_EQ(panel.palette().color(QPalette::Window), c.background) << c.amount;
    // Readable on its background: white, not the window's dark text.
    EXPECT_EQ(panel.palette().color(QPalette::WindowText), QColor(Qt::white)) << c.amount;
    EXPECT_TRUE(panel.autoFillBackground());
  }
}

TEST(SharedWidgetRoutines, ShowErrorAndAbort) {
  testsupport::ScopedUserInteraction ui;
  // An empty message means there is no error: nothing is shown and the caller carries on.
  EXPECT_NO_THROW(ShowErrorAndAbort(""));
  EXPECT_TRUE(ui->messages.empty());

  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  // A widget has the focus only in the active window, so without this the hasFocus check below
  // could not hold.
  QApplication::setActiveWindow(&window);
  // This message lacks its full stop and the next one has it. Both must be shown with exactly one.
  EXPECT_THROW(ShowErrorAndAbort("Enter a surname", edit), EAbort);
  EXPECT_THROW(ShowErrorAndAbort("Enter a surname."), EAbort);
  ASSERT_EQ(ui->messages.size(), 2u);
  EXPECT_EQ(ui->messages[0].text, "Enter a surname.");
  EXPECT_EQ(ui->messages[1].text, "Enter a surname.");
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
  EXPECT_EQ(ui->messages[0].buttons, MessageButtons(MessageButton::Ok));
  EXPECT_TRUE(edit->hasFocus());
}

TEST(SharedWidgetRoutines, ShiftAndCtrlDown) {
  testsupport::ScopedUserInteraction ui;
  ui->modifiers = ModifierKey::Shift;
  EXPECT_FALSE(ShiftAndCtrlDown());
  ui->modifiers = ModifierKey::Shift | ModifierKey::Ctrl;
  EXPECT_TRUE(ShiftAndCtrlDown());
  // Further keys do not matter: Alt held as well still counts.
  ui->modifiers = ModifierKey::Shift | ModifierKey::Ctrl | ModifierKey::Alt;
  EXPECT_TRUE(ShiftAndCtrlDown());
}

namespace {
// A form that closes itself with the given result. The count of living forms shows whether
// ShowFormModal frees what it creates.
class AcceptingForm : public QDialog {
public:
  static int alive;
  explicit AcceptingForm(int result = QDialog::Accepted) {
    ++alive;
    // A zero timer fires only when an event loop runs, so the form closes once it is being shown,
    // not while it is being built.
    QTimer::singleShot(0, this, [this, result] { done(result); });
  }
  ~AcceptingForm() override { --alive; }
};
int AcceptingForm::alive = 0;
}  // namespace

TEST(SharedWidgetRoutines, ShowFormModalAnswersTheResultAndFreesTheForm) {
  EXPECT_EQ(ShowFormModal<AcceptingForm>(), QDialog::Accepted);
  // The argument is passed on to the form's constructor, so the answer here is Rejected.
  EXPECT_EQ(ShowFormModal<AcceptingForm>(QDialog::Rejected), QDialog::Rejected);
  EXPECT_EQ(AcceptingForm::alive, 0);
}

class ChooseFileTest : public testsupport::TempFolders {};

TEST_F(ChooseFileTest, NoMatchingFileAnswersFalseWithoutADialog) {
  touch(path("letter.txt"));
  QString name = "old.doc";
  bool shown = false;
  // The first call opens no dialog, so this same watcher is still waiting and answers the second
  // call. QPointer turns null when the timer deletes itself, which makes the delete at the end
  // harmless; a watcher left over would answer a later test's dialog.
  QPointer<QTimer> watch = onNextModal<QFileDialog>([&](QFileDialog* d) {
    shown = true;
    d->reject();
  });
  EXPECT_FALSE(ChooseFile(name, home(), "Word documents (*.doc)|*.doc", cfOnlyWhenFilesExist, "doc", "Open"));
  EXPECT_EQ(name, "old.doc");
  EXPECT_FALSE(shown);
  // Without the option the dialog shows; cancelling it answers false.
  EXPECT_FALSE(ChooseFile(name, home(), "Word documents (*.doc)|*.doc", 0, "doc", "Open"));
  EXPECT_TRUE(shown);
  EXPECT_EQ(name, "old.doc");
  delete watch.data();  // gone already when it answered the dialog
}

TEST_F(ChooseFileTest, TheDialogShowsTheFolderFilterAndCurrentFile) {
  touch(path("Recall.DOC"));
  touch(path("Other.doc"));
  QString name = "recall.doc";  // found without regard to case
  QString title, directory;
  QStringList filters, preselected;
  onNextModal<QFileDialog>([&](QFileDialog* d) {
    title = d->windowTitle();
    directory = d->directory().absolutePath();
    filters = d->nameFilters();
    preselected = d->selectedFiles();
    d->selectFile("Other.doc");
    // QFileDialog makes accept protected while QDialog has it public. The call is virtual, so the
    // file dialog's own checks still run.
    static_cast<QDialog*>(d)->accept();  // as the Open button does
  });
  ASSERT_TRUE(ChooseFile(name, home(), "Word documents (*.doc)|*.doc", cfAddAnyFileFilter | cfOnlyWhenFilesExist,
                         "doc", "Open Letter"));
  EXPECT_EQ(title, "Open Letter");
  EXPECT_EQ(directory, QDir(home()).absolutePath());
  // The filter string is pairs of caption and pattern split by bars, and the dialog lists the
  // captions. The second entry comes from cfAddAnyFileFilter.
  EXPECT_EQ(filters, QStringList({"Word documents (*.doc)", "Any file (*.*)"}));
  ASSERT_EQ(preselected.size(), 1);
  EXPECT_EQ(QFileInfo(preselected[0]).fileName(), "Recall.DOC");
  EXPECT_EQ(QFileInfo(name).absoluteFilePath(), QDir(home()).absoluteFilePath("Other.doc"));
}

TEST_F(ChooseFileTest, ChooseAndOpenDocumentOpensTheChoice) {
  testsupport::ScopedShellOpen shell;
  touch(path("Letter.doc"));
  QString name;
  onNextModal<QFileDialog>([](QFileDialog* d) {
    d->selectFile("Letter.doc");
    static_cast<QDialog*>(d)->accept();  // as the Open button does
  });
  ASSERT_TRUE(ChooseAndOpenDocument(home(), name, "Open Mail Merge Letter"));
  EXPECT_EQ(shell->opened, QStringList({name}));
  // The fake now reports that opening failed, so the answer is false although a file is chosen.
  shell->result = false;
  onNextModal<QFileDialog>([](QFileDialog* d) {
    d->selectFile("Letter.doc");
    static_cast<QDialog*>(d)->accept();  // as the Open button does
  });
  EXPECT_FALSE(ChooseAndOpenDocument(home(), name, "Open"));
  QDir(home()).remove("Letter.doc");
  // No watcher is armed here: a dialog would have nobody to answer it and the test would hang.
  EXPECT_FALSE(ChooseAndOpenDocument(home(), name, "Open"));  // no document: no dialog
}

TEST_F(ChooseFileTest, TheSaveDialogAsksBeforeReplacingAndAddsTheExtension) {
  QString title, suffix;
  QStringList filters;
  bool confirms = false;
  bool saves = false;
  onNextModal<QFileDialog>([&](QFileDialog* d) {
    title = d->windowTitle();
    filters = d->nameFilters();
    suffix = d->defaultSuffix();
    confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
    saves = d->acceptMode() == QFileDialog::AcceptSave;
    // No such file exists yet, so accepting raises no question about replacing it, which nothing
    // here would answer.
    d->selectFile(QDir(home()).filePath("patients.csv"));
    static_cast<QDialog*>(d)->accept();  // as the Save button does
  });
  QString name;
  ASSERT_TRUE(ChooseSaveFile(nullptr, name, "Comma-separated file (*.csv)|*.csv|Any file (*.*)|*.*", "csv",
                             "Save Patient File", true));
  EXPECT_EQ(title, "Save Patient File");
  EXPECT_EQ(filters, QStringList({"Comma-separated file (*.csv)", "Any file (*.*)"}));
  EXPECT_EQ(suffix, "csv");
  EXPECT_TRUE(confirms);
  EXPECT_TRUE(saves);
  EXPECT_EQ(QFileInfo(name).absoluteFilePath(), QDir(home()).absoluteFilePath("patients.csv"));

  // Cancelled: false, the name as it was.
  onNextModal<QFileDialog>([&](QFileDialog* d) {
    confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
    d->reject();
  });
  // The last argument decides whether the dialog asks before replacing a file: true above, false
  // here.
  EXPECT_FALSE(ChooseSaveFile(nullptr, name, "Text files (*.txt)|*.txt", "txt", "Save", false));
  EXPECT_FALSE(confirms);
  EXPECT_EQ(QFileInfo(name).fileName(), "patients.csv");
}

class PrintRepeatTest : public testsupport::TempFolders {};

TEST_F(PrintRepeatTest, APdfPrinterRepeatsThePrintout) {
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path("out.pdf"));
  printer.setCopyCount(1);
  EXPECT_EQ(PrintRepeatCount(printer), 1);
  EXPECT_TRUE(logLines().isEmpty());

  printer.setCopyCount(3);
  // Whether Qt's PDF engine makes copies itself is its own affair; the expectations below hold
  // only when it does not.
  if (printer.supportsMultipleCopies()) GTEST_SKIP() << "this PDF engine makes its own copies";
  EXPECT_EQ(PrintRepeatCount(printer), 3);
  // Set back to 1 because the caller now repeats the printout: 3 runs of 1 copy. Left at 3, an
  // engine that did honour it would give 9.
  EXPECT_EQ(printer.copyCount(), 1);
  EXPECT_EQ(logLines(), QStringList({"Printer <Unknown printer - index=-1> does not support multiple copies - "
                                     "repeating printout 3 times"}));
}

TEST_F(PrintRepeatTest, PrintersThatMakeTheirOwnCopiesPrintOnce) {
  const QStringList installed = {"Reception", "Surgery 1"};
  struct Case {
    TPrinterCopies printer;
    int repeat;
    int copiesAfter;
    const char* log;  // "" for none
  };
  // In each case repeat times copiesAfter is the number of copies asked for: Surgery 1 prints once
  // with 4 copies, Reception twice with 1. "Gone" is not among the installed printers, so the log
  // has index -1 in place of its name.
  const Case cases[] = {
      {{"Surgery 1", 1, false}, 1, 1, ""},
      {{"Surgery 1", 4, true}, 1, 4, "Printer Surgery 1 supports multiple copies - printing once for 4 copies"},
      {{"Reception", 2, false}, 2, 1,
       "Printer Reception does not support multiple copies - repeating printout 2 times"},
      {{"Gone", 2, true}, 1, 2, "Printer <Unknown printer - index=-1> supports multiple copies - printing once for 2 copies"},
  };
  // Taken by copy, because PrintRepeatCount changes the copies of the printer it is given.
  for (Case c : cases) {
    SCOPED_TRACE(c.log);
    // Each case starts without a log, so the lines read back are its own.
    QFile::remove(AppLogFileName());
    EXPECT_EQ(PrintRepeatCount(c.printer, installed), c.repeat);
    EXPECT_EQ(c.printer.copies, c.copiesAfter);
    EXPECT_EQ(logLines(), *c.log ? QStringList({c.log}) : QStringList());
  }
}

// Three group swatches, then one per visible dentist and hygienist in list order.
TEST(StaffColourImageList, GroupsThenTheVisibleDentistsAndHygienists) {
  // Colours are written with red in the lowest byte, so 0x000000FF is red and 0x00FF0000 blue. Six
  // swatches are 3 groups, 2 visible dentists and 1 hygienist; the hidden dentist and the plain
  // staff member get none. Green comes before blue although its dentist was added later, since
  // dentists go first.
  TStaff staff;
  staff.NewDentist()->Color = 0x000000FF;    // red
  staff.NewDentist()->Visible = false;
  staff.NewHygienist()->Color = 0x00FF0000;  // blue
  staff.NewDentist()->Color = 0x0000FF00;    // green
  staff.NewStaffMember()->Color = 0x00FFFFFF;
  const QList<QPixmap> swatches = CreateStaffColourImageList(staff);
  ASSERT_EQ(swatches.size(), 6);
  for (const QPixmap& swatch : swatches) EXPECT_EQ(swatch.size(), QSize(16, 12));
  // Reads the centre of a 16 by 12 swatch, clear of any border.
  const auto middle = [&](int i) { return QColor(swatches[i].toImage().pixel(8, 6)); };
  EXPECT_EQ(middle(3), QColor(Qt::red));
  EXPECT_EQ(middle(4), QColor(Qt::green));
  EXPECT_EQ(middle(5), QColor(Qt::blue));
}

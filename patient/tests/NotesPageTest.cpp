// The notes page and the note dialog over a real practice data file: the page's HTML
// lines newest first with names and texts escaped, the file Save writes, printing to
// a PDF, the dialog's checks and the time it stamps, and a note added in the patient
// window stored by its OK.

#include "PatientPagesTestSupport.h"

#include "patient/DentalPatientFrm.h"
#include "patient/NoteDetailsFrm.h"
#include "patient/NotesFrm.h"

#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

namespace {

using pagestest::PracticeTest;

// Runs pdftotext with "-" as its output file, so the text comes back on standard output and no
// second file is left behind. A program that cannot start, or has not finished within 60 seconds,
// gives an empty string; the searches of the caller then find nothing and its check that the first
// text is present fails.
QString pdfText(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A file that cannot be opened reads as empty, just like one without content. Compare the result
// with bytes that are not empty, as both callers do, or a missing file would pass.
QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds the notes side to the practice fixture: helpers that store a patient with notes, lay a page
// over a bundle, and load the expected lines. The dialog tests further down derive from it for the
// same helpers.
class NotesPageTest : public PracticeTest {
protected:
  struct Note {
    int32_t staffID;
    TDateTime when;
    const char* text;
  };
  // A stored patient with the notes, in stored order.
  int32_t storePatientWithNotes(std::initializer_list<Note> items) {
    const int32_t id = storePatient(QStringLiteral("Stewart"));
    auto bundle = bundleOf(id);
    // Asked for before the loop, so that an empty list still leaves the patient with a notes
    // container. That state differs from a patient who never had one, and the test of the empty
    // page needs both.
    auto notes = bundle->GetOrCreateNotes();
    for (const Note& item : items) {
      auto note = notes->AddNote();
      note->SetStaffID(item.staffID);
      note->SetDateTime(item.when);
      note->SetNotes(QString::fromUtf8(item.text));
    }
    // The notes live in this bundle alone until it is saved; the tests read them back through a
    // bundle of their own.
    bundle->Save();
    return id;
  }
  // The three notes of the committed page: staff 0, a present member, one who left.
  int32_t storeThreeNotes() {
    // Stored oldest first, so a page that kept the stored order would fail. Between them the texts
    // hold a blank line, a pound sign, the characters HTML must escape, and a letter that
    // Windows-1252 lacks.
    return storePatientWithNotes({
        {0, EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 0, 0), "First visit.\r\n\r\nAll fine, \u00a320 paid"},
        {1, EncodeDate(2024, 3, 8) + EncodeTime(14, 30, 0, 0), "BP < 140 & rising"},
        {DepartedID, EncodeDate(2024, 3, 15) + EncodeTime(10, 0, 0, 0),
         "Referred to Dr \u0141ukasz Nowak & the <Dental> Hospital"},
    });
  }
  // The page gets no parent, so the returned pointer is its owner. It is built first and filled by
  // SetBundle, the order the page tests rely on when they read Lines() straight away.
  std::unique_ptr<TNotesForm> pageOver(const std::shared_ptr<IPatientBundle>& bundle) {
    std::unique_ptr<TNotesForm> page(TPatientTabForm::CreateTabForm<TNotesForm>(nullptr, nullptr));
    page->SetBundle(bundle);
    return page;
  }
  // Checks the opening with EXPECT, because ASSERT can only be used in a function returning void.
  // A missing fixture therefore gives an empty list as well as the failure.
  static QStringList committedPage() {
    QFile file(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("notes-page.html")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Text ending in a line feed splits with an empty last piece: "a\nb\n" gives "a", "b" and "".
    // That piece is no line of the page and is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
};

TEST_F(NotesPageTest, ThePageShowsTheNotesNewestFirstEscapedAndSaveWritesItsLinesInWindows1252) {
  auto page = pageOver(bundleOf(storeThreeNotes()));
  EXPECT_EQ(page->Lines(), committedPage());
  // What the user typed shows as typed, line breaks kept.
  const QString shown = page->HTMLViewer()->toPlainText();
  // The viewer's plain text is the page after its HTML has been read, so an escaped "&lt;" is "<"
  // again here. Had <Dental> gone in unescaped, it would have been taken for a tag and its text
  // lost.
  EXPECT_TRUE(shown.contains(QStringLiteral("BP < 140 & rising"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Nowak & the <Dental> Hospital"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("First visit.\n\nAll fine"))) << shown.toStdString();
  EXPECT_LT(shown.indexOf(QStringLiteral("15-Mar-2024")), shown.indexOf(QStringLiteral("08-Mar-2024")));
  EXPECT_LT(shown.indexOf(QStringLiteral("08-Mar-2024")), shown.indexOf(QStringLiteral("01-Mar-2024")));

  const QString file = path(QStringLiteral("notes.htm"));
  // The answer has to stand ready before the click, since the save request is made and answered
  // while the click is handled.
  dialogs.dialogs->saveAnswer.FileName = file;
  page->SaveButton()->click();
  ASSERT_EQ(dialogs.dialogs->saveRequests.size(), 1);
  const TSaveDialogRequest& request = dialogs.dialogs->saveRequests[0];
  EXPECT_EQ(request.Title, "Save To");
  EXPECT_EQ(request.DefaultExt, "htm");
  EXPECT_EQ(request.Filter, "Internet files (*.htm)|*.htm|Any file (*.*)|*.*");
  EXPECT_TRUE(request.OverwritePrompt);
  EXPECT_FALSE(request.Folder.isEmpty());

  // The page's lines, each ended by CR LF, in Windows-1252: "£" as byte A3, "Ł", which
  // Windows-1252 lacks, as its character reference.
  QByteArray expected;
  // The loop takes each line by value, so replace() changes a copy. The reference must go in
  // before toLatin1(), which has no byte for U+0141; hexadecimal 141 is decimal 321. The pound
  // sign is byte A3 in Latin-1 and Windows-1252 alike.
  for (QString line : committedPage())
    expected += line.replace(QChar(0x141), QStringLiteral("&#321;")).toLatin1() + "\r\n";
  EXPECT_EQ(readFile(file), expected);
  // The literal is split after \xA3 because a hexadecimal escape takes in as many digits as
  // follow, and "20" would be read as part of it.
  EXPECT_TRUE(expected.contains("All fine, \xA3" "20 paid"));
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

TEST_F(NotesPageTest, APatientWithoutNotesShowsAnEmptyPageAndSaveDoesNothing) {
  // Without a container the page has no lines at all; with an empty one it has the opening and
  // closing lines and nothing between. Both look blank to the user.
  for (const bool withContainer : {false, true}) {
    const int32_t id = withContainer ? storePatientWithNotes({}) : storePatient(QStringLiteral("Brown"));
    auto page = pageOver(bundleOf(id));
    if (withContainer) {
      EXPECT_EQ(page->Lines(), (QStringList{"<html>", "</html>"}));
    } else {
      EXPECT_TRUE(page->Lines().isEmpty());
      page->SaveButton()->click();
      // With no lines to write, Save must stop before it asks for a file name.
      EXPECT_TRUE(dialogs.dialogs->saveRequests.isEmpty());
    }
    EXPECT_TRUE(page->HTMLViewer()->toPlainText().trimmed().isEmpty()) << withContainer;
  }
  // A new patient the same.
  auto page = pageOver(bundleOf(0));
  EXPECT_TRUE(page->Lines().isEmpty());
}

// Another desk adds a note while the page shows the notes: once the bundle has taken
// it up, the page told of the notes builds itself afresh; told of another object, it
// stays as it was.
TEST_F(NotesPageTest, ANoteAnotherDeskAddedShowsOnceThePageIsToldOfIt) {
  const int32_t id = storePatientWithNotes({{1, EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 0, 0), "Examined"}});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  // Kept for the comparison below, which must find the page unchanged although its bundle already
  // holds the new note.
  const QStringList before = page->Lines();
  ASSERT_TRUE(before.join(u' ').contains("Examined"));

  // A second bundle over the same patient plays the other desk; its Save puts the change into the
  // file behind the first bundle's back.
  auto other = bundleOf(id);
  auto added = other->GetNotes()->AddNote();
  added->SetStaffID(1);
  added->SetNotes(QStringLiteral("Paid at the desk"));
  other->Save();
  ASSERT_TRUE(bundle->TakeUpStoredChanges());
  // An ID that is not the notes' own. The page must compare the ID it is told and not rebuild on
  // every announcement.
  page->StoredObjectChanged(id + 1000);
  EXPECT_EQ(page->Lines(), before);
  page->StoredObjectChanged(bundle->GetDentalPatient()->GetNotesID());
  EXPECT_TRUE(page->Lines().join(u' ').contains("Paid at the desk"));
  EXPECT_TRUE(page->Lines().join(u' ').contains("Examined"));
}

// Both desks add a note: the window's bundle merges the other desk's into its own
// list, and the page told of the notes shows the three.
TEST_F(NotesPageTest, BothDesksNotesShowOnceThePageIsToldOfTheOthers) {
  const int32_t id = storePatientWithNotes({{1, EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 0, 0), "Examined"}});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  // Added but not saved, and before the stored changes are taken up. The merge has to keep this
  // unsaved note beside the one that arrives from the file.
  auto own = bundle->GetNotes()->AddNote();
  own->SetStaffID(1);
  own->SetNotes(QStringLiteral("Charted at the chair"));

  auto other = bundleOf(id);
  auto added = other->GetNotes()->AddNote();
  added->SetStaffID(1);
  added->SetNotes(QStringLiteral("Paid at the desk"));
  other->Save();
  ASSERT_TRUE(bundle->TakeUpStoredChanges());
  page->StoredObjectChanged(bundle->GetDentalPatient()->GetNotesID());
  const QString shown = page->Lines().join(u' ');
  for (const char* text : {"Examined", "Charted at the chair", "Paid at the desk"})
    EXPECT_TRUE(shown.contains(QString::fromLatin1(text))) << text;
}

TEST_F(NotesPageTest, ASaveThatCannotBeWrittenReportsTheErrorAndLeavesTheOldFileWhole) {
  auto page = pageOver(bundleOf(storeThreeNotes()));
  // A file stands where the chosen folder should be: no one, not even the super-user,
  // can write into it.
  const QString old = path(QStringLiteral("notes.htm"));
  {
    // The braces close the file, so its content is on disk before the page tries to write.
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the old notes\r\n");
  }
  dialogs.dialogs->saveAnswer.FileName = old + QStringLiteral("/notes.htm");
  page->SaveButton()->click();
  ASSERT_EQ(handled.size(), 1);
  EXPECT_TRUE(handled[0].startsWith(QStringLiteral("Could not write file"))) << handled[0].toStdString();
  EXPECT_EQ(readFile(old), "the old notes\r\n");
  // The pattern would also catch a partly written file whose name begins with "notes", so nothing
  // of that kind may stay behind after the failure.
  EXPECT_EQ(QDir(home()).entryList({QStringLiteral("notes*")}, QDir::Files), QStringList{"notes.htm"});
}

TEST_F(NotesPageTest, PrintingWritesTheNotesNewestFirstAsTypedWithTheBusyCursorOnlyWhilePrinting) {
  auto page = pageOver(bundleOf(storeThreeNotes()));
  // The counter runs on through the test, so the checks below count from here: still the same
  // after the cancelled print, one more after the first real one, two more after the one that
  // fails.
  const int busyBefore = ui->busyCalls;
  // Cancelled: nothing printed.
  page->PrintButton()->click();
  EXPECT_EQ(dialogs.dialogs->printCount, 1);
  EXPECT_EQ(ui->busyCalls, busyBefore);

  const QString pdf = path(QStringLiteral("notes.pdf"));
  // Starts at a depth that cannot occur, so the check for 0 also fails if the print callback was
  // never called.
  int busyWhileSetUp = -1;
  // Takes the place of the print dialog: it sets the printer up as the user would and returns true
  // for OK. The busy depth is noted here because the cursor must not be busy while the user is
  // still choosing.
  dialogs.dialogs->print = [&](QPrinter& printer) {
    busyWhileSetUp = ui->busyDepth;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  page->PrintButton()->click();
  EXPECT_EQ(busyWhileSetUp, 0);
  EXPECT_EQ(ui->busyCalls, busyBefore + 1);
  EXPECT_EQ(ui->busyDepth, 0);
  // The layout option pads the text with blanks and line breaks. simplified() turns each run of
  // them into one space, so the phrases below can be found.
  const QString text = pdfText(pdf).simplified();
  const qsizetype third = text.indexOf(QStringLiteral("Nowak & the <Dental> Hospital"));
  const qsizetype second = text.indexOf(QStringLiteral("BP < 140 & rising"));
  const qsizetype first = text.indexOf(QStringLiteral("\u00a320 paid"));
  // Together the three checks also prove that each text was printed: one not found has index -1,
  // which would break either this check or one of the two that follow.
  EXPECT_GE(third, 0) << text.toStdString();
  EXPECT_LT(third, second);
  EXPECT_LT(second, first) << text.toStdString();

  // A printer that cannot write its file: the cursor comes back all the same.
  dialogs.dialogs->print = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path(QStringLiteral("missing/folder/notes.pdf")));
    return true;
  };
  page->PrintButton()->click();
  EXPECT_EQ(ui->busyCalls, busyBefore + 2);
  EXPECT_EQ(ui->busyDepth, 0);
}

class NoteDialogTest : public NotesPageTest {
protected:
  // Finds the row by the staff ID kept in the item's user data, since neither the row nor the name
  // is the ID. When the ID is not listed it returns -1 and leaves the selection as it was.
  static int chooseStaff(TNoteDetailsForm& dialog, int32_t id) {
    for (int row = 0; row < dialog.StaffList()->count(); ++row)
      if (dialog.StaffList()->item(row)->data(Qt::UserRole).toInt() == id) {
        dialog.StaffList()->setCurrentRow(row);
        return row;
      }
    return -1;
  }
};

TEST_F(NoteDialogTest, TheDialogListsVisibleStaffAndShowsTheNote) {
  TNoteDetailsForm dialog;
  EXPECT_EQ(dialog.windowTitle(), "Treatment Note");
  QStringList listed;
  for (int row = 0; row < dialog.StaffList()->count(); ++row) listed << dialog.StaffList()->item(row)->text();
  EXPECT_EQ(listed, (QStringList{"Alice Dent", "Hugh Gene", "Rita Desk"}));
  EXPECT_FALSE(dialog.OKButton()->isEnabled());

  auto note = std::make_shared<TNote>();
  note->SetDateTime(EncodeDate(2024, 3, 8) + EncodeTime(14, 30, 0, 0));
  note->SetStaffID(2);
  note->SetNotes(QStringLiteral("line one\r\nline two"));
  dialog.SetNote(note);
  EXPECT_EQ(dialog.Pages()->tabText(0), "08-Mar-2024 02:30 pm");
  EXPECT_EQ(dialog.StaffList()->currentItem()->text(), "Hugh Gene");
  // The memo holds plain line feeds, while the note keeps CR LF; the next test follows the way
  // back.
  EXPECT_EQ(dialog.NoteMemo()->toPlainText(), "line one\nline two");
  EXPECT_TRUE(dialog.OKButton()->isEnabled());

  // A member who is not listed: none chosen.
  auto departed = std::make_shared<TNote>();
  // Hugh Gene is still selected from the note before, so this also shows that SetNote clears an
  // old choice.
  departed->SetStaffID(3);
  dialog.SetNote(departed);
  EXPECT_TRUE(dialog.StaffList()->selectedItems().isEmpty());
  dialog.SetNote(nullptr);
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
}

TEST_F(NoteDialogTest, OKWithoutAStaffMemberKeepsTheDialogOpenAndOKStampsTheMomentItWasPressed) {
  TDateTime moment = EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0);
  // The clock reads the local variable by reference, so assigning to it later moves the time on.
  // The former clock must be put back before the test ends, or the clock would go on reading a
  // variable that no longer exists.
  const TClock previous = SetClock([&moment] { return moment; });
  const int32_t id = storePatient(QStringLiteral("Stewart"));
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  bool refused = false;
  // Replaces the modal run of the dialog. The page hands over the dialog it has built and acts on
  // the result returned, so both presses of OK can be made here without an event loop.
  page->RunDialog = [&](QDialog& dialog) {
    auto& details = dynamic_cast<TNoteDetailsForm&>(dialog);
    EXPECT_EQ(details.Pages()->tabText(0), "15-Mar-2024 10:30 am");
    details.show();
    // Keyboard focus belongs to the active window, so the accelerators and
    // QApplication::focusWidget() can be tested only once the dialog is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&details, 60000));
    // The captions' accelerators move the focus to their fields.
    QTest::keyClick(&details, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), details.NoteMemo());
    QTest::keyClick(&details, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), details.StaffList());
    // The focus is moved away from the staff list first; finding it there again after the refusal
    // proves that OK moved it.
    details.NoteMemo()->setFocus();
    details.OKButtonClick();
    refused = details.isVisible() && details.result() != QDialog::Accepted;
    EXPECT_EQ(QApplication::focusWidget(), details.StaffList());
    chooseStaff(details, 1);
    details.NoteMemo()->setPlainText(QStringLiteral("BP < 140 & rising\n\nrecheck"));
    moment = EncodeDate(2024, 3, 15) + EncodeTime(11, 45, 0, 0);  // the dentist took a while
    details.OKButtonClick();
    return details.result();
  };
  page->AddButtonClick();
  SetClock(previous);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ui->messageTexts(), QStringList{"Please make a staff selection"});
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);

  auto notes = bundle->GetNotes();
  ASSERT_EQ(notes->NoteCount(), 1);
  // The caption said 10:30, the time the dialog opened, but the note carries 11:45, the time of
  // the accepted press.
  EXPECT_EQ(notes->GetNote(0)->GetDateTime(), EncodeDate(2024, 3, 15) + EncodeTime(11, 45, 0, 0));
  EXPECT_EQ(notes->GetNote(0)->GetStaffID(), 1);
  EXPECT_EQ(notes->GetNote(0)->GetNotes(), "BP < 140 & rising\r\n\r\nrecheck");
  // One note makes three lines: the opening line, the note, the closing line. The note is
  // therefore at index 1.
  ASSERT_EQ(page->Lines().size(), 3);
  EXPECT_TRUE(page->Lines()[1].contains(QStringLiteral("15-Mar-2024 11:45 am")));
}

TEST_F(NoteDialogTest, CancelLeavesNoNoteAndEnterAndEscapeAnswerTheDialog) {
  const int32_t id = storePatient(QStringLiteral("Stewart"));
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  // The cases share one bundle, so the counts add up: Escape leaves 0 notes, Return makes it 1,
  // and the second Escape leaves that 1. The last case has no staff member chosen, so cancelling
  // must not depend on the staff check.
  const struct {
    Qt::Key key;
    bool chooseStaff;
    int notesAfter;
  } cases[] = {{Qt::Key_Escape, true, 0}, {Qt::Key_Return, true, 1}, {Qt::Key_Escape, false, 1}};
  for (const auto& c : cases) {
    page->RunDialog = [&](QDialog& dialog) {
      auto& details = dynamic_cast<TNoteDetailsForm&>(dialog);
      // Queued before exec() starts and run by its event loop, when the dialog is open and can
      // take keys.
      QTimer::singleShot(0, &details, [&] {
        if (c.chooseStaff) chooseStaff(details, 4);
        details.NoteMemo()->setPlainText(QStringLiteral("typed"));
        // In the memo, Return would be a new line and not an answer to the dialog.
        details.OKButton()->setFocus();
        QTest::keyClick(&details, c.key);
        // Reached only when the key did not close the dialog. Ending it here keeps exec() from
        // waiting without end.
        if (details.isVisible()) details.done(7);
      });
      return dialog.exec();
    };
    page->AddButtonClick();
    ASSERT_NE(bundle->GetNotes(), nullptr);
    EXPECT_EQ(bundle->GetNotes()->NoteCount(), c.notesAfter) << c.key;
  }
  EXPECT_EQ(bundle->GetNotes()->GetNote(0)->GetStaffID(), 4);
}

TEST_F(NoteDialogTest, ANoteAddedInThePatientWindowIsStoredByItsOKAndReadBack) {
  // The page has to be registered before the window is created, as the window's pages are looked
  // up by caption below.
  RegisterNotesTab(*tabs);
  ASSERT_EQ(tabs->Count(), 1);
  EXPECT_EQ(tabs->Items(0).Caption, "Notes");
  const int32_t id = storePatientWithNotes({{1, EncodeDate(2023, 1, 2), "Older note"}});
  std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
  form->SetPatientID(id);
  const int result = showAnd(*form, [&] {
    auto* page = dynamic_cast<TNotesForm*>(form->TabFormOf(QStringLiteral("Notes")));
    ASSERT_NE(page, nullptr);
    page->RunDialog = [&](QDialog& dialog) {
      auto& details = dynamic_cast<TNoteDetailsForm&>(dialog);
      chooseStaff(details, 2);
      details.NoteMemo()->setPlainText(QStringLiteral("Scale & polish"));
      details.OKButtonClick();
      return details.result();
    };
    page->AddButton()->click();
    // Two notes between the opening and closing lines. The page shows the new one before the
    // window's OK has stored it.
    EXPECT_EQ(page->Lines().size(), 4);
    form->OKButton()->click();
  });
  EXPECT_EQ(result, TPatientForm::mrOk);
  // A bundle loaded afresh, so what is checked comes from the file and not from the window's
  // memory.
  auto stored = bundleOf(id)->GetNotes();
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->NoteCount(), 2);
  EXPECT_EQ(stored->GetNote(1)->GetNotes(), "Scale & polish");
  EXPECT_EQ(stored->GetNote(1)->GetStaffID(), 2);
  // This test sets no clock of its own, so the stamp is the fixture's time.
  EXPECT_EQ(stored->GetNote(1)->GetDateTime(), EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0));
}

}  // namespace

namespace {

TEST_F(NotesPageTest, TheButtonsAnswerTheirAccelerators) {
  auto page = pageOver(bundleOf(storeThreeNotes()));
  page->show();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 60000));
  // This counter hides the fixture's member of the same name, which is why the lambdas below reach
  // that one through this->.
  int dialogs = 0;
  // Answers Cancel, so the accelerator's effect can be counted without a note being added.
  page->RunDialog = [&](QDialog&) {
    ++dialogs;
    return int(QDialog::Rejected);
  };
  // A mnemonic presses the button as a click does, a moment later.
  QTest::keyClick(page.get(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 60000));
  QTest::keyClick(page.get(), Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return this->dialogs.dialogs->printCount == 1; }, 60000));
  QTest::keyClick(page.get(), Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return this->dialogs.dialogs->saveRequests.size() == 1; }, 60000));
}

}  // namespace

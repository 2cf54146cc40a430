// The fee-scale editor over a real practice data file: the grid, the marks and the
// save prompt, new scales, the properties, export and import, the NHS fee file and
// deleting.
#include "shell/FeeScalesFrm2.h"

#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"
#include "platform/ApplicationException.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "ui/testsupport/ModalBoxUserInteraction.h"
#include "shell/FeeScalePropertiesFrm.h"
#include "shell/NewFeeScaleFrm.h"
#include "shell/tests/PracticeFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Five fee types make a grid of 4 + 5 * 2 = 14 columns. Columns 0 to 3 describe the treatment, and
// type i has its fee in column 4 + 2i and its patient charge in column 5 + 2i, so the last type
// ends at column 13.
const QStringList FiveNames = {"NHS", "Denplan", "BUPA", "Private", "HDP"};

// The stored 2018 scale the NHS file is merged over, with the two denture lines that
// reading a scale from 2005 on adds, so that it reads back as stored.
const QStringList Lines2018 = {"Exam,EX1,Examination,0101,18.00,14.40,30.00,,45.00",
                               "Scale,SP,\"Scale and polish\",1011,22.00,17.60,40.00",
                               "Xray,XR,Radiograph,0301,5.00,4.00",
                               ",2863b,\"Maximum upper denture addition fee\",2863b,41.85,33.48",
                               ",2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48"};

// Splits one line into its unquoted fields. A line that stops early gives a short list, so an
// index is good only up to that line's last field.
QStringList fieldsOf(IFeeScale2& scale, int line) {
  TStringList fields;
  scale.GetLine(line, fields);
  return fields.ToStringList();
}

// Runs the form against a real data file, with the dialogs, message boxes and file choosers
// replaced by the members below. The usual order in a test is to store scales, open the form, act
// and then compare three places: the form's working copy, the manager's scale and the record on
// the server.
class FeeScalesForm : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    // The manager is shared by the whole program and keeps the list it has read, so every test
    // gets a new one and the earlier one is put back afterwards.
    previousManager = FeeScalesManager();
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
    // Catches what menu actions report when they are triggered. A test that calls a form method
    // directly gets the exception itself instead.
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  void TearDown() override {
    // The handler captures this fixture and so has to be replaced before the fixture goes away.
    SetApplicationExceptionHandler(previousHandler);
    FeeScalesManager() = previousManager;
    PracticeFixture::TearDown();
  }

  // Saves a scale to the server without telling the manager. Call it before open(), or give the
  // program a new manager first if its list has already been read. The amounts can be set to
  // differ from the defaults of the scale's date.
  std::shared_ptr<TFeeScale2> store(TDateTime date, const QStringList& lines, double maxCharge = 348,
                                    double priorApproval = 230) {
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(date);
    for (const QString& line : lines) scale->GetFees().Add(line);
    scale->SetMaxPatientCharge(maxCharge);
    scale->SetPriorApproval(priorApproval);
    server->Save(scale, false);
    return scale;
  }

  // Every way out to the user is replaced before the form is handed over. The replacements read
  // dialogAnswer, openFile and saveFile when they are called, so a test may change them after
  // opening the form.
  std::unique_ptr<TFeeScalesForm2> open(const QStringList& names = FiveNames) {
    auto form = std::make_unique<TFeeScalesForm2>(nullptr, names);
    // Without an answer set, a dialog counts as cancelled.
    form->RunDialog = [this](QDialog& dialog) { return dialogAnswer ? dialogAnswer(dialog) : int(QDialog::Rejected); };
    form->ChooseOpenFile = [this](const TFeeScaleFileRequest& request, QString& name) {
      fileRequests << request.Filter;
      name = openFile;
      // An empty name stands for a cancelled file dialog. The filter is recorded before that, so
      // fileRequests shows that the form asked even when nothing was chosen.
      return !name.isEmpty();
    };
    form->ChooseSaveFile = [this](const TFeeScaleFileRequest& request, QString& name) {
      fileRequests << request.Filter;
      name = saveFile;
      return !name.isEmpty();
    };
    return form;
  }

  // Types a text into a cell as the grid's editor would write it.
  // Commits the text to the cell as the grid's editor does; a refusal's box comes once
  // that has returned.
  static bool type(TFeeScalesForm2& form, int row, int column, const QString& text) {
    // The returned flag tells whether the model took the text. A refusal's message is queued and
    // not shown inside setData, so the events have to run before a test looks at the messages.
    const bool taken = form.Lines()->setData(form.Lines()->index(row, column), text, Qt::EditRole);
    QApplication::processEvents();
    return taken;
  }

  // Every file of the practice's data folder, named.
  QByteArray storeBytes() {
    // Puts names and contents of the files into one value, in name order, so that a single
    // comparison proves that the store is unchanged and that no file came or went. A file that
    // can't be opened counts as "?".
    QByteArray all;
    const QDir folder(path("Server"));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
      QFile file(folder.filePath(name));
      all += name.toUtf8() + ':' + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?")) + '\n';
    }
    return all;
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<IFeeScalesManager> previousManager;
  TExceptionHandler previousHandler;
  // Messages from the application's exception handler, in the order they came. Most tests expect
  // it to stay empty.
  QStringList errors;
  // Plays the user in whichever dialog the form runs next and returns its result code.
  std::function<int(QDialog&)> dialogAnswer;
  QString openFile, saveFile;
  QStringList fileRequests;
};

TEST_F(FeeScalesForm, TheGridHasTwoColumnsPerFeeTypeWithTwoLineHeadersAndOneRowMoreThanLines) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  TFeeLinesModel& grid = *form->Lines();
  EXPECT_EQ(grid.columnCount(), 14);
  EXPECT_EQ(grid.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Treatment\nCode");
  EXPECT_EQ(grid.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "NHS\nFee");
  EXPECT_EQ(grid.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "NHS\nPatient");
  EXPECT_EQ(grid.headerData(13, Qt::Horizontal, Qt::DisplayRole).toString(), "HDP\nPatient");
  EXPECT_EQ(grid.rowCount(), 5);
  EXPECT_EQ(grid.data(grid.index(0, 8), Qt::DisplayRole).toString(), "45.00");
  EXPECT_EQ(grid.data(grid.index(0, 13), Qt::DisplayRole).toString(), "");
  EXPECT_EQ(grid.data(grid.index(4, 1), Qt::DisplayRole).toString(), "2864b");
  EXPECT_EQ(form->Grid()->columnWidth(2), 267);
  EXPECT_EQ(form->Grid()->columnWidth(13), 64);
  EXPECT_EQ(form->FeeScalesCombo()->currentText(), "01-Apr-2018");
  EXPECT_TRUE(form->AddButton()->isEnabled());
  EXPECT_TRUE(form->PropertiesItem()->isEnabled());
  EXPECT_FALSE(form->ImportItem()->isVisible());
  EXPECT_FALSE(form->DeleteFeeScaleItem()->isEnabled());  // only one scale

  // Each line is split once however often it is drawn, and again once it changes.
  grid.data(grid.index(1, 0), Qt::DisplayRole);
  // The row was drawn just before, so its line is already split. The 3 * 14 = 42 reads that follow
  // may not split it again, and after an edit the two reads cost one split between them.
  const int before = grid.SplitCount();
  for (int pass = 0; pass < 3; ++pass)
    for (int c = 0; c < 14; ++c) grid.data(grid.index(1, c), Qt::DisplayRole);
  EXPECT_EQ(grid.SplitCount(), before);
  ASSERT_TRUE(type(*form, 1, 0, "Hygiene"));
  grid.data(grid.index(1, 0), Qt::DisplayRole);
  grid.data(grid.index(1, 1), Qt::DisplayRole);
  EXPECT_EQ(grid.SplitCount(), before + 1);
}

TEST_F(FeeScalesForm, TypingOrF2EditsACellAndTabMovesOn) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  form->show();
  // Key presses reach an editor through the focus, which Qt gives to widgets of the active window.
  QApplication::setActiveWindow(form.get());
  QTableView* grid = form->Grid();
  grid->setFocus();
  grid->setCurrentIndex(form->Lines()->index(1, 0));
  QTest::keyClicks(grid, "H");  // the first key opens the editor
  // While a cell is being edited the focus is on a child of the grid, so a focus widget other than
  // the grid means that the editor has opened.
  ASSERT_TRUE(grid->focusWidget() && grid->focusWidget() != grid);
  QTest::keyClicks(grid->focusWidget(), "ygiene");
  QTest::keyClick(grid->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 1)[0], "Hygiene");
  EXPECT_TRUE(form->Modified());
  EXPECT_EQ(grid->currentIndex(), form->Lines()->index(1, 1));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->currentIndex(), form->Lines()->index(2, 1));
  QTest::keyClick(grid, Qt::Key_F2);
  QWidget* editor = grid->focusWidget();
  ASSERT_TRUE(editor && editor != grid);
  EXPECT_EQ(editor->property("text").toString(), "XR");
  // Moves the cursor behind the text and drops any selection, so that the "2" is appended and
  // doesn't replace "XR".
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "2");
  EXPECT_EQ(editor->property("text").toString(), "XR2");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the grid commits Return's edit from its queue
  EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 2)[1], "XR2");
}

TEST_F(FeeScalesForm, WithoutScalesNothingIsShownAndAScaleWithoutLinesHasOneEmptyRowThatTakesTyping) {
  {
    // The inner block destroys this form before a scale is stored. With no scale at all the grid
    // still has one row, but it takes no text.
    auto form = open();
    EXPECT_EQ(form->Lines()->rowCount(), 1);
    EXPECT_FALSE(form->AddButton()->isEnabled());
    EXPECT_FALSE(form->PropertiesItem()->isEnabled());
    EXPECT_FALSE(type(*form, 0, 0, "x"));
  }
  // Dated before 2005 on purpose: from then on reading a scale adds the two denture lines, and it
  // would no longer be empty.
  auto scale = store(EncodeDate(2004, 4, 1), {});
  FeeScalesManager() = std::make_shared<TFeeScalesManager>();  // its list was read empty
  auto form = open();
  ASSERT_EQ(form->Lines()->rowCount(), 1);
  // Typing into the empty row appends its line first.
  ASSERT_TRUE(type(*form, 0, 2, "Check-up"));
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 1);
  EXPECT_EQ(form->WorkingCopy()->GetFees().Get(0), ",,Check-up");
  // The typed line takes the place of the empty row, so the count stays at 1 and doesn't grow to
  // 2.
  EXPECT_EQ(form->Lines()->rowCount(), 1);
  EXPECT_TRUE(form->Modified());
  EXPECT_EQ(scale->FeeCount(), 0);  // only the working copy until saved
  // Deleting the one line leaves the empty row; "Add a row" fills it.
  form->Grid()->setCurrentIndex(form->Lines()->index(0, 0));
  ui->answers = {MessageButton::Yes};
  form->DeleteButtonClick();
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 0);
  EXPECT_EQ(form->Lines()->rowCount(), 1);
  form->AddButtonClick();
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 1);
  EXPECT_EQ(form->Lines()->rowCount(), 1);
  EXPECT_EQ(form->Grid()->currentIndex(), form->Lines()->index(0, 0));
}

TEST_F(FeeScalesForm, CellsWithCommasAndQuotesRoundTripAndOnlyTypingOrDeletingMarks) {
  auto scale = store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  form->AddButtonClick();
  form->InsertButtonClick();
  EXPECT_FALSE(form->Modified());
  // The two buttons add a line each to the five stored ones, yet blank lines alone don't mark the
  // scale as modified.
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 7);
  EXPECT_FALSE(type(*form, 0, 3, "0101"));  // the same text is no change
  EXPECT_FALSE(form->Modified());
  // A comma and quotes are the characters that the line format itself uses, so the text survives
  // only if it is quoted on writing and unquoted on reading.
  const QString text = "Scale, \"deep\" clean";
  ASSERT_TRUE(type(*form, 2, 2, text));
  EXPECT_TRUE(form->Modified());
  EXPECT_EQ(form->Lines()->data(form->Lines()->index(2, 2), Qt::DisplayRole).toString(), text);
  EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 2)[2], text);

  form->SetModified(false);
  form->Grid()->setCurrentIndex(form->Lines()->index(0, 0));
  ui->answers = {MessageButton::No};
  form->DeleteButtonClick();
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 7);
  EXPECT_FALSE(form->Modified());
  ui->answers = {MessageButton::Yes};
  form->DeleteButtonClick();
  EXPECT_EQ(ui->messages.back().text, "Are you sure you want to delete this row?");
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 6);
  EXPECT_EQ(form->Lines()->rowCount(), 6);
  EXPECT_TRUE(form->Modified());
  // The working copy went from 5 to 7 lines and back to 6, while the stored scale still has its 5.
  EXPECT_EQ(scale->FeeCount(), 5);
}

// A fee cell takes an amount or nothing; any other text is refused with the message a
// fee file's check gives, and the line, the grid and the modified mark stay as they were.
TEST_F(FeeScalesForm, AFeeCellThatIsNeitherEmptyNorAnAmountIsRefusedAndNothingIsStored) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  // Blanks around a number are taken and kept as typed, but a blank inside it, a comma or a second
  // point is refused. "1e2" is a number and "1e999" is too large for one. Columns 2 and 3 hold
  // text, so the same "abc-1e9" that fails in column 4 is taken there.
  const struct {
    const char* text;
    int column;  // on line 0 (0101), whose fields go up to column 8
    bool taken;
  } cases[] = {
      {"abc-1e9", 4, false},  {"abc", 5, false},    {"20,50", 4, false},   {"12.5.0", 6, false},
      {"1e999", 4, false},    {"12 50", 4, false},  {"-", 8, false},       {"abc", 13, false},
      {"23.80", 4, true},     {" 7.5 ", 5, true},   {"-1.00", 6, true},    {"0", 13, true},
      {"", 8, true},          {"   ", 4, true},     {"1e2", 4, true},      {"abc-1e9", 2, true},
      {"abc-1e9", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in column " + std::to_string(c.column));
    const QStringList before = fieldsOf(*form->WorkingCopy(), 0);
    // The cases run one after another on the same line and the taken ones stay in it. The mark and
    // the messages are therefore cleared, and the line noted, before each case.
    form->SetModified(false);
    ui->messages.clear();
    EXPECT_EQ(type(*form, 0, c.column, c.text), c.taken);
    const QString shown = form->Lines()->data(form->Lines()->index(0, c.column), Qt::DisplayRole).toString();
    if (c.taken) {
      EXPECT_TRUE(ui->messages.empty());
      EXPECT_EQ(shown, c.text);
      EXPECT_TRUE(form->Modified());
      continue;
    }
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, QStringLiteral("\"%1\" is not an amount").arg(c.text));
    EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 0), before);
    // Column 13 lies beyond the nine fields of the line, so after a refusal there it has to show
    // as empty.
    EXPECT_EQ(shown, c.column < before.size() ? before[c.column] : QString());
    EXPECT_FALSE(form->Modified());
  }

  // Through the grid's editor: the text is refused when the cell is left.
  form->show();
  QApplication::setActiveWindow(form.get());
  QTableView* grid = form->Grid();
  grid->setFocus();
  grid->setCurrentIndex(form->Lines()->index(1, 4));
  const QString fee = fieldsOf(*form->WorkingCopy(), 1)[4];
  form->SetModified(false);
  ui->messages.clear();
  QTest::keyClicks(grid, "a");
  ASSERT_TRUE(grid->focusWidget() && grid->focusWidget() != grid);
  QTest::keyClicks(grid->focusWidget(), "bc-1e9");
  QTest::keyClick(grid->focusWidget(), Qt::Key_Tab);
  // The key has only committed the text at this point. The box may come once the events run,
  // because one opened inside the key press would take the focus from the editor still being
  // worked on.
  EXPECT_TRUE(ui->messages.empty()) << "a box under the key";
  QApplication::processEvents();
  EXPECT_EQ(ui->messageTexts(), QStringList{"\"abc-1e9\" is not an amount"});
  EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 1)[4], fee);
  EXPECT_FALSE(form->Modified());

  // A scale without lines gets no line from a refused text in its empty row.
  auto empty = store(EncodeDate(2004, 4, 1), {});  // before the lines added from 2005
  FeeScalesManager() = std::make_shared<TFeeScalesManager>();
  auto second = open();
  // The newest scale is shown on opening and the entries run by date, so the one without lines is
  // entry 0.
  second->FeeScalesComboChange(0);
  ASSERT_EQ(second->WorkingCopy()->GetID(), empty->GetID());
  ASSERT_EQ(second->WorkingCopy()->FeeCount(), 0);
  // Typing into the empty row would append a line first, so the text must be checked before that
  // step or a blank line would stay behind.
  EXPECT_FALSE(type(*second, 0, 4, "abc"));
  EXPECT_EQ(second->WorkingCopy()->FeeCount(), 0);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// A refused text typed through the grid's editor, its box run as a real one is (taking
// the focus, which closes the editor): one box, after the key that committed the text,
// with nothing of the editor used after the box; the line as it was. Tab and Enter alike.
TEST_F(FeeScalesForm, ARefusalFromTheEditorIsShownOnceAfterTheKey) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  // Takes over from the fixture's scripted messages for this test. Its boxes really open and take
  // the focus, which makes the view close its editor while the refusal is being handled.
  testsupport::ScopedModalBoxUserInteraction boxes;
  form->show();
  QTableView* grid = form->Grid();
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Enter");
    QApplication::setActiveWindow(form.get());
    grid->setFocus();
    grid->setCurrentIndex(form->Lines()->index(1, 4));
    const QString fee = fieldsOf(*form->WorkingCopy(), 1)[4];
    form->SetModified(false);
    boxes->messages.clear();
    QTest::keyClicks(grid, "a");
    ASSERT_TRUE(grid->focusWidget() && grid->focusWidget() != grid);
    QTest::keyClicks(grid->focusWidget(), "bc");
    QTest::keyClick(grid->focusWidget(), key);
    EXPECT_TRUE(boxes->messages.empty()) << "a box under the key";
    // The first pass delivers the queued refusal and runs its box. Whatever that posts gets its
    // turn in the second pass, so a second box would show up in the list compared below.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(boxes->messageTexts(), QStringList{"\"abc\" is not an amount"});
    EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 1)[4], fee);
    EXPECT_FALSE(form->Modified());
    // For a cell being edited indexWidget gives the editor, so null means that it has closed.
    EXPECT_EQ(grid->indexWidget(form->Lines()->index(1, 4)), nullptr) << "the editor still open";
  }
}

TEST_F(FeeScalesForm, TheSavePromptsAnswersWhenChoosingAnotherScaleAndWhenClosing) {
  auto old = store(EncodeDate(2004, 4, 1), {"A,A1,First,0101,1.00"});
  auto latest = store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  ASSERT_EQ(form->ChosenFeeScale(), FeeScalesManager()->GetFeeScale(latest->GetID()));

  // Cancel: the same scale stays shown and its entry chosen.
  ASSERT_TRUE(type(*form, 0, 2, "Exam (new)"));
  ui->answers = {MessageButton::Cancel};
  form->FeeScalesComboChange(0);
  EXPECT_EQ(ui->messages.back().text, "Save changes to fee scale 01-Apr-2018?");
  // The combo has to go back to entry 1, since the newer scale is still the one shown.
  EXPECT_EQ(form->FeeScalesCombo()->currentIndex(), 1);
  EXPECT_TRUE(form->Modified());

  // The entry already shown: it asks, and No keeps the edited copy on show.
  ui->answers = {MessageButton::No};
  // Choosing the entry that is already shown doesn't load it again. Answering No therefore clears
  // the mark but leaves the edited text in the working copy, from where the save further down
  // still stores it.
  form->FeeScalesComboChange(1);
  EXPECT_FALSE(form->Modified());
  EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 0)[2], "Exam (new)");

  // Yes stores the copy's lines and amounts and says when they take effect; the
  // shown scale's look-ups follow its new lines.
  const std::shared_ptr<IFeeScale2> cached = form->ChosenFeeScale();
  // This look-up is made before the save so that its result could be remembered. After a line is
  // inserted at the top the same code has to be found at 3, which shows that saving renews the
  // look-up in the manager's scale.
  EXPECT_EQ(cached->IndexOfCode("XR"), 2);
  form->Grid()->setCurrentIndex(form->Lines()->index(0, 0));
  form->InsertButtonClick();
  ASSERT_TRUE(type(*form, 0, 1, "NEW"));
  ASSERT_TRUE(type(*form, 2, 4, "23.00"));
  form->WorkingCopy()->SetMaxPatientCharge(384);
  ui->answers = {MessageButton::Yes};
  form->FeeScalesComboChange(0);
  // Takes the last two messages, leaving out those of the earlier prompts.
  EXPECT_EQ(ui->messageTexts().mid(ui->messages.size() - 2),
            QStringList({"Save changes to fee scale 01-Apr-2018?",
                         "Changes will not take effect until the next time you start Arvale"}));
  EXPECT_EQ(form->ChosenFeeScale()->GetID(), old->GetID());
  auto stored = std::dynamic_pointer_cast<IFeeScale2>(server->Get(latest->GetID()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(fieldsOf(*stored, 1)[2], "Exam (new)");
  EXPECT_EQ(fieldsOf(*stored, 2)[4], "23.00");
  EXPECT_EQ(cached->IndexOfCode("XR"), 3);
  // The line was typed as "NEW", so the search by code ignores case.
  EXPECT_EQ(cached->IndexOfCode("new"), 0);
  EXPECT_EQ(stored->GetMaxPatientCharge(), 384);
  EXPECT_EQ(stored->GetDate(), EncodeDate(2018, 4, 1));

  // Closing: Cancel keeps the window open (a deleted row still gone), No closes it.
  form->show();
  form->Grid()->setCurrentIndex(form->Lines()->index(0, 0));
  ui->answers = {MessageButton::Yes};
  form->DeleteButtonClick();
  ui->answers = {MessageButton::Cancel};
  form->close();
  EXPECT_TRUE(form->isVisible());
  // The older scale had a single line. The deletion was made in the working copy and survives the
  // cancelled close, while the record checked below still has its line.
  EXPECT_EQ(form->WorkingCopy()->FeeCount(), 0);
  ui->answers = {MessageButton::No};
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(std::dynamic_pointer_cast<IFeeScale2>(server->Get(old->GetID()))->FeeCount(), 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

TEST_F(FeeScalesForm, NewScalesAreStoredAndShownEmptyOrWithAnotherScalesLinesWholeButNotItsAmounts) {
  // The scale to copy from has amounts of its own, which a copy does not take.
  auto latest = store(EncodeDate(2018, 4, 1), Lines2018, 384, 250);
  auto form = open();
  struct Case {
    int basedOn;  // entry index; -1 "None"
    TDateTime date;
    QStringList lines;
    double maxCharge, priorApproval;  // as stored: the defaults of the new scale's date
  };
  // The amounts come from the date given to the new scale and not from the scale copied: the
  // source has 384 and 250, yet the copies get 348 and 230 or, for the earliest date, 340 and 215.
  // A scale based on nothing starts with one empty line.
  const Case cases[] = {
      {-1, EncodeDate(2003, 1, 1), {""}, 348, 230},
      // Every line whole, fees of every type included.
      {0, EncodeDate(2004, 4, 1), Lines2018, 348, 230},
      {0, EncodeDate(1998, 4, 1), Lines2018, 340, 215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basedOn);
    QString offered;
    // Plays the user in the new-scale dialog. It checks the date and the choice offered at the
    // start, then sets the case's date and, unless basedOn is -1, the scale to copy.
    dialogAnswer = [&](QDialog& dialog) {
      auto& newForm = dynamic_cast<TNewFeeScaleForm&>(dialog);
      EXPECT_EQ(newForm.GetDate(), EncodeDate(1999, 2, 21));
      // "None" is the last entry, so the scales keep the same indexes as in the form's list and
      // index 0 stays the scale stored first, however many are added.
      offered = newForm.BasedOnCombo()->itemText(newForm.BasedOnCombo()->count() - 1);
      EXPECT_EQ(newForm.BasedOnCombo()->currentText(), "None");
      newForm.SetDate(c.date);
      if (c.basedOn >= 0) newForm.BasedOnCombo()->setCurrentIndex(c.basedOn);
      return int(QDialog::Accepted);
    };
    const int entries = form->Entries()->Count();
    form->NewItemClick();
    EXPECT_EQ(offered, "None");
    ASSERT_EQ(form->Entries()->Count(), entries + 1);
    const std::shared_ptr<IFeeScale2> made = form->ChosenFeeScale();
    ASSERT_TRUE(made);
    EXPECT_EQ(form->FeeScalesCombo()->currentIndex(), entries);
    EXPECT_GT(made->GetID(), 0);
    auto stored = std::dynamic_pointer_cast<IFeeScale2>(server->Get(made->GetID()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetDate(), c.date);
    EXPECT_EQ(stored->GetFees().ToStringList(), c.lines);
    EXPECT_EQ(stored->GetMaxPatientCharge(), c.maxCharge);
    EXPECT_EQ(stored->GetPriorApproval(), c.priorApproval);
    EXPECT_EQ(form->Lines()->rowCount(), c.lines.size());
  }
  EXPECT_TRUE(form->DeleteFeeScaleItem()->isEnabled());
  // The scale copied from is stored as it was.
  auto base = std::dynamic_pointer_cast<IFeeScale2>(server->Get(latest->GetID()));
  ASSERT_TRUE(base);
  EXPECT_EQ(base->GetFees().ToStringList(), Lines2018);
  EXPECT_EQ(base->GetMaxPatientCharge(), 384);
  EXPECT_EQ(base->GetPriorApproval(), 250);
  // Cancel makes nothing.
  dialogAnswer = {};
  // The answer was cleared first, so the dialog counts as cancelled. The last one also referred to
  // variables of the loop, which are gone by now.
  form->NewItemClick();
  EXPECT_EQ(form->Entries()->Count(), 4);
}

TEST_F(FeeScalesForm, PropertiesTakeTwoNumbersIntoTheWorkingCopy) {
  auto scale = store(EncodeDate(2018, 4, 1), Lines2018, 348, 230);
  auto form = open();
  dialogAnswer = [](QDialog& dialog) {
    auto& properties = dynamic_cast<TFeeScalePropertiesForm&>(dialog);
    EXPECT_EQ(properties.MaxChargeEdit()->text(), "348.00");
    EXPECT_EQ(properties.PriorApprovalEdit()->text(), "230.00");
    EXPECT_FALSE(properties.OKButton()->isEnabled());
    for (const char* bad : {"abc", "", "  ", "12,5"}) {
      properties.MaxChargeEdit()->setText(bad);
      // setText doesn't emit textEdited, which Qt sends for typing alone, so the test sends it to
      // make the dialog check the text.
      emit properties.MaxChargeEdit()->textEdited(bad);
      EXPECT_FALSE(properties.OKButton()->isEnabled()) << bad;
    }
    properties.MaxChargeEdit()->setText(" 384.50 ");
    emit properties.MaxChargeEdit()->textEdited(" 384.50 ");
    EXPECT_TRUE(properties.OKButton()->isEnabled());
    properties.OKButton()->click();
    return properties.result();
  };
  form->PropertiesItemClick();
  EXPECT_EQ(form->WorkingCopy()->GetMaxPatientCharge(), 384.5);
  EXPECT_EQ(form->WorkingCopy()->GetPriorApproval(), 230);
  // The dialog's numbers go into the working copy; the stored scale keeps 348 until the changes
  // are saved.
  EXPECT_EQ(scale->GetMaxPatientCharge(), 348);
  EXPECT_TRUE(form->Modified());

  // A dialog without a scale shows empty fields and may not enable OK even for valid numbers, as
  // there is nothing to write them to.
  TFeeScalePropertiesForm none;
  none.SetFeeScale(nullptr);
  EXPECT_EQ(none.MaxChargeEdit()->text(), "");
  none.MaxChargeEdit()->setText("1");
  emit none.MaxChargeEdit()->textEdited("1");
  none.PriorApprovalEdit()->setText("1");
  EXPECT_FALSE(none.OKButton()->isEnabled());
}

TEST_F(FeeScalesForm, TheKeyedScrambleMatchesTheVectorWorkedByHand) {
  QByteArray text = "01/";
  // Works in place, so text holds the scrambled bytes afterwards. The expected value is built with
  // its length of 3 because it is compared as raw bytes.
  ScrambleText(text, TFeeScalesForm2::NHSFileKey);
  EXPECT_EQ(text, QByteArray("\x76\x41\xBE", 3));
}

TEST_F(FeeScalesForm, AnNHSFileMergesIntoACopyOfTheScaleInForceStoredAsANewRecord) {
  auto old = store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  const std::shared_ptr<IFeeScale2> cached = FeeScalesManager()->GetFeeScale(old->GetID());
  // A copy of the lines, because cached is a live object and comparing it with itself later would
  // prove nothing.
  const QStringList cachedLines = cached->GetFees().ToStringList();
  openFile = testsupport::fixturePath("shell", "feescale-2019.nhf");
  // One answer is enough: the merge question is the one message here that needs a decision, and
  // the others just inform.
  ui->answers = {MessageButton::Yes};
  form->LoadNHSItemClick();
  ASSERT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_EQ(fileRequests, QStringList({"New NHS fee scale files (*.nhf)|*.nhf|Any file (*.*)|*.*"}));
  ASSERT_GE(ui->messages.size(), 3u);
  EXPECT_EQ(ui->messages[0].text, "Merge data from existing fee scale dated 01/04/2018");
  EXPECT_EQ(ui->messages[0].buttons, MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
  // The line of five fields is skipped and named by its line in the file.
  EXPECT_TRUE(ui->messages[1].text.endsWith(": 6")) << ui->messages[1].text.toStdString();
  EXPECT_EQ(ui->messages.back().text, "Changes will not take effect until the next time you start Arvale");

  const std::shared_ptr<IFeeScale2> merged = form->ChosenFeeScale();
  ASSERT_TRUE(merged);
  EXPECT_NE(merged->GetID(), old->GetID());
  EXPECT_EQ(form->Entries()->Count(), 2);
  auto stored = std::dynamic_pointer_cast<IFeeScale2>(server->Get(merged->GetID()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetDate(), EncodeDate(2019, 4, 1));
  // The merge goes by the code in the fourth field. 0101 and 1011 get new amounts in fields 4 and
  // 5 and keep their other fees, the lines without new amounts stay whole, and 0201, which the old
  // scale doesn't have, is appended with its first three fields empty.
  EXPECT_EQ(stored->GetFees().ToStringList(),
            QStringList({"Exam,EX1,Examination,0101,20.00,16.00,30.00,,45.00",
                         "Scale,SP,\"Scale and polish\",1011,25.00,20.00,40.00", "Xray,XR,Radiograph,0301,5.00,4.00",
                         Lines2018[3], Lines2018[4], ",,,0201,35.50,28.40"}));

  // The 2018 scale is as it was, stored and in the manager, which still finds it.
  auto stored2018 = std::dynamic_pointer_cast<IFeeScale2>(server->Get(old->GetID()));
  ASSERT_TRUE(stored2018);
  EXPECT_EQ(stored2018->GetFees().ToStringList(), Lines2018);
  EXPECT_EQ(stored2018->GetDate(), EncodeDate(2018, 4, 1));
  EXPECT_EQ(cached->GetID(), old->GetID());
  EXPECT_EQ(cached->GetDate(), EncodeDate(2018, 4, 1));
  EXPECT_EQ(cached->GetFees().ToStringList(), cachedLines);
  // The manager goes on serving the old scale and doesn't list the new one, in keeping with the
  // message that changes wait for the next start.
  EXPECT_EQ(FeeScalesManager()->FeeScaleAtDate(EncodeDate(2018, 12, 1)), cached);
  EXPECT_EQ(FeeScalesManager()->GetIDs(), std::vector<int32_t>({old->GetID()}));
}

TEST_F(FeeScalesForm, ABadFeeFileIsRefusedWithTheStoreTheManagerAndTheListUnchanged) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  const QString dateError = "Invalid fee scale file - first line should be the fee scale date";
  const QByteArray fee = "Exam,EX1,Examination,0101,20.00,16.00\r\n";
  QByteArray nhf;
  {
    QFile file(testsupport::fixturePath("shell", "feescale-2019.nhf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    nhf = file.readAll();
  }
  QByteArray wrongKey = nhf;
  // Scrambling a second time with the same key gives the plain text back, so the next call makes a
  // file that is sound except for its key.
  ScrambleText(wrongKey, TFeeScalesForm2::NHSFileKey);  // plain again
  ScrambleText(wrongKey, "AnotherKey");
  struct Case {
    const char* name;
    bool nhs;  // loaded as an NHS file (scrambled)
    QByteArray bytes;
    QString error;  // what the message starts with
  };
  const Case cases[] = {
      {"empty", false, "", dateError},
      {"empty date", false, ",348.00,230.00\r\n\r\n\r\n" + fee, dateError},
      {"no date", false, "April 2019\r\n\r\n\r\n" + fee, dateError},
      {"two lines", false, "01/04/2019\r\n\r\n", "List index out of bounds"},
      {"amount not a number", false, "01/04/2019\r\n\r\n\r\n" + fee + "Scale,SP,Scale,1011,abc,20.00\r\n",
       "Invalid fee scale file - line 5: \"abc\" is not an amount"},
      {"decimal comma", false, "01/04/2019\r\n\r\n\r\nExam,EX1,Examination,0101,\"20,50\",16.00\r\n",
       "Invalid fee scale file - line 4: \"20,50\" is not an amount"},
      {"wrong key", true, wrongKey, dateError},
      {"plain file as NHS file", true, "01/04/2019\r\n\r\n\r\n" + fee, dateError},
      {"binary", false, QByteArray("\x00\x01\xff\xfe TPF0", 10), dateError},
  };
  auto form = open();
  const std::shared_ptr<IFeeScale2> shown = form->ChosenFeeScale();
  // Taken after the form is open, so that anything opening it may write isn't counted as a change
  // made by the import.
  const QByteArray before = storeBytes();
  ASSERT_FALSE(before.isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openFile = path(c.nhs ? "bad.nhf" : "bad.csv");
    {
      QFile file(openFile);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.bytes);
    }
    errors.clear();
    ui->messages.clear();
    ui->answers = {MessageButton::Yes};
    // Triggered as menu actions, so the refusal goes to the exception handler and lands in errors.
    if (c.nhs)
      form->LoadNHSItem()->trigger();
    else
      form->ImportItem()->trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(c.error)) << errors[0].toStdString();
    // No message at all means that the file was refused before the merge question; the Yes
    // prepared above was not used.
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(storeBytes(), before);
    EXPECT_EQ(form->Entries()->Count(), 1);
    EXPECT_EQ(form->ChosenFeeScale(), shown);
    EXPECT_EQ(FeeScalesManager()->Count(), 1);
    EXPECT_EQ(shown->GetFees().ToStringList(), Lines2018);
  }

  // A huge file is refused before it is read.
  openFile = path("huge.csv");
  {
    QFile file(openFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is one byte over the limit and is made by resizing, without writing its contents.
    ASSERT_TRUE(file.resize(TFeeScalesForm2::MaxFileSize + 1));
  }
  errors.clear();
  form->ImportItem()->trigger();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].endsWith("is too large to be a fee scale file")) << errors[0].toStdString();
  EXPECT_EQ(storeBytes(), before);

  // Cancel at the merge question makes nothing either.
  openFile = testsupport::fixturePath("shell", "feescale-2019.nhf");
  ui->answers = {MessageButton::Cancel};
  form->LoadNHSItemClick();
  EXPECT_EQ(storeBytes(), before);
  EXPECT_EQ(form->Entries()->Count(), 1);
}

TEST_F(FeeScalesForm, AFailedSaveLeavesTheStoreTheManagerTheListAndTheShownScaleAsTheyWere) {
  FaultInjectionEnv env;
  // Both references have to go before the data file is opened again, so that the first server lets
  // go of it. The new one does its file work through env, which can make a chosen write fail.
  SetDataServer(nullptr);
  server.reset();
  TTarvisServerOptions options;
  options.FileLayer = &env;
  server = TTarvisServer::Create(path("Server/Arvale.str"), options);
  SetDataServer(server);
  {
    // The inner block destroys the form and the scales before the server they came from is closed.
    auto old = store(EncodeDate(2018, 4, 1), Lines2018);
    auto form = open();
    const std::shared_ptr<IFeeScale2> shown = form->ChosenFeeScale();
    const QByteArray before = storeBytes();

    openFile = testsupport::fixturePath("shell", "feescale-2019.nhf");
    ui->answers = {MessageButton::Yes};
    // Set after the scale has been stored and the bytes noted, so the first write to fail is the
    // one that the import makes.
    env.failWriteAt(1);
    form->LoadNHSItem()->trigger();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(storeBytes(), before);
    EXPECT_EQ(form->Entries()->Count(), 1);
    EXPECT_EQ(form->ChosenFeeScale(), shown);
    EXPECT_EQ(FeeScalesManager()->GetIDs(), std::vector<int32_t>({old->GetID()}));
    EXPECT_EQ(shown->GetFees().ToStringList(), Lines2018);

    // Saving edits: the shown scale keeps its stored lines and amounts, the edits stay.
    env.clearFaults();
    ASSERT_TRUE(type(*form, 0, 4, "99.00"));
    form->WorkingCopy()->SetPriorApproval(1);
    env.failWriteAt(1);
    // Called directly, so the exception comes to the test. The edits must survive in the working
    // copy and stay marked, so that the user can try again, while the manager's scale may not take
    // them before the write has succeeded.
    EXPECT_ANY_THROW(form->SaveChanges());
    EXPECT_EQ(shown->GetFees().ToStringList(), Lines2018);
    EXPECT_EQ(shown->GetPriorApproval(), 230);
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(fieldsOf(*form->WorkingCopy(), 0)[4], "99.00");
    EXPECT_EQ(storeBytes(), before);
  }
  // The server works through env, a local of this test, so it must be closed here before env is
  // destroyed on return.
  SetDataServer(nullptr);
  server.reset();
}

TEST_F(FeeScalesForm, AnExportedScaleImportsBackWithTheSameDateAndLines) {
  store(EncodeDate(2018, 4, 1), Lines2018);
  auto form = open();
  ASSERT_TRUE(type(*form, 2, 2, "Radiograph, \"bitewing\""));  // unsaved: exported all the same
  // This line has six fields. Writing to column 13 has to fill the gap with empty ones, and the
  // import must bring the amount back to the same column.
  ASSERT_TRUE(type(*form, 2, 13, "7.50"));
  // Noted before the later edit, as the imported scale is to match what was exported and not what
  // the form held afterwards.
  const QStringList lines = form->WorkingCopy()->GetFees().ToStringList();
  saveFile = path("export.csv");
  form->ExportItemClick();
  EXPECT_EQ(fileRequests.back(), "Fee scale files (*.csv)|*.csv|Any file (*.*)|*.*");
  QFile file(saveFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The heading is the date and two lines that are empty here, followed by the fee lines, all
  // ended by a carriage return and a line feed.
  EXPECT_TRUE(file.readAll().startsWith("01/04/2018\r\n\r\n\r\nExam,EX1,"));

  // Not merged: a new scale of the same date and lines.
  ASSERT_TRUE(type(*form, 0, 0, "changed"));
  ui->answers = {MessageButton::No, MessageButton::No};  // no merge; drop the edit
  openFile = saveFile;
  form->ImportItemClick();
  ASSERT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  ASSERT_EQ(form->Entries()->Count(), 2);
  const std::shared_ptr<IFeeScale2> imported = form->ChosenFeeScale();
  EXPECT_EQ(imported->GetDate(), EncodeDate(2018, 4, 1));
  EXPECT_EQ(imported->GetFees().ToStringList(), lines);
  EXPECT_EQ(fieldsOf(*imported, 2)[2], "Radiograph, \"bitewing\"");
}

TEST_F(FeeScalesForm, AnUndatedScaleIsRefusedBeforeAFileIsAskedForAndNothingIsWritten) {
  store(0, {"A,A1,First,0101,1.00"});
  auto form = open();
  ASSERT_TRUE(form->WorkingCopy());
  ASSERT_EQ(form->WorkingCopy()->GetDate(), 0);
  saveFile = path("undated.csv");
  form->ExportItem()->trigger();
  EXPECT_EQ(errors, QStringList{"A fee scale without a date cannot be written to a fee scale file"});
  // The file chooser records every request, so an empty list shows that the refusal came before
  // the user was asked for a name.
  EXPECT_TRUE(fileRequests.isEmpty());
  // The pattern also matches a partly written file that has the chosen name with something added
  // to it.
  EXPECT_EQ(QDir(home()).entryList({"undated*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(FeeScalesForm, DeletingAScaleAsksRemovesTheRecordAndShowsTheNextEntry) {
  auto a = store(EncodeDate(2004, 4, 1), {"A"});
  auto b = store(EncodeDate(2018, 4, 1), {"B"});
  auto c = store(EncodeDate(2019, 4, 1), {"C"});
  auto form = open();
  // Only the latest is loaded until another entry is drawn or chosen.
  EXPECT_FALSE(form->Entries()->IsLoaded(0));
  EXPECT_FALSE(form->Entries()->IsLoaded(1));
  EXPECT_TRUE(form->Entries()->IsLoaded(2));
  // Asking for an entry's text loads that entry, because its date is needed for the text. Entry 1
  // has not been asked for and stays unloaded.
  EXPECT_EQ(form->FeeScalesCombo()->itemText(0), "01-Apr-2004");
  EXPECT_TRUE(form->Entries()->IsLoaded(0));
  EXPECT_FALSE(form->Entries()->IsLoaded(1));
  form->FeeScalesComboChange(1);
  ASSERT_EQ(form->ChosenFeeScale()->GetID(), b->GetID());
  // Leaves an unsaved edit behind, so the deletion has to clear the modified mark together with
  // the record it belonged to.
  ASSERT_TRUE(type(*form, 0, 1, "B1"));
  ui->answers = {MessageButton::No};
  form->DeleteFeeScaleItemClick();
  EXPECT_EQ(ui->messages.back().text, "Are you sure you want to delete fee scale 01-Apr-2018?");
  EXPECT_EQ(form->Entries()->Count(), 3);
  ui->answers = {MessageButton::Yes};
  form->DeleteFeeScaleItemClick();
  ASSERT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_EQ(ui->messages.back().text, "Changes will not take effect until the next time you start Arvale");
  EXPECT_EQ(form->Entries()->Count(), 2);
  EXPECT_EQ(form->ChosenFeeScale()->GetID(), c->GetID());
  // The newest scale was entry 2 and moves up to 1 when the middle one is removed.
  EXPECT_EQ(form->FeeScalesCombo()->currentIndex(), 1);
  EXPECT_FALSE(form->Modified());
  EXPECT_THROW(server->Get(b->GetID()), std::exception);
  EXPECT_EQ(FeeScalesManager()->GetIDs(), std::vector<int32_t>({a->GetID(), c->GetID()}));
  // The last entry: the one before takes its place; with one left, no more deleting.
  form->DeleteFeeScaleItemClick();
  EXPECT_EQ(form->ChosenFeeScale()->GetID(), a->GetID());
  EXPECT_FALSE(form->DeleteFeeScaleItem()->isEnabled());
  // The direct call goes past the disabled menu item, so the method itself has to refuse to delete
  // the last scale.
  form->DeleteFeeScaleItemClick();
  EXPECT_EQ(form->Entries()->Count(), 1);
}

}  // namespace

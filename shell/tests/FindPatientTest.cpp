// The find-patient window over a real data file, driven without showing it.

#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "shell/FindPatient.h"
#include "shell/tests/PracticeFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Drives the find-patient window against patients stored through the fixture and checks its
// search, its row list, its selection and how it closes. Each test builds its own form, types into
// its boxes with setText or simulated keys, and reads the outcome back from the row model, the
// selected patient ID and the dialog result. GoogleTest runs SetUp before each test, so a test may
// rename or delete patients without disturbing the next. Tests about focus, painting or reopening
// do show the window, and wait for it before checking.
class FindPatientTest : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    // The first argument is the number typed to find a patient and shown in the first column. The
    // surnames are chosen to overlap: "Sm" matches four patients, "Smi" three, and Jones stays
    // outside both.
    john = addPatient(123, "John", "Smith", EncodeDate(1970, 3, 5), 2);
    jane = addPatient(124, "Jane", "Smithson", 0, 3);
    anna = addPatient(125, "Anna", "Smith");
    jill = addPatient(126, "Jill", "Smyth");
    bob = addPatient(127, "Bob", "Jones");
  }

  // The rows' texts as the list would show them, one line per row.
  static QStringList rowTexts(const TFindPatientForm& form) {
    // Reads every cell of every row, so calling this makes the model load all its rows; a test
    // that counts loaded rows must not use it.
    QStringList lines;
    const auto& rows = form.Rows();
    for (int r = 0; r < rows.rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < rows.columnCount(); ++c) cells << rows.index(r, c).data().toString();
      lines << cells.join('|');
    }
    return lines;
  }
  // Surnames of the rows, sorted.
  static QStringList surnames(const TFindPatientForm& form) {
    // Each entry is forename, space, surname, so sorting goes by forename first: "Anna Smith"
    // comes before "Jane Smithson". Sorting keeps the comparison independent of the list's own
    // order.
    QStringList names;
    const auto& rows = form.Rows();
    for (int r = 0; r < rows.rowCount(); ++r)
      names << rows.index(r, TFindPatientRows::ColForename).data().toString() + ' ' +
                   rows.index(r, TFindPatientRows::ColSurname).data().toString();
    names.sort();
    return names;
  }

  // What addPatient returned: the IDs that the server's Get and Delete take and SelectedPatientID
  // reports.
  int32_t john = 0, jane = 0, anna = 0, jill = 0, bob = 0;
};

TEST_F(FindPatientTest, SearchesByNumberOrBySurnameAsTheBoxesChange) {
  struct Case {
    QString initial;
    QString find;
    QStringList expected;
  };
  // Blanks around a number and a leading plus are accepted. A surname matches by its beginning,
  // and the initial only narrows a surname search: "J" with "Smi" drops Anna, while "J" with no
  // surname finds nobody.
  const Case cases[] = {
      {"", " 123 ", {"John Smith"}},
      {"", "+124", {"Jane Smithson"}},
      {"", "Smi", {"Anna Smith", "Jane Smithson", "John Smith"}},
      {"J", "Smi", {"Jane Smithson", "John Smith"}},
      {"J", "Sm", {"Jane Smithson", "Jill Smyth", "John Smith"}},
      {"", "", {}},
      {"", "   ", {}},
      {"J", "", {}},
      {"", "-123", {}},
      {"", "999", {}},
      {"", "2147483648", {}},  // past the integer range: a surname, which nobody has
      {"", "Brown", {}},
      {"", QString::fromUtf8("\xe5\xbc\xa0\xe4\xbc\x9f"), {}},  // no Windows-1252 form
  };
  // One form serves all the cases, so each search also has to replace the rows and selection left
  // by the one before.
  TFindPatientForm form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.find.toStdString());
    SCOPED_TRACE(c.initial.toStdString());
    form.InitialEdit()->setText(c.initial);
    form.FindEdit()->setText(c.find);
    EXPECT_EQ(surnames(form), c.expected);
    EXPECT_EQ(form.OKButton()->isEnabled(), !c.expected.isEmpty());
    // An ID of 0 means that no row is selected, so it must go together with an empty list and a
    // disabled OK button.
    EXPECT_EQ(form.SelectedPatientID() != 0, !c.expected.isEmpty());
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(form.SelectedPatientID(), form.Rows().IDAt(0));
    }
  }
}

TEST_F(FindPatientTest, RowsShowCodeNamesDateOfBirthAndDentist) {
  TFindPatientForm form;
  form.FindEdit()->setText("Smith");
  const QStringList rows = rowTexts(form);
  EXPECT_TRUE(rows.contains("123|John|Smith|05-Mar-1970|2")) << rows.join('\n').toStdString();
  EXPECT_TRUE(rows.contains("124|Jane|Smithson||3")) << rows.join('\n').toStdString();
  const auto& model = form.Rows();
  EXPECT_EQ(model.headerData(TFindPatientRows::ColDOB, Qt::Horizontal, Qt::DisplayRole).toString(), "DOB");
  EXPECT_EQ(model.index(0, TFindPatientRows::ColDentist).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(form.windowTitle(), "Find Patient");
}

TEST_F(FindPatientTest, RowsAreReadOnlyWhenAskedForAndKept) {
  // Pads the counter to three digits, giving Smith000 to Smith199. With John Smith, Jane Smithson
  // and Anna Smith that makes 203 matches; Smyth is not one.
  for (int i = 0; i < 200; ++i) addPatient(1000 + i, "Sam", QStringLiteral("Smith%1").arg(i, 3, 10, QChar('0')));
  TFindPatientForm form;
  form.FindEdit()->setText("Smith");
  EXPECT_EQ(form.Rows().rowCount(), 203);
  // At most the selected first row, which the list measures.
  const int first = form.Rows().LoadedRowCount();
  EXPECT_LE(first, 1);
  // Two cells of the same row: the patient is loaded for the first and reused for the second, so
  // the count rises by one, not two.
  form.Rows().index(5, 2).data();
  form.Rows().index(5, 1).data();
  EXPECT_EQ(form.Rows().LoadedRowCount(), first + 1);
  // Shown, the list asks for the rows on screen only.
  form.resize(500, 300);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  // Laid out and painted: every row down to the last one on screen has been asked for
  // (the deadline bounds a hang only).
  QTreeView* list = form.ListView();
  // Gives the row under the viewport's bottom edge, or -1 while no row is laid out there.
  const auto lastOnScreen = [&] { return list->indexAt(QPoint(1, list->viewport()->height() - 1)).row(); };
  // Rows count from 0, so with row 12 at the bottom at least 13 must be loaded; hence greater
  // than, not equal.
  QTest::qWaitFor([&] { return lastOnScreen() > 0 && form.Rows().LoadedRowCount() > lastOnScreen(); }, 60000);
  ASSERT_GT(lastOnScreen(), 0);
  const int loaded = form.Rows().LoadedRowCount();
  EXPECT_GT(loaded, lastOnScreen());
  // Far below the 203 rows found, so loading the whole list would fail here.
  EXPECT_LT(loaded, 60);
  form.hide();
}

TEST_F(FindPatientTest, ARowWhosePatientWasDeletedShowsItsIDAndIsLoggedOnce) {
  TFindPatientForm form;
  form.FindEdit()->setText("Sm");
  ASSERT_EQ(form.Rows().rowCount(), 4);
  // Taken from the list instead of a named patient, so the test doesn't depend on how the rows are
  // sorted.
  const int32_t gone = form.Rows().IDAt(3);
  server->Delete(gone);
  const QString logFile = AppLogFileName();
  // Clears earlier entries, so the count below covers only this row's messages.
  QFile::remove(logFile);
  // Each round reads all five cells of the deleted patient's row, fifteen reads in total, yet one
  // message may be logged. Five columns with only the first filled give the ID and four
  // separators.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rowTexts(form).value(3), QString::number(gone) + "||||");
  QFile log(logFile);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("cannot be shown")), 1);
}

TEST_F(FindPatientTest, ArrowKeysInEitherBoxMoveTheSelectionWithinTheList) {
  TFindPatientForm form;
  form.FindEdit()->setText("Smi");
  ASSERT_EQ(form.Rows().rowCount(), 3);
  // With nothing selected, value(0) yields an invalid index, whose row is -1.
  const auto row = [&] { return form.ListView()->selectionModel()->selectedRows().value(0).row(); };
  struct Step {
    QLineEdit* box;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expectedRow;
  };
  // The steps build on each other: the selection goes 0, 0, 1, 2, 2, 2, 2, 1, so inserting or
  // reordering one changes the rows expected after it.
  const Step steps[] = {
      {form.FindEdit(), Qt::Key_Up, Qt::NoModifier, 0},       // kept at the top
      {form.FindEdit(), Qt::Key_Down, Qt::NoModifier, 1},
      {form.InitialEdit(), Qt::Key_Down, Qt::NoModifier, 2},
      {form.FindEdit(), Qt::Key_Down, Qt::NoModifier, 2},     // kept at the bottom
      {form.FindEdit(), Qt::Key_Up, Qt::ShiftModifier, 2},    // with Shift: the box's own
      {form.FindEdit(), Qt::Key_Up, Qt::ControlModifier, 2},
      {form.FindEdit(), Qt::Key_Up, Qt::KeypadModifier, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expectedRow);
    QTest::keyClick(s.box, s.key, s.modifiers);
    EXPECT_EQ(row(), s.expectedRow);
    EXPECT_EQ(form.SelectedPatientID(), form.Rows().IDAt(s.expectedRow));
  }
  // Nothing found: the key is swallowed, the box's text stays.
  form.FindEdit()->setText("Brown");
  QTest::keyClick(form.FindEdit(), Qt::Key_Down);
  EXPECT_EQ(form.SelectedPatientID(), 0);
  EXPECT_EQ(form.FindEdit()->text(), "Brown");
}

TEST_F(FindPatientTest, ShownTheFindBoxHasTheFocusWithItsTextSelected) {
  TFindPatientForm form;
  form.FindEdit()->setText("Smi");
  // Moves to the second row, so that the Enter below is seen to accept the current selection and
  // not just the first match.
  QTest::keyClick(form.FindEdit(), Qt::Key_Down);
  form.show();
  // Qt reports a focus widget only while one of the application's windows is active, so being
  // exposed would not be enough.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
  EXPECT_EQ(QApplication::focusWidget(), form.FindEdit());
  EXPECT_EQ(form.FindEdit()->selectedText(), "Smi");
  // Enter accepts the selected row.
  QTest::keyClick(form.FindEdit(), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.SelectedPatientID(), form.Rows().IDAt(1));
  // Reopened, the kept window shows its last search.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
  EXPECT_EQ(form.FindEdit()->text(), "Smi");
  EXPECT_EQ(form.Rows().rowCount(), 3);
  QTest::keyClick(form.FindEdit(), Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(FindPatientTest, ShownAgainTheKeptWindowReadsItsRowsAfresh) {
  TFindPatientForm form;
  form.FindEdit()->setText("Smi");
  QTest::keyClick(form.FindEdit(), Qt::Key_Down);
  const int32_t selected = form.SelectedPatientID();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  // Also loads all the rows with the old data, so the checks after reopening would catch rows kept
  // from this first showing.
  EXPECT_TRUE(rowTexts(form).contains("123|John|Smith|05-Mar-1970|2"));
  form.hide();

  // Renamed and moved to another dentist since; another patient deleted.
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(john));
  ASSERT_TRUE(patient);
  patient->SetForename("Jon");
  // The row count stays 3 and Anna's row remains as a bare ID, because reopening reloads the
  // patients behind the found IDs.
  patient->SetSurname("Smithers");
  patient->SetDentist(4);
  server->Save(patient, true);
  server->Delete(anna);

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  const QStringList rows = rowTexts(form);
  EXPECT_TRUE(rows.contains("123|Jon|Smithers|05-Mar-1970|4")) << rows.join('\n').toStdString();
  EXPECT_TRUE(rows.contains(QString::number(anna) + "||||")) << rows.join('\n').toStdString();
  // The last search and its selection stay.
  EXPECT_EQ(form.FindEdit()->text(), "Smi");
  EXPECT_EQ(form.Rows().rowCount(), 3);
  EXPECT_EQ(form.SelectedPatientID(), selected);
  form.hide();
}

TEST_F(FindPatientTest, DoubleClickAcceptsOnlyARowAndHelpAsksTheApplication) {
  TFindPatientForm form;
  int helps = 0;
  form.OnHelp = [&] { ++helps; };
  form.HelpButton()->click();
  EXPECT_EQ(helps, 1);
  // Neither Accepted (1) nor Rejected (0), so either way of closing the dialog would show as a
  // change.
  form.setResult(-1);
  // Emits the view's signal directly with an invalid index, standing for a double-click that hits
  // no row.
  emit form.ListView()->doubleClicked(QModelIndex());
  EXPECT_EQ(form.result(), -1);  // nothing found: OK is disabled, the window stays
  form.FindEdit()->setText("123");
  emit form.ListView()->doubleClicked(form.Rows().index(0, 0));
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.SelectedPatientID(), john);
}

}  // namespace

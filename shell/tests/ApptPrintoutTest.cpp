// The day-sheet dialog: its staff list, the ticks, the date and the printer dialog.

#include "shell/ApptPrintoutFrm.h"
#include "shell/tests/PracticeFixture.h"

#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The receptionist is saved first and one dentist is saved as not visible, so the list test can
// tell the form's own order and filter from the order of saving. The form reads its staff from
// this fixture's data when it is built.
class ApptPrintoutTest : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    rita = addStaff(TStaffType::stStaff, "Rita Reception");
    anne = addStaff(TStaffType::stDentist, "Anne Dentist");
    addStaff(TStaffType::stDentist, "Hidden Dentist", false);
    hana = addStaff(TStaffType::stHygienist, "Hana Hygienist");
  }
  // Changes the item as a click on its box would, so the form's own reaction to a changed tick is
  // what updates the Print button and the ID list.
  static void tick(TApptPrintoutForm& form, int row, bool ticked) {
    form.StaffListBox()->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  int32_t rita = 0, anne = 0, hana = 0;
};

TEST_F(ApptPrintoutTest, ListsVisibleStaffOfEveryKindAndPrintFollowsTheTicks) {
  TApptPrintoutForm form;
  EXPECT_EQ(form.windowTitle(), "Print Appointment Day Sheets");
  EXPECT_EQ(form.PageControl()->tabText(0), "Options");
  QStringList names;
  for (int i = 0; i < form.StaffListBox()->count(); ++i) {
    names << form.StaffListBox()->item(i)->text();
    EXPECT_EQ(form.StaffListBox()->item(i)->checkState(), Qt::Unchecked);
  }
  // The rows used by the tests below follow from this order: 0 is the dentist, 1 the hygienist, 2
  // the receptionist. The member saved as not visible has no row.
  EXPECT_EQ(names, (QStringList{"Anne Dentist", "Hana Hygienist", "Rita Reception"}));
  EXPECT_FALSE(form.PrintButton()->isEnabled());
  EXPECT_TRUE(form.TickedStaffIDs().empty());

  // Each change drops the kept list.
  tick(form, 2, true);
  EXPECT_TRUE(form.PrintButton()->isEnabled());
  EXPECT_EQ(form.TickedStaffIDs(), (std::vector<int32_t>{rita}));
  tick(form, 0, true);
  // Row 2 was ticked before row 0, yet the IDs come in row order and not in the order of ticking.
  EXPECT_EQ(form.TickedStaffIDs(), (std::vector<int32_t>{anne, rita}));
  form.TickNoneButton()->click();
  EXPECT_TRUE(form.TickedStaffIDs().empty());
  EXPECT_FALSE(form.PrintButton()->isEnabled());
  form.TickAllButton()->click();
  EXPECT_EQ(form.TickedStaffIDs(), (std::vector<int32_t>{anne, hana, rita}));
  EXPECT_TRUE(form.PrintButton()->isEnabled());
  tick(form, 1, false);
  EXPECT_EQ(form.TickedStaffIDs(), (std::vector<int32_t>{anne, rita}));
}

TEST_F(ApptPrintoutTest, TheDateIsTheDayPicked) {
  TApptPrintoutForm form;
  // The time of 10:30 has to be dropped: GetDate gives the bare day, which compares equal to a
  // date without a fraction.
  form.SetDate(EncodeDate(2024, 3, 13) + EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(form.GetDate(), EncodeDate(2024, 3, 13));
  EXPECT_EQ(form.DatePicker()->date(), QDate(2024, 3, 13));
  EXPECT_TRUE(form.DatePicker()->text().contains("2024")) << form.DatePicker()->text().toStdString();
}

TEST_F(ApptPrintoutTest, PrintClosesWithOKOnlyWhenThePrinterDialogDoes) {
  TApptPrintoutForm form;
  int asked = 0;
  bool answer = false;
  // Takes the place of the system's printer dialog. It writes the file name into the printer it is
  // handed, so the check at the end proves that this was the form's own printer; answer is
  // captured by reference and can change between presses.
  form.PrinterDialog = [&](QPrinter& printer, QWidget* parent) {
    EXPECT_EQ(parent, &form);
    ++asked;
    printer.setOutputFileName("/tmp/chosen.pdf");
    return answer;
  };
  // A value that is neither Accepted nor Rejected, so a result seen later must have been set by
  // the form.
  form.setResult(-1);
  form.PrintButton()->click();  // disabled: nothing ticked
  EXPECT_EQ(asked, 0);
  form.TickAllButton()->click();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Return);  // Enter prints; the dialog is cancelled
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.isVisible());
  answer = true;
  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Printer().outputFileName(), "/tmp/chosen.pdf");
  // The same form is shown again after being accepted, and Escape has to replace the earlier
  // Accepted with Rejected.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

}  // namespace

// The staff chooser of imported data: its label and list for each kind.

#include "shell/ChooseStaffFrm.h"
#include "shell/tests/PracticeFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Holds two visible dentists, one visible hygienist, a hidden member of both kinds and a
// receptionist, so each kind's list has something to leave out.
class ChooseStaffTest : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    anne = addStaff(TStaffType::stDentist, "Anne Dentist");
    addStaff(TStaffType::stDentist, "Hidden Dentist", false);
    bill = addStaff(TStaffType::stDentist, "Bill Dentist");
    hana = addStaff(TStaffType::stHygienist, "Hana Hygienist");
    addStaff(TStaffType::stHygienist, "Hidden Hygienist", false);
    addStaff(TStaffType::stStaff, "Rita Reception");
  }
  // Joins each entry's text and stored ID, as in "Name=3", so one list comparison checks the
  // names, their IDs and their order together.
  static QStringList items(const TChooseStaffForm& form) {
    QStringList texts;
    for (int i = 0; i < form.StaffCombo()->count(); ++i)
      texts << form.StaffCombo()->itemText(i) + '=' + form.StaffCombo()->itemData(i).toString();
    return texts;
  }
  int32_t anne = 0, bill = 0, hana = 0;
};

TEST_F(ChooseStaffTest, ListsTheVisibleMembersOfEachKind) {
  struct Case {
    TStaffTypes kinds;
    QString label;
    QStringList items;
  };
  const Case cases[] = {
      {{TStaffType::stDentist},
       "Choose the dentist to set on the imported data",
       {QString("Anne Dentist=%1").arg(anne), QString("Bill Dentist=%1").arg(bill)}},
      {{TStaffType::stHygienist},
       "Choose the hygienist to set on the imported data",
       {QString("Hana Hygienist=%1").arg(hana)}},
  };
  // One form goes through both cases, so the second call has to replace the first list and drop
  // its choice: OK is disabled again and the chosen ID is back to 0.
  TChooseStaffForm form;
  EXPECT_EQ(form.windowTitle(), "Choose Staff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    form.SetStaffKinds(c.kinds);
    EXPECT_EQ(form.StaffLabel()->text(), c.label);
    EXPECT_EQ(items(form), c.items);
    EXPECT_FALSE(form.OKButton()->isEnabled());
    EXPECT_EQ(form.ChosenStaffID(), 0);
    // The last entry is index 1 for the dentists and index 0 for the hygienists. Index 0 would be
    // no change if the form had preselected it.
    form.StaffCombo()->setCurrentIndex(c.items.size() - 1);
    EXPECT_TRUE(form.OKButton()->isEnabled());
  }
  EXPECT_EQ(form.ChosenStaffID(), hana);
}

TEST_F(ChooseStaffTest, TheSameKindsAgainKeepTheListAndTheChoice) {
  TChooseStaffForm form;
  form.SetStaffKinds({TStaffType::stDentist});
  form.StaffCombo()->setCurrentIndex(1);
  // Saved after the form has read its list. The count staying at 2 shows that asking for the same
  // kinds again doesn't read the staff anew, which would also lose the choice made above.
  addStaff(TStaffType::stDentist, "Carl Dentist");
  form.SetStaffKinds({TStaffType::stDentist});
  EXPECT_EQ(form.StaffCombo()->count(), 2);
  EXPECT_EQ(form.ChosenStaffID(), bill);
  EXPECT_TRUE(form.OKButton()->isEnabled());
  // Enter accepts the choice, Escape cancels.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // The accepted form is reused, so Escape has to overwrite its result.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

}  // namespace

// The week at a glance over a real data file, driven without showing it.

#include "model/Appointments.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/FixedClock.h"
#include "shell/WeekAtAGlanceFrm.h"
#include "shell/tests/PracticeFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Form = TWeekAtAGlanceForm;

// Monday 11 March 2024.
const TDateTime Monday = EncodeDate(2024, 3, 11);

// A practice with two dentists and one hygienist, added in the order in which the tests expect
// their IDs to be listed. Anne and Bill get colours that can be told apart in the painted image.
class WeekAtAGlanceTest : public shelltest::PracticeFixture {
protected:
  void SetUp() override {
    PracticeFixture::SetUp();
    // Six slots an hour make each row of the grid 10 minutes high, which the row numbers in these
    // tests are worked out from.
    mediator->appointmentPrefs->SetSlotsPerHour(6);
    anne = addStaff(TStaffType::stDentist, "Anne Dentist");
    bill = addStaff(TStaffType::stDentist, "Bill Dentist");
    hana = addStaff(TStaffType::stHygienist, "Hana Hygienist");
    // The lowest byte of the colour is red and the third is blue, the reverse of the usual RGB
    // order.
    mediator->staff->FindByID(anne)->Color = 0x000000FF;  // red
    mediator->staff->FindByID(bill)->Color = 0x00FF0000;  // blue
  }
  void appointment(int32_t staff, TDateTime at, int minutes) {
    auto a = std::make_shared<TAppointment>();
    // The ID is cut to one byte, so this helper only suits IDs up to 255; 256 would become 0.
    a->SetStaffID(static_cast<uint8_t>(staff));
    a->SetDateTime(at);
    // Durations are fractions of a day of 1440 minutes: 30 minutes is 30 / 1440, or 1/48.
    a->SetDuration(minutes / 1440.0);
    server->Save(a, false);
  }
  // A laid-out window showing the week of Monday 11 March 2024.
  static void prepare(Form& form) {
    // The window is not shown, so its size is given and its layout activated by hand. The paint
    // box gets its size from this, and the widths and heights used by cellPoint depend on that.
    form.SetWeek(Monday);
    shelltest::resizeWidget(form, 900, 600);
    form.layout()->activate();
  }
  static QImage grid(const Form& form) {
    // The image is as large as the paint box, so a point from cellPoint can be used as a pixel
    // position in it.
    QImage buffer(form.PaintBox()->size(), QImage::Format_RGB32);
    form.PaintGrid(buffer);
    return buffer;
  }
  // The point in the middle of a row of a member's column on a day.
  static QPoint cellPoint(const Form& form, int day, int column, int row) {
    // The days lie side by side to the right of the ruler, each split into one column per member.
    // Day 2, column 1, row 12 is two day widths and one and a half column widths past the ruler,
    // and twelve and a half rows down.
    return {form.RulerWidth() + day * form.DayWidth() + column * form.StaffColWidth() + form.StaffColWidth() / 2,
            row * form.RowHeight() + form.RowHeight() / 2};
  }
  int32_t anne = 0, bill = 0, hana = 0;
};

TEST_F(WeekAtAGlanceTest, TextsOfTheWeekStartingTheDayAfterASunday) {
  Form form;
  // The grid has no Sunday, so a Sunday moves forward to the next day's week, while the Saturday
  // below goes back to its own Monday.
  form.SetWeek(EncodeDate(2024, 3, 10));
  EXPECT_EQ(form.WeekStart(), Monday);
  EXPECT_EQ(form.DatePanel()->text(), "Mon 11th March 2024");
  QStringList headers;
  for (int d = 0; d < Form::DayCount; ++d)
    headers << form.Header()->model()->headerData(d, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{"Mon 11th Mar", "Tue 12th Mar", "Wed 13th Mar", "Thu 14th Mar", "Fri 15th Mar",
                                  "Sat 16th Mar"}));
  form.SetWeek(EncodeDate(2024, 3, 16));  // Saturday: the same week
  EXPECT_EQ(form.WeekStart(), Monday);
  form.RightBtn()->click();
  EXPECT_EQ(form.DatePanel()->text(), "Mon 18th March 2024");
  form.LeftBtn()->click();
  // Two steps back from 18 March pass 11 March and end on 4 March.
  form.LeftBtn()->click();
  EXPECT_EQ(form.DatePanel()->text(), "Mon 4th March 2024");
  EXPECT_EQ(form.windowTitle(), "Week At A Glance");
}

TEST_F(WeekAtAGlanceTest, AppointmentsFillTheirRowsOfTheirMembersColumnInItsColour) {
  // Dates count in days and times are fractions of a day, so adding 2 and a time to Monday gives
  // that time on Wednesday.
  appointment(bill, Monday + 2 + EncodeTime(10, 0, 0, 0), 30);  // Wednesday
  // Five minutes is shorter than a row, yet the table below expects a whole row to be filled.
  appointment(anne, Monday + EncodeTime(9, 0, 0, 0), 5);
  Form form;
  prepare(form);
  // The form may already have loaded a week while it was prepared, so only the difference is
  // compared.
  const int before = form.LoadCount();
  form.SetStaff({anne, bill});
  form.SetSelection(Form::Dentists);  // the same members: no second query
  EXPECT_EQ(form.LoadCount(), before + 1);
  ASSERT_EQ(form.StaffIDs(), (std::vector<int32_t>{anne, bill}));
  ASSERT_GT(form.DayWidth(), 0);
  // With at least three pixels to a row, its middle is clear of the first and last pixel line,
  // where the colour of a cell could be mixed up with a border.
  ASSERT_GE(form.RowHeight(), 3);
  const QImage image = grid(form);
  struct Case {
    int day, column, firstRow, rows;
    QColor colour;
  };
  // Rows count from 8 o'clock: 10:00 is (10 - 8) * 6 = row 12, and 30 minutes fill 3 rows. Nine
  // o'clock is row 6, and the 5 minutes take 1 row.
  const Case cases[] = {{2, 1, 12, 3, Qt::blue}, {0, 0, 6, 1, Qt::red}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstRow);
    // The rows just before and just after the block are looked at as well and must be white, so a
    // block that is shifted or too long is noticed.
    for (int row = c.firstRow - 1; row <= c.firstRow + c.rows; ++row) {
      const QColor expected = row >= c.firstRow && row < c.firstRow + c.rows ? c.colour : QColor(Qt::white);
      EXPECT_EQ(QColor(image.pixel(cellPoint(form, c.day, c.column, row))), expected) << "row " << row;
    }
    // The other member's column that day is empty.
    EXPECT_EQ(QColor(image.pixel(cellPoint(form, c.day, 1 - c.column, c.firstRow))), QColor(Qt::white));
  }
}

TEST_F(WeekAtAGlanceTest, RowsFollowTheHoursAndBlocksAreClippedToThem) {
  appointment(anne, Monday + EncodeTime(6, 30, 0, 0), 60);   // starts before the grid
  appointment(anne, Monday + EncodeTime(20, 30, 0, 0), 60);  // ends past it
  Form form;
  form.SetFirstHour(7);
  form.SetLastHour(21);
  prepare(form);
  form.SetStaff({anne});
  // From 7 to 21 is 14 hours of 6 rows, 84 in all, numbered 0 to 83.
  EXPECT_EQ(form.RowCount(), 14 * 6);
  const auto& cells = form.Week()[0][0].Cells;
  ASSERT_EQ(cells.size(), 2u);
  // Of 6:30 to 7:30 only the half hour from 7:00 is inside the grid: row 0, 3 rows.
  EXPECT_EQ(std::make_pair(cells[0].FirstRow, cells[0].RowCount), std::make_pair(0, 3));
  // 20:30 is 13.5 hours after 7:00, so row 81. The grid ends after row 83, which leaves 3 of the 6
  // rows.
  EXPECT_EQ(std::make_pair(cells[1].FirstRow, cells[1].RowCount), std::make_pair(81, 3));
  EXPECT_LE(cells[1].Rect.bottom(), form.PaintBox()->height());
}

TEST_F(WeekAtAGlanceTest, StaffSelectionsShowTheirMembersOnce) {
  Form form;
  prepare(form);
  // The form itself is never shown, so visibility is asked relative to it; isVisible would be
  // false for all its controls.
  EXPECT_FALSE(form.Staff2CheckBox()->isVisibleTo(&form));  // "All" at first
  EXPECT_EQ(form.StaffCombo()->itemText(0), "All");
  EXPECT_EQ(form.Staff2Combo()->itemText(0), "Dentists");
  EXPECT_FALSE(form.StaffCombo()->itemIcon(3).isNull());  // a member's swatch

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<int32_t> staff;
    bool boxShown;
  };
  // Qt sends activated only when the user picks an entry, not for setCurrentIndex, so it is
  // emitted by hand.
  const auto chooseIn = [&](QComboBox* combo, int32_t value) {
    combo->setCurrentIndex(combo->findData(value));
    emit combo->activated(combo->currentIndex());
  };
  // The steps run in this order on one form, and each starts from what the earlier ones left: the
  // lists keep their entries and the box keeps its tick. Moving a step changes what the later ones
  // should expect.
  const Step steps[] = {
      {"dentists", [&] { chooseIn(form.StaffCombo(), Form::Dentists); }, {anne, bill}, true},
      {"one dentist", [&] { chooseIn(form.StaffCombo(), anne); }, {anne}, true},
      {"the same one as staff 2",
       [&] {
         // The entry is chosen before the box is ticked, because ticking it with nothing chosen
         // takes the first entry, the dentists.
         form.Staff2Combo()->setCurrentIndex(form.Staff2Combo()->findData(anne));
         form.Staff2CheckBox()->click();
       },
       {anne},
       true},
      {"the hygienist as staff 2", [&] { chooseIn(form.Staff2Combo(), hana); }, {anne, hana}, true},
      {"dentists with their member as staff 2", [&] { chooseIn(form.Staff2Combo(), bill);
                                                       // Bill is now both staff 2 and one of the dentists,
                                                       // and must still be listed once.
                                                       chooseIn(form.StaffCombo(), Form::Dentists); },
       {anne, bill}, true},
      {"staff 2 unticked", [&] { form.Staff2CheckBox()->click(); }, {anne, bill}, true},
      {"all", [&] { chooseIn(form.StaffCombo(), Form::AllStaff); }, {anne, bill, hana}, false},
      {"an unknown group", [&] { form.SetSelection(Form::GroupFirst + 3); }, {}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(form.StaffIDs(), s.staff);
    // The box is hidden only for "All", where a second choice could add nobody. It comes back for
    // the unknown group, although that shows no members.
    EXPECT_EQ(form.Staff2CheckBox()->isVisibleTo(&form), s.boxShown);
    EXPECT_EQ(form.Staff2Combo()->isVisibleTo(&form), s.boxShown && form.Staff2CheckBox()->isChecked());
  }
}

TEST_F(WeekAtAGlanceTest, TickingStaff2WithNothingChosenInItsListTakesItsFirstEntry) {
  Form form;
  prepare(form);
  form.SetSelection(hana);
  ASSERT_EQ(form.Staff2Combo()->currentIndex(), -1);  // the second selection starts as "all"
  form.Staff2CheckBox()->click();
  EXPECT_EQ(form.Staff2Combo()->currentText(), "Dentists");
  // The members of the first selection come first and those of the second follow, so the order is
  // not that of the IDs.
  EXPECT_EQ(form.StaffIDs(), (std::vector<int32_t>{hana, anne, bill}));
}

TEST_F(WeekAtAGlanceTest, AClickOnTheDatePanelReturnsToThisWeek) {
  // The clock has to be fixed before the form is made, since the form takes its first week from
  // it. The 0.4 is 9:36 in the morning, so the week's start must also drop the time of day.
  testsupport::FixedClock clock(EncodeDate(2024, 3, 21) + 0.4);  // a Thursday
  Form form;
  EXPECT_EQ(form.WeekStart(), EncodeDate(2024, 3, 18));
  form.SetWeek(Monday);
  QTest::mouseClick(form.DatePanel(), Qt::LeftButton);
  EXPECT_EQ(form.WeekStart(), EncodeDate(2024, 3, 18));
}

TEST_F(WeekAtAGlanceTest, AnEmptySelectionClearsTheWeekAndAClickChoosesNothing) {
  appointment(anne, Monday + EncodeTime(9, 0, 0, 0), 30);
  Form form;
  prepare(form);
  form.SetSelection(anne);
  ASSERT_EQ(form.Week()[0].size(), 1u);
  // No member of this practice belongs to this group, so the form goes from one column per day to
  // none.
  form.SetSelection(Form::GroupFirst);
  for (const auto& day : form.Week()) EXPECT_TRUE(day.empty());
  EXPECT_EQ(form.DayWidth(), 0);
  // This point is to the right of the ruler, where a cell would be if there were members. With a
  // day width of 0 the click has no column to fall in.
  form.PaintBoxMouseDown(QPoint(form.RulerWidth() + 5, 5));
  EXPECT_EQ(form.ChosenStaffID(), 0);
  EXPECT_FALSE(form.GotoButton()->isEnabled());
  grid(form);  // paints without members
}

TEST_F(WeekAtAGlanceTest, AClickChoosesTheDayTimeAndMemberAndGotoClosesWithOK) {
  appointment(bill, Monday + 2 + EncodeTime(9, 0, 0, 0), 30);
  Form form;
  prepare(form);
  form.SetSelection(Form::Dentists);
  // Wednesday, Bill's column, the 10:30 row (slots of 10 minutes from 8).
  form.PaintBoxMouseDown(cellPoint(form, 2, 1, 15));
  EXPECT_EQ(form.ChosenDateTime(), Monday + 2 + EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(form.ChosenStaffID(), bill);
  EXPECT_TRUE(form.GotoButton()->isEnabled());
  EXPECT_EQ(form.Highlight().height(), form.RowHeight() + 1);
  // A block: the highlight is the block.
  form.PaintBoxMouseDown(cellPoint(form, 2, 1, 7));
  // The block covers rows 6 to 8 and the click is on row 7. The highlight takes in the whole
  // block, but the chosen time is that of the clicked row, 9:10, not the block's start.
  EXPECT_EQ(form.Highlight(), form.Week()[2][1].Cells.at(0).Rect);
  EXPECT_EQ(form.ChosenDateTime(), Monday + 2 + EncodeTime(9, 10, 0, 0));
  // The ruler: nothing chosen.
  form.PaintBoxMouseDown(QPoint(2, 40));
  EXPECT_TRUE(form.Highlight().isEmpty());
  EXPECT_FALSE(form.GotoButton()->isEnabled());
  EXPECT_EQ(form.ChosenStaffID(), 0);
  // The result is set to a value that is neither Accepted nor Rejected, so a double click that
  // closed the form either way would show.
  form.setResult(-1);
  form.PaintBoxDblClick();
  EXPECT_EQ(form.result(), -1);
  // Row 30 is 300 minutes after 8:00, which is 13:00. Column 0 is Anne's, as the dentists are
  // listed in the order Anne, Bill.
  form.PaintBoxMouseDown(cellPoint(form, 4, 0, 30));
  EXPECT_EQ(form.ChosenDateTime(), Monday + 4 + EncodeTime(13, 0, 0, 0));
  EXPECT_EQ(form.ChosenStaffID(), anne);
  form.GotoButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(WeekAtAGlanceTest, EnterGoesToTheChosenSlotAndEscapeCancels) {
  Form form;
  form.SetSelection(anne);
  form.show();
  // The keys must reach an active window, so the test waits for it instead of sending them at
  // once.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Return);  // nothing chosen: Goto is disabled
  EXPECT_TRUE(form.isVisible());
  form.PaintBoxMouseDown(cellPoint(form, 1, 0, 3));
  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.ChosenStaffID(), anne);
  // Goto closed the form, so it is shown and activated again before Escape is tried.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(WeekAtAGlanceTest, TabWalksTheControlsLeftToRightAndEnterFromAListGoes) {
  Form form;
  form.SetSelection(anne);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Tab passes over controls that are hidden or disabled. The second list needs the box ticked and
  // Goto needs a chosen slot before either can be reached.
  form.Staff2CheckBox()->click();
  ASSERT_TRUE(form.Staff2Combo()->isEnabled());
  form.PaintBoxMouseDown(cellPoint(form, 1, 0, 3));
  ASSERT_TRUE(form.GotoButton()->isEnabled());
  form.LeftBtn()->setFocus(Qt::TabFocusReason);
  // The first button stands at both ends: after the last control, Tab must come round to it again.
  const std::vector<QWidget*> expected{form.LeftBtn(),      form.RightBtn(),       form.GotoButton(),
                                       form.StaffCombo(),   form.Staff2CheckBox(), form.Staff2Combo(),
                                       form.LeftBtn()};
  std::vector<QWidget*> reached{QApplication::focusWidget()};
  for (size_t i = 1; i < expected.size(); ++i) {
    // The focus moves with each key, so the receiver is looked up anew every time.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(reached, expected);
  // Enter in the second list goes to the chosen slot.
  form.Staff2Combo()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form.Staff2Combo(), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(WeekAtAGlanceTest, TheListsDrawEachItemWithItsSwatch) {
  Form form;
  // Anne (red) is item 3 of the first list and item 2 of the second, which has no "All".
  for (QComboBox* combo : {form.StaffCombo(), form.Staff2Combo()}) {
    const int row = combo->findData(anne);
    QImage image(200, 20, QImage::Format_RGB32);
    // Black is none of the colours expected below, apart from what the palette may hold, so a spot
    // that the delegate leaves unpainted is noticed.
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 20);
    option.palette = form.palette();
    // The item is drawn as selected to show that the highlight covers the name's part only and
    // leaves the ground round the swatch in the base colour.
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    combo->itemDelegate()->paint(&painter, option, combo->model()->index(row, 0));
    painter.end();
    EXPECT_EQ(QColor(image.pixel(10, 8)), QColor(Qt::red));                                 // the swatch
    EXPECT_EQ(QColor(image.pixel(1, 1)), form.palette().color(QPalette::Base));              // round it
    EXPECT_EQ(QColor(image.pixel(150, 1)), form.palette().color(QPalette::Highlight));       // the name's part
    EXPECT_GE(combo->itemDelegate()->sizeHint(option, combo->model()->index(row, 0)).height(), 16);
  }
}

TEST_F(WeekAtAGlanceTest, AStaffIDNamingNoMemberIsReported) {
  Form form;
  prepare(form);
  try {
    // Anne's ID is valid, so the message has to pick out the one that is not.
    form.SetStaff({anne, 99});
    // Without this line the test would pass when nothing is thrown.
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "No staff member with ID 99");
  }
}

}  // namespace

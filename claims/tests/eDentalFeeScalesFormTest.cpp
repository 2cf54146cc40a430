// The eDental fee scales window: dates last to first with the first returned selected,
// a picked date's scale with rows read only when drawn, a failing request leaving the
// list as it was, and the description column's width.

#include "claims/eDentalFeeScalesFrm.h"

#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <map>

namespace {

// A fee scale whose items are made when asked for, counting the reads.
class CountingFeeScale : public INhsFeeScale {
public:
  CountingFeeScale(int count, const QString& prefix) : m_count(count), m_prefix(prefix) {}
  int32_t ItemCount() const override { return m_count; }
  // The range is checked before counting, so a refused index is no read, while a repeated one
  // counts again. An item is made at its first read and then kept, so the returned reference stays
  // good as long as the scale lives. With prefix "J", index 2 gives code J0002, "Item 2", 2 *
  // 1.005 + 10 = 12.01 and 1.00.
  const TNhsFeeItem& GetItem(int32_t index) const override {
    if (index < 0 || index >= m_count) throw EListError(QStringLiteral("List index out of bounds"));
    ++reads;
    auto& item = m_items[index];
    if (!item)
      item = std::make_unique<TNhsFeeItem>(Format(u"%s%.4d", {m_prefix, index}), Format(u"Item %d", {index}),
                                           index * 1.005 + 10, index * 0.5);
    return *item;
  }
  // Mutable because GetItem is const yet has to count.
  mutable int reads = 0;

private:
  int m_count;
  QString m_prefix;
  mutable std::map<int, std::unique_ptr<TNhsFeeItem>> m_items;
};

// Answers from the lists a test fills in and notes each scale request in order. The date is noted
// before failFor is looked at, so failed requests are recorded too.
class FeeScalePricing : public testsupport::FakePricingServices {
public:
  QList<TDateTime> dates;
  std::map<int32_t, std::shared_ptr<CountingFeeScale>> scales;
  QList<TDateTime> asked;
  QString failFor;
  QList<TDateTime> GetFeeScaleDates() override { return dates; }
  std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime date) override {
    asked << date;
    if (!failFor.isEmpty()) throw EArvaleError(failFor);
    // Scales are keyed by the whole day number; a date without a scale throws from at().
    return scales.at(int32_t(date));
  }
};

class eDentalFeeScalesFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    mediator->pricingServices = pricing;
    previous = SetMediator(mediator);
    // Errors that reach the application's handler are collected as text for the tests to compare.
    // Exception carries its own message; others give what().
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) {
      const auto* error = dynamic_cast<const Exception*>(&e);
      handled << (error ? error->message() : QString::fromUtf8(e.what()));
    });
  }
  void TearDown() override {
    // The installed handler captures this fixture, so it must be replaced before the fixture is
    // destroyed.
    SetApplicationExceptionHandler(previousHandler);
    SetMediator(previous);
  }
  // The dates are given latest first. The scales differ in prefix and size, 3 rows against 5000,
  // so a test can tell which one is shown, and 5000 is far more than a window can draw.
  void twoDates() {
    pricing->dates = {EncodeDate(2018, 7, 1), EncodeDate(2018, 4, 1)};
    pricing->scales[int32_t(EncodeDate(2018, 7, 1))] = std::make_shared<CountingFeeScale>(3, "J");
    pricing->scales[int32_t(EncodeDate(2018, 4, 1))] = std::make_shared<CountingFeeScale>(5000, "A");
  }
  // Reads through the model, so it works without the window being shown, but each call may itself
  // read an item from the scale.
  static QString cell(const QTableView& list, int row, int column) {
    return list.model()->data(list.model()->index(row, column)).toString();
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<FeeScalePricing> pricing = std::make_shared<FeeScalePricing>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previous;
  TExceptionHandler previousHandler;
  QStringList handled;
};

TEST_F(eDentalFeeScalesFormTest, DatesRunLastToFirstAndTheFirstReturnedIsShown) {
  twoDates();
  TeDentalFeeScalesForm form;
  ASSERT_EQ(form.DatesComboBox()->count(), 2);
  EXPECT_EQ(form.DatesComboBox()->itemText(0), "01-Apr-2018");
  EXPECT_EQ(form.DatesComboBox()->itemText(1), "01-Jul-2018");
  EXPECT_EQ(form.DatesComboBox()->itemData(1).toInt(), int32_t(EncodeDate(2018, 7, 1)));
  // July was returned first, so it is selected, though the reversed list puts it at index 1.
  EXPECT_EQ(form.DatesComboBox()->currentIndex(), 1);
  // Opening the window asks for the selected scale alone, and only once.
  EXPECT_EQ(pricing->asked, QList<TDateTime>{EncodeDate(2018, 7, 1)});
  ASSERT_EQ(form.List()->model()->rowCount(), 3);
  EXPECT_EQ(cell(*form.List(), 2, 0), "J0002");
  EXPECT_EQ(cell(*form.List(), 2, 1), "Item 2");
  EXPECT_EQ(cell(*form.List(), 2, 2), "12.01");
  EXPECT_EQ(cell(*form.List(), 2, 3), "1.00");
  EXPECT_EQ(form.List()->model()->headerData(3, Qt::Horizontal).toString(), "Patient");
}

TEST_F(eDentalFeeScalesFormTest, APickShowsThatScaleAndReadsOnlyTheRowsDrawn) {
  twoDates();
  testsupport::DebugLogCapture log;
  TeDentalFeeScalesForm form;
  form.resize(600, 400);
  form.show();
  form.DatesComboBox()->setCurrentIndex(0);
  EXPECT_TRUE(handled.isEmpty());
  EXPECT_EQ(pricing->asked.last(), EncodeDate(2018, 4, 1));
  EXPECT_EQ(log.startingWith("Fee scale selected"), QStringList{"Fee scale selected: 01/04/2018"});
  ASSERT_EQ(form.List()->model()->rowCount(), 5000);
  // Grabbing the viewport paints it there and then, so the visible rows are read without waiting
  // for a paint event.
  form.List()->viewport()->grab();
  const auto& scale = *pricing->scales.at(int32_t(EncodeDate(2018, 4, 1)));
  EXPECT_GT(scale.reads, 0);
  EXPECT_LT(scale.reads, 5000);  // only the visible rows
  form.List()->scrollToBottom();
  form.List()->viewport()->grab();
  EXPECT_EQ(cell(*form.List(), 4999, 0), "A4999");
}

TEST_F(eDentalFeeScalesFormTest, AFailingRequestReachesTheHandlerAndTheListKeepsItsRows) {
  twoDates();
  TeDentalFeeScalesForm form;
  // Set after the window is built, so the July scale loads normally and only the pick of April
  // fails.
  pricing->failFor = "The calculator answered an error";
  form.DatesComboBox()->setCurrentIndex(0);
  EXPECT_EQ(handled, QStringList{"The calculator answered an error"});
  EXPECT_EQ(form.List()->model()->rowCount(), 3);
  EXPECT_EQ(cell(*form.List(), 0, 0), "J0000");
  // The selection goes back to July as well, keeping the date in step with the rows still listed.
  EXPECT_EQ(form.DatesComboBox()->currentIndex(), 1);
}

TEST_F(eDentalFeeScalesFormTest, NoDatesLeaveBothListsEmpty) {
  TeDentalFeeScalesForm form;
  EXPECT_EQ(form.DatesComboBox()->count(), 0);
  EXPECT_EQ(form.List()->model()->rowCount(), 0);
  // With no date to select, no scale is asked for.
  EXPECT_TRUE(pricing->asked.isEmpty());
}

TEST_F(eDentalFeeScalesFormTest, AnEmptyScaleShowsNoRows) {
  pricing->dates = {EncodeDate(2018, 7, 1)};
  // A scale of 0 items throws for whatever index is read, so the window must not touch a row here.
  pricing->scales[int32_t(EncodeDate(2018, 7, 1))] = std::make_shared<CountingFeeScale>(0, "J");
  TeDentalFeeScalesForm form;
  EXPECT_EQ(form.DatesComboBox()->count(), 1);
  EXPECT_EQ(form.List()->model()->rowCount(), 0);
}

TEST_F(eDentalFeeScalesFormTest, TheDescriptionTakesTheWidthLeftButNeverUnder200) {
  // 700 - 220 leaves 480. In the next case 400 - 220 would leave 180, so the lower limit of 200
  // applies.
  EXPECT_EQ(TeDentalFeeScales::DescriptionWidth(700, 220), 480);
  EXPECT_EQ(TeDentalFeeScales::DescriptionWidth(400, 220), 200);
  twoDates();
  TeDentalFeeScalesForm form;
  EXPECT_EQ(form.minimumSize(), QSize(460, 300));
  form.resize(900, 400);
  form.show();
  // Lets pending resize and layout events run before the widths are read.
  QApplication::processEvents();
  const int client = form.List()->viewport()->width();
  EXPECT_EQ(form.List()->columnWidth(TeDentalFeeScales::fcDescription), client - 220);
  // At the window's minimum the column keeps what is left, 200 at least.
  form.resize(460, 300);
  QApplication::processEvents();
  const int narrow = form.List()->viewport()->width();
  // Shows that the shrink really took effect; otherwise the checks below could pass on the old
  // width.
  EXPECT_LT(narrow, client);
  EXPECT_EQ(form.List()->columnWidth(TeDentalFeeScales::fcDescription), std::max(200, narrow - 220));
  EXPECT_GE(form.List()->columnWidth(TeDentalFeeScales::fcDescription), 200);
}

}  // namespace

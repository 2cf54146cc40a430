/*
 * Checks how a course pricing adds up its lines and what it derives from them: the capped charge,
 * the need for prior approval, tooth warnings, group counts and the share without adjustments. A
 * pricing is built from two limits, the maximum patient charge and the fee above which approval is
 * needed, then given lines or tooth counts and read back. Totals and group counts follow the lines
 * as they stand at the read, so some tests change a line after a first read and ask again. The
 * tooth lists and the EDI lists are tested on their own, without a pricing.
 */
#include "model/CoursePricing.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

// Numbers go in one at a time through Add, so the list can come out shorter than the braces when
// Add turns some away.
std::shared_ptr<TToothList> teeth(std::initializer_list<int> numbers) {
  auto list = std::make_shared<TToothList>();
  for (int n : numbers) list->Add(n);
  return list;
}

TEST(CoursePricingTest, AnEmptyPricingHasNoTotalsNoApprovalAndNoWarnings) {
  TApril2016CoursePricing pricing(348, 230);
  EXPECT_EQ(pricing.GetTotalFee(), 0);
  EXPECT_EQ(pricing.GetTotalPatientCharge(), 0);
  EXPECT_FALSE(pricing.NeedsPriorApproval());
  EXPECT_EQ(pricing.GetWarnings(), nullptr);
  EXPECT_EQ(pricing.GetPatientChargeCap(), 2147483647.0);
}

TEST(CoursePricingTest, ThePatientChargeIsCappedByTheCourseThenByTheMaximum) {
  // The two lines charge 10 + 20 = 30, and the smallest of that sum, the cap and the maximum wins:
  // a cap of 25 gives 25, and a maximum of 20 lowers it further to 20. A cap of 0 is a real cap
  // and leaves no charge, while 2147483647 is too high to matter. The fee of 40 is never capped
  // here.
  struct Case {
    double cap, maxCharge, expected;
  } cases[] = {{25, 348, 25}, {2147483647.0, 348, 30}, {2147483647.0, 28, 28}, {25, 20, 20}, {0, 348, 0}};
  for (const Case& c : cases) {
    TCoursePricing pricing(c.maxCharge, 1000);
    pricing.SetPatientChargeCap(c.cap);
    pricing.AddItem("0101", 1, "Exam", 15, 10, 0, nullptr, true);
    pricing.AddItem("1401", 1, "Filling", 25, 20, 0, nullptr, true);
    EXPECT_EQ(pricing.GetTotalPatientCharge(), c.expected) << c.cap << " " << c.maxCharge;
    EXPECT_EQ(pricing.GetTotalFee(), 40);
    // Recomputed on every ask: a line changed afterwards is counted.
    pricing.GetItem(0)->Fee = 5;
    EXPECT_EQ(pricing.GetTotalFee(), 30);
  }
}

TEST(CoursePricingTest, FromApril2016ExaminationsAndRadiographsDoNotCountTowardsApproval) {
  // Codes are compared whole: "01011" counts although it begins with "0101", and "3504" counts
  // although its neighbour "3503" does not.
  struct Case {
    const char* code;
    bool counts;
  } cases[] = {{"0101", false}, {"0201", false}, {"0311", false}, {"3501", false}, {"3503", false},
               {"0401", true},  {"0001", true},  {"3504", true},  {"1401", true},  {"01011", true}, {"", true}};
  for (const Case& c : cases)
    EXPECT_EQ(TApril2016CoursePricing::CountsTowardsApproval(QString::fromLatin1(c.code)), c.counts) << c.code;

  // Both pricings have a limit of 45 and a total fee of 90. The April class leaves out the
  // examination's 50 and holds 40 against the limit, so no approval is needed; the older class
  // holds the full 90 against it.
  TApril2016CoursePricing april(348, 45);
  TCoursePricing before(348, 45);
  for (ICoursePricing* p : {static_cast<ICoursePricing*>(&april), static_cast<ICoursePricing*>(&before)}) {
    p->AddItem("0101", 1, "Exam", 50, 0, 0, nullptr, true);
    p->AddItem("1401", 1, "Filling", 40, 0, 0, nullptr, true);
    EXPECT_EQ(p->GetTotalFee(), 90);
  }
  EXPECT_FALSE(april.NeedsPriorApproval());
  EXPECT_TRUE(before.NeedsPriorApproval());
}

TEST(CoursePricingTest, TheClassIsChosenByTheCourseDate) {
  EXPECT_EQ(TCoursePricingClasses::ClassFor(EncodeDate(2016, 3, 31)), TCoursePricingClasses::Kind::Pre2016);
  EXPECT_EQ(TCoursePricingClasses::ClassFor(EncodeDate(2016, 4, 1)), TCoursePricingClasses::Kind::April2016);
  // Dates may carry a time of day as a fraction. Late on 31 March, at 0.99 of the day, the older
  // class must still be chosen, so the date may not be rounded up.
  EXPECT_TRUE(std::dynamic_pointer_cast<TApril2016CoursePricing>(
      TCoursePricingClasses::Create(EncodeDate(2016, 4, 1) + 0.5, 1, 1)));
  EXPECT_FALSE(std::dynamic_pointer_cast<TApril2016CoursePricing>(
      TCoursePricingClasses::Create(EncodeDate(2016, 3, 31) + 0.99, 1, 1)));
}

TEST(CoursePricingTest, TheFourthAndEveryFurtherItemOnAToothGiveAWarning) {
  TCoursePricing pricing(348, 230);
  // Three items on a tooth pass silently. From the fourth on, each adds its own warning line, and
  // the first three are not named afterwards.
  for (int i = 0; i < 3; ++i) pricing.CountCategory(16, "MO");
  EXPECT_EQ(pricing.GetWarnings(), nullptr);
  pricing.CountCategory(16, "1401");
  ASSERT_NE(pricing.GetWarnings(), nullptr);
  EXPECT_EQ(pricing.GetWarnings()->Lines(), QStringList{"UR6 1401"});
  pricing.CountCategory(16, "DO");
  EXPECT_EQ(pricing.GetWarnings()->Lines(), (QStringList{"UR6 1401", "UR6 DO"}));
  EXPECT_EQ(pricing.GetCategoryList(6)->Count(), 5);

  // No tooth, or a number that is not a tooth, records nothing.
  for (int tooth : {0, 96, -11, 1000, 2147483647}) pricing.CountCategory(tooth, "X");
  // Tooth 16 is position 6 of the 32, so the other positions must still be without a list after
  // the bad numbers above.
  for (int position = 1; position <= 32; ++position) {
    if (position != 6) {
      EXPECT_EQ(pricing.GetCategoryList(position), nullptr) << position;
    }
  }
  EXPECT_EQ(pricing.GetCategoryList(0), nullptr);
  EXPECT_EQ(pricing.GetCategoryList(33), nullptr);
}

TEST(CoursePricingTest, LinesOfOneCodeInARunShareTheirGroupCount) {
  TCoursePricing pricing(348, 230);
  pricing.AddItem("1470", 2, "Max", 0, 0, 0, nullptr, true);
  pricing.AddItem("1470", 3, "Max", 0, 0, 0, nullptr, true);
  pricing.AddItem("1401", 1, "Filling", 0, 0, 0, nullptr, true);
  TPricingItem* last = pricing.AddItem("1470", 1, "Max", 0, 0, 0, nullptr, true);
  // The first two lines form a run of 2 + 3 = 5. The filling ends that run, so the last line
  // starts a group of its own despite having the same code.
  EXPECT_EQ(pricing.GetItem(0)->GetGroupCount(), 5);
  EXPECT_EQ(pricing.GetItem(1)->GetGroupCount(), 5);
  EXPECT_EQ(pricing.GetItem(2)->GetGroupCount(), 1);
  EXPECT_EQ(pricing.GetItem(3)->GetGroupCount(), 1);
  // A count raised after the lines were read regroups them before the next read.
  pricing.GetItem(1)->SetCount(4);
  last->SetCount(2);
  EXPECT_EQ(pricing.GetItem(0)->GetGroupCount(), 6);
  EXPECT_EQ(pricing.GetItem(3)->GetGroupCount(), 2);
}

TEST(CoursePricingTest, TheEngineShareLeavesOutAdjustmentLines) {
  TCoursePricing pricing(348, 50);
  pricing.SetPatientChargeCap(30);
  pricing.AddItem("1401", 1, "Filling", 40, 25, 0, nullptr, true);
  pricing.AddItem("", 1, "Schedule Adjustment", 20, 16, 0, nullptr, true);
  // The share counts the filling alone: a fee of 40 stays under the limit of 50, and a charge of
  // 25 under the cap of 30. With the adjustment the fee is 60, which needs approval, and the
  // charge of 41 is cut to 30.
  const TEngineShare share = pricing.GetEngineShare();
  EXPECT_EQ(share.Fee, 40);
  EXPECT_EQ(share.PatientCharge, 25);
  EXPECT_FALSE(share.NeedsPriorApproval);
  // The pricing itself keeps them.
  EXPECT_EQ(pricing.GetTotalFee(), 60);
  EXPECT_EQ(pricing.GetTotalPatientCharge(), 30);
  EXPECT_TRUE(pricing.NeedsPriorApproval());
}

TEST(CoursePricingTest, ToothListsHoldDistinctTeethInTheOrderAdded) {
  // Add keeps 1 to 255 and ignores anything outside that range or already there, so 16, 11 and 255
  // remain.
  auto list = teeth({16, 11, 16, 0, 256, -3, 255, 11});
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetTooth(0), 16);
  EXPECT_EQ(list->GetTooth(1), 11);
  EXPECT_EQ(list->GetTooth(2), 255);
  for (int index : {-1, 3}) {
    try {
      list->GetTooth(index);
      ADD_FAILURE() << "no error for " << index;
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Index %1 out of bounds (0..2)").arg(index));
    }
  }
  for (int i = 1; i <= 40; ++i) list->Add(i);
  EXPECT_EQ(list->Count(), 41);  // 11 and 16 were there
}

TEST(CoursePricingTest, TheEdiListsAreMadeOnFirstUse) {
  TEdiPricing edi;
  EXPECT_FALSE(edi.HasCategory(0));
  EXPECT_FALSE(edi.HasCategory(1));
  EXPECT_FALSE(edi.HasCharting());
  // Asking for a list may create it, but an empty list does not count as present; it takes an
  // entry, as added below.
  edi.GetCategory(1);
  EXPECT_FALSE(edi.HasCategory(1));
  edi.GetCategory(1).Add().Code = "1401";
  EXPECT_TRUE(edi.HasCategory(1));
  EXPECT_FALSE(edi.HasCategory(0));
  edi.GetCharting().Add(16, 9, 2, TSurfaces{sfOcclusal});
  EXPECT_TRUE(edi.HasCharting());
  EXPECT_THROW(edi.GetCategory(2), EListError);
  EXPECT_FALSE(edi.HasCategory(-1));
}

}  // namespace

// The eDental fee scales window's behaviour over the fake calculator program and its
// two sample fee files: the dates listed last returned to first with the first
// returned selected, and each date's own scale.

#include "claims/eDentalFeeScalesFrm.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <gtest/gtest.h>

namespace {

namespace Setup = FakeCalculatorSetup;

class FeeScalesOverTheFakeCalculator : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    SetForceLegacyFeeCalculator(false);
    Setup::WriteSampleFeeScales(CommonAppDataFolder());
    Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
    pricing = std::make_shared<TPricingServices>(CreateJsonServices());
  }
  void TearDown() override {
    pricing.reset();
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }
  std::shared_ptr<TPricingServices> pricing;
};

TEST_F(FeeScalesOverTheFakeCalculator, DatesLastToFirstTheFirstReturnedSelectedAndEachDatesScale) {
  TeDentalFeeScales scales;
  scales.FillDates(*pricing);
  ASSERT_EQ(scales.Dates().size(), 2);
  // The calculator answers 1 April before 1 July.
  EXPECT_EQ(scales.Dates()[0].Text, "01-Jul-2018");
  EXPECT_EQ(scales.Dates()[1].Text, "01-Apr-2018");
  EXPECT_EQ(scales.Dates()[0].Day, int32_t(EncodeDate(2018, 7, 1)));
  EXPECT_EQ(scales.Selected(), 1);

  scales.Select(*pricing, scales.Selected());
  ASSERT_EQ(scales.RowCount(), Setup::SampleCodes().size() + 2);
  const QStringList april = scales.RowTexts(0);
  EXPECT_EQ(april[0], "0101");
  scales.Select(*pricing, 0);
  EXPECT_EQ(scales.Selected(), 0);
  const QStringList july = scales.RowTexts(0);
  EXPECT_EQ(july[0], "0101");
  EXPECT_NE(july[2], april[2]);  // the April scale is 90% of July's
  EXPECT_EQ(july[2], "23.80");
  // No entry selected: no scale.
  scales.Select(*pricing, -1);
  EXPECT_EQ(scales.RowCount(), 0);
  EXPECT_EQ(scales.Selected(), -1);
}

}  // namespace

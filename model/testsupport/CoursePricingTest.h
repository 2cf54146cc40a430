#pragma once
// A test fixture for pricing treatment courses: temporary folders, the model's
// classes registered and the fee calculator chosen (not the legacy one); the pricing
// observers and the calculator choice are put back afterwards.

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "platform/testsupport/TestSupport.h"

#include <memory>

namespace testsupport {

class TCoursePricingTest : public TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    SetForceLegacyFeeCalculator(false);
  }
  void TearDown() override {
    NhsRulesObserver().reset();
    CalculatorObserver().reset();
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }

  // A new course with a new course's values, dated.
  static std::shared_ptr<TTreatmentCourse> course(TDateTime date) {
    auto c = std::make_shared<TTreatmentCourse>();
    c->SetNewCourseValues();
    c->SetDate(date);
    return c;
  }
};

}  // namespace testsupport

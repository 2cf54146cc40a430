/*
 * Gives a course's fees, patient charges and HTML breakdowns, locking the weakly held course
 * afresh on each call. The old view picks the completed or the estimate pricing object and passes
 * the question on to it. The other view reads its money from the course's GetTotal and asks the
 * pricing services only when a breakdown is built. In both views a vanished course ends the call
 * with EArvaleError.
 */
#include "model/CoursePricingView.h"

#include "model/NhsPricingBreakdown.h"
#include "platform/Exceptions.h"

// The returned pointer owns a share of the course, so the course cannot go away while the caller
// still holds it.
std::shared_ptr<ITreatmentCourse> TCoursePricingView::Course() const {
  std::shared_ptr<ITreatmentCourse> course = m_course.lock();
  if (!course) throw EArvaleError(QStringLiteral("The course of this pricing view no longer exists"));
  return course;
}

// ---------------------------------------------------------------------------
// TOldPricing

std::shared_ptr<ICoursePricing> TOldPricing::pricing(bool completed) const {
  const std::shared_ptr<ITreatmentCourse> course = Course();
  std::shared_ptr<ICoursePricing> result = completed ? course->GetCompletedPricing() : course->GetEstimatePricing();
  if (!result) throw EArvaleError(QStringLiteral("The course has no NHS pricing"));
  return result;
}

double TOldPricing::GetCompletedFee() { return pricing(true)->GetTotalFee(); }
double TOldPricing::GetCompletedPatientCharge() { return pricing(true)->GetTotalPatientCharge(); }
double TOldPricing::GetEstimateFee() { return pricing(false)->GetTotalFee(); }
double TOldPricing::GetEstimatePatientCharge() { return pricing(false)->GetTotalPatientCharge(); }
void TOldPricing::BuildEstimateBreakdown(QString& target) { pricing(false)->BuildBreakdown(target); }
void TOldPricing::BuildCompletedBreakdown(QString& target) { pricing(true)->BuildBreakdown(target); }

// ---------------------------------------------------------------------------
// TDotNetPricing

// GetTotal: kind 0 fee, 1 patient charge; index 0 estimate, 1 completed.
double TDotNetPricing::GetCompletedFee() { return Course()->GetTotal(0, 1); }
double TDotNetPricing::GetCompletedPatientCharge() { return Course()->GetTotal(1, 1); }
double TDotNetPricing::GetEstimateFee() { return Course()->GetTotal(0, 0); }
double TDotNetPricing::GetEstimatePatientCharge() { return Course()->GetTotal(1, 0); }
void TDotNetPricing::BuildEstimateBreakdown(QString& target) { buildBreakdown(ckEstimate, target); }
void TDotNetPricing::BuildCompletedBreakdown(QString& target) { buildBreakdown(ckCompleted, target); }

void TDotNetPricing::buildBreakdown(TCourseItemKind kind, QString& target) const {
  // One lock serves the whole method, so the request and the cap below come from the same course.
  const std::shared_ptr<ITreatmentCourse> course = Course();
  const std::shared_ptr<IJsonResult> answer = MediatorPricingServices()->PriceCourse(
      *course, kind, {TPricingOption::poIncludeDescriptions, TPricingOption::poNoCharting});
  // The priced items come from the answer, but the cap is read from the course itself.
  TDotNetPricingBreakdown(answer->GetParameters(), course->GetPatientChargeCap()).BuildHtml(target);
}

#pragma once
// The pricing views of a course (ICoursePricingView): its money and its HTML
// breakdowns as the treatment page shows them. TOldPricing answers from the legacy
// engine's two pricings of the course, TDotNetPricing from the course's own totals
// (which hold the patient-charge cap and the items no engine prices) and, for a
// breakdown, from one calculator request. Neither keeps its course alive.

#include "model/decl/CoursePricingIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TreatmentCourseIntf.h"

#include <memory>

class TCoursePricingView : public ICoursePricingView {
protected:
  explicit TCoursePricingView(std::weak_ptr<ITreatmentCourse> course) : m_course(std::move(course)) {}
  // EArvaleError when the course is gone.
  std::shared_ptr<ITreatmentCourse> Course() const;

private:
  std::weak_ptr<ITreatmentCourse> m_course;
};

class TOldPricing : public TCoursePricingView {
public:
  explicit TOldPricing(std::weak_ptr<ITreatmentCourse> course) : TCoursePricingView(std::move(course)) {}

  // The totals of the course's pricings (the course computes its totals first when it
  // holds none). EArvaleError when the course has no legacy pricing.
  double GetCompletedFee() override;
  double GetCompletedPatientCharge() override;
  double GetEstimateFee() override;
  double GetEstimatePatientCharge() override;
  void BuildEstimateBreakdown(QString& target) override;
  void BuildCompletedBreakdown(QString& target) override;

private:
  std::shared_ptr<ICoursePricing> pricing(bool completed) const;
};

class TDotNetPricing : public TCoursePricingView {
public:
  explicit TDotNetPricing(std::weak_ptr<ITreatmentCourse> course) : TCoursePricingView(std::move(course)) {}

  double GetCompletedFee() override;
  double GetCompletedPatientCharge() override;
  double GetEstimateFee() override;
  double GetEstimatePatientCharge() override;
  // One "pricing" request of the items with their descriptions and no charting,
  // through the mediator's pricing services; the patient charge is capped by the
  // course's cap. Nothing is kept; a failed request raises.
  void BuildEstimateBreakdown(QString& target) override;
  void BuildCompletedBreakdown(QString& target) override;

private:
  void buildBreakdown(TCourseItemKind kind, QString& target) const;
};

#pragma once
// The legacy NHS rules engine's pricing of one part of a course (its estimate items
// or its completed items): the priced lines, the capped totals, the prior-approval
// test, the warnings about teeth and the EDI view the claim builders read.

#include "store/DataObjects.h"

#include <QString>

#include <cstdint>
#include <memory>

class TPricingItem;   // one priced line
class TStringList;
class IToothList;     // the teeth of a priced line
class IEdiPricing;    // the EDI view of a pricing

// What a pricing adds to its course's totals: the lines the engine priced itself,
// leaving out the adjustment lines (empty code), which the course counts as items
// priced outside the engines.
struct TEngineShare {
  double Fee = 0;
  // Capped as the pricing caps its total patient charge.
  double PatientCharge = 0;
  bool NeedsPriorApproval = false;
};

class ICoursePricing : public virtual IInterface {
public:
  virtual int32_t ItemCount() = 0;
  // Regroups first when lines were added since the last read.
  virtual TPricingItem* GetItem(int32_t index) = 0;
  virtual TPricingItem* AddItem(const QString& code, int32_t count, const QString& description, double fee,
                                double patientCharge, int32_t freeCount, const std::shared_ptr<IToothList>& teeth,
                                bool gp17) = 0;
  // Records an item against the tooth's position (an FDI tooth number).
  virtual void CountCategory(int32_t tooth, const QString& text) = 0;
  // The texts recorded for a tooth position (1 to 32); null when none.
  virtual const TStringList* GetCategoryList(int32_t position) = 0;
  // Null when there are none.
  virtual const TStringList* GetWarnings() = 0;
  virtual double GetTotalFee() = 0;
  // Capped by the course's cap, then by the fee scale's maximum patient charge.
  virtual double GetTotalPatientCharge() = 0;
  virtual double GetPatientChargeCap() = 0;
  virtual bool NeedsPriorApproval() = 0;
  virtual void SetPatientChargeCap(double value) = 0;
  virtual void BuildBreakdown(QString& html) = 0;
  virtual void GetEdiPricing(std::shared_ptr<IEdiPricing>& pricing) = 0;
  // The share of the lines with a non-empty code, for the course's totals.
  virtual TEngineShare GetEngineShare() = 0;
};

// A course's money as the treatment page shows it, whichever engine prices the course
// (ITreatmentCourse::GetPricing hands out a new one on each call). A view does not keep
// its course alive: once the course is gone, every operation raises.
class ICoursePricingView : public virtual IInterface {
public:
  virtual double GetCompletedFee() = 0;
  virtual double GetCompletedPatientCharge() = 0;
  virtual double GetEstimateFee() = 0;
  virtual double GetEstimatePatientCharge() = 0;
  // The HTML breakdown of the estimate items.
  virtual void BuildEstimateBreakdown(QString& target) = 0;
  // The HTML breakdown of the completed items.
  virtual void BuildCompletedBreakdown(QString& target) = 0;
};

#pragma once
// The pricing services: the program's pricing questions as requests to the JSON
// services component, and its answers back as numbers, dates and fee scales.

#include "model/decl/PricingServicesIntf.h"

#include <memory>
#include <vector>

class TPricingServices : public IPricingServices {
public:
  explicit TPricingServices(std::shared_ptr<IJsonServices> services);

  std::shared_ptr<IJsonResult> PriceCourse(ITreatmentCourse& course, TCourseItemKind kind,
                                           const TPricingOptions& options) override;
  void RepriceCourse(ITreatmentCourse& course) override;
  void PriceCourseBoth(ITreatmentCourse& course, std::shared_ptr<IJsonResult>& estimate,
                       std::shared_ptr<IJsonResult>& completed) override;
  bool LookupFeeCode(const QString& code, QString& description, TDateTime date, double& fee,
                     double& patientCharge) override;
  void ListMissingFeeFiles(const QStringList& feeScaleNames, const QStringList& feeInformationNames,
                           QStringList& missingFeeScales, QStringList& missingFeeInformation) override;
  void UpdateCache(TCacheType cacheType) override;
  QList<TDateTime> GetFeeScaleDates() override;
  std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime date) override;

  // The object's "total": its "dentist" (the fee) and "patient" (the patient charge)
  // numbers; 0 for what is missing.
  static void ReadTotals(const TJsonValue& object, double& fee, double& patientCharge);
  // The "pricing" request of the course's items of the kind.
  static TJsonValue PricingRequest(ITreatmentCourse& course, TCourseItemKind kind, const TPricingOptions& options);
  // Whether the item is in the "pricing" request of the kind: an NHS item of that part
  // with a text.
  static bool InPricingRequest(const TTreatment& item, TCourseItemKind kind);

private:
  // Sends the request; a strict one raises the answer's error and checks its type.
  std::shared_ptr<IJsonResult> strict(const TJsonValue& request, const char* service);
  void storeTotals(ITreatmentCourse& course, const IJsonResult& estimate, const IJsonResult& completed);

  std::shared_ptr<IJsonServices> m_services;
};

// The program's pricing services: TPricingServices over the JSON services component
// registered in the settings (CreateJsonServices: EComError when none is).
std::shared_ptr<IPricingServices> CreatePricingServices();

// An NHS fee scale as the calculator answers it.
class TNhsFeeScale : public INhsFeeScale {
public:
  void Add(const TNhsFeeItem& item) { m_items.push_back(item); }
  int32_t ItemCount() const override { return int32_t(m_items.size()); }
  const TNhsFeeItem& GetItem(int32_t index) const override;

private:
  std::vector<TNhsFeeItem> m_items;
};

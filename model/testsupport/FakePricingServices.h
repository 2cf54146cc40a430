#pragma once
// Pricing services for tests of what sits on the calculator: they record each
// request and answer what the test puts in their fields (or raise the error given),
// with answers held as a component answer is.

#include "model/decl/PricingServicesIntf.h"
#include "platform/Exceptions.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// A successful component answer: {"response": type, "parameters": parameters}.
class TestJsonResult : public IJsonResult {
public:
  TestJsonResult(const QString& responseType, TJsonValue parameters)
      : m_json{{"response", responseType.toStdString()}, {"parameters", std::move(parameters)}} {}
  const TJsonValue& GetJson() const override { return m_json; }
  const TJsonValue& GetParameters() const override { return m_json["parameters"]; }
  QString GetResponseType() const override { return QString::fromStdString(m_json["response"].get<std::string>()); }
  QString GetExceptionClass() const override { return {}; }
  bool IsError() const override { return false; }
  QString GetMessage() const override { return {}; }
  void RaiseIfError() const override {}
  void CheckResponseType(const QString&) const override {}

private:
  TJsonValue m_json;
};

class FakePricingServices : public IPricingServices {
public:
  struct PricingRequest {
    TCourseItemKind kind;
    TPricingOptions options;
  };
  struct Fee {
    QString description;
    double fee = 0;
    double patientCharge = 0;
  };

  // Raised by every request while not empty.
  QString error;
  // "pricing": the answer's parameters.
  TJsonValue pricingParameters = TJsonValue::object();
  std::vector<PricingRequest> pricingRequests;
  // PriceCourseBoth: the answers' parameters (the estimate's and the completed items'),
  // and how often it was asked.
  TJsonValue estimateParameters = TJsonValue::object();
  TJsonValue completedParameters = TJsonValue::object();
  int priceBothCalls = 0;
  // "lookupFeeCode": the codes the calculator knows.
  std::map<QString, Fee> fees;
  std::vector<std::pair<QString, TDateTime>> lookups;
  // "listMissingFeeFiles": the answer, and the lists asked about.
  QStringList missingFeeScales, missingFeeInformation;
  std::vector<std::pair<QStringList, QStringList>> listed;
  // "updateCache".
  std::vector<TCacheType> cacheUpdates;

  std::shared_ptr<IJsonResult> PriceCourse(ITreatmentCourse&, TCourseItemKind kind,
                                           const TPricingOptions& options) override {
    pricingRequests.push_back({kind, options});
    raiseIfAsked();
    return std::make_shared<TestJsonResult>(QStringLiteral("pricing"), pricingParameters);
  }
  void RepriceCourse(ITreatmentCourse&) override { raiseIfAsked(); }
  void PriceCourseBoth(ITreatmentCourse&, std::shared_ptr<IJsonResult>& estimate,
                       std::shared_ptr<IJsonResult>& completed) override {
    ++priceBothCalls;
    raiseIfAsked();
    estimate = std::make_shared<TestJsonResult>(QStringLiteral("pricing"), estimateParameters);
    completed = std::make_shared<TestJsonResult>(QStringLiteral("pricing"), completedParameters);
  }
  bool LookupFeeCode(const QString& code, QString& description, TDateTime date, double& fee,
                     double& patientCharge) override {
    lookups.emplace_back(code, date);
    raiseIfAsked();
    const auto found = fees.find(code);
    if (found == fees.end()) return false;
    description = found->second.description;
    fee = found->second.fee;
    patientCharge = found->second.patientCharge;
    return true;
  }
  void ListMissingFeeFiles(const QStringList& feeScaleNames, const QStringList& feeInformationNames,
                           QStringList& missingScales, QStringList& missingInformation) override {
    listed.emplace_back(feeScaleNames, feeInformationNames);
    raiseIfAsked();
    missingScales = missingFeeScales;
    missingInformation = missingFeeInformation;
  }
  void UpdateCache(TCacheType cacheType) override { cacheUpdates.push_back(cacheType); }
  QList<TDateTime> GetFeeScaleDates() override {
    raiseIfAsked();
    return {};
  }
  std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime) override {
    raiseIfAsked();
    return nullptr;
  }

private:
  void raiseIfAsked() const {
    if (!error.isEmpty()) throw EArvaleError(error);
  }
};

}  // namespace testsupport

/*
 * Builds a JSON request for each pricing question, sends it through the shared IJsonServices and
 * unpacks the answer into numbers, dates or fee scales. Requests that callers depend on go through
 * strict, which raises on an error answer; the missing-files check and the cache update are sent
 * leniently. Answers are read with the JsonMembers helpers, and list items of the wrong type are
 * skipped with a warning. Course pricing always asks twice, once for the estimate and once for the
 * completed items, and stores both sets of totals on the course together.
 */
#include "model/PricingServices.h"

#include "model/JsonMembers.h"
#include "model/JsonServices.h"
#include "model/JsonUtils.h"
#include "model/Treatments.h"
#include "model/eDentalUtils.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/CSIntf.h"

namespace {

// Gives the place named in warnings about an answer, for example "pricing answer".
QString answerOf(const char* service) { return Format(u"%s answer", {QString::fromUtf8(service)}); }

// Takes the parameters by value and moves them in, so a caller that passes std::move hands over a
// large treatment list without a copy.
TJsonValue serviceRequest(const char* service, TJsonValue parameters) {
  TJsonValue request = TJsonValue::object();
  request["service"] = service;
  request["parameters"] = std::move(parameters);
  return request;
}

std::string text(const QString& value) { return value.toStdString(); }

// The strings of a list member; other items are left out with a warning.
QStringList stringList(const TJsonValue& object, const char* name, const QString& where) {
  QStringList strings;
  const TJsonValue* list = JsonMembers::List(object, name, where);
  // A null list means there is nothing to read, so the caller gets an empty list and not an error.
  if (!list) return strings;
  for (const TJsonValue& item : *list) {
    if (item.is_string())
      strings << QString::fromStdString(item.get_ref<const std::string&>());
    else
      JsonMembers::WarnWrongType(name, where, item, "a list of strings");
  }
  return strings;
}

}  // namespace

TPricingServices::TPricingServices(std::shared_ptr<IJsonServices> services) : m_services(std::move(services)) {}

std::shared_ptr<IPricingServices> CreatePricingServices() {
  return std::make_shared<TPricingServices>(CreateJsonServices());
}

// The flag true asks SendRequest to raise an error answer. The type check then makes sure the
// answer belongs to the service asked, so callers can read its parameters without testing IsError.
std::shared_ptr<IJsonResult> TPricingServices::strict(const TJsonValue& request, const char* service) {
  std::shared_ptr<IJsonResult> result = m_services->SendRequest(request, true);
  result->CheckResponseType(QString::fromUtf8(service));
  return result;
}

// Puts the course date, the options and the matching items into one request. Optional members are
// written only when they apply: without poTotalsOnly there is no "totalOnly" at all, not a false
// one.
TJsonValue TPricingServices::PricingRequest(ITreatmentCourse& course, TCourseItemKind kind,
                                            const TPricingOptions& options) {
  TJsonValue parameters = TJsonValue::object();
  parameters["acceptanceDate"] = text(TJsonUtils::FormatDate(course.GetDate()));
  if (options.contains(TPricingOption::poTotalsOnly)) parameters["totalOnly"] = true;
  QStringList names;
  if (options.contains(TPricingOption::poIncludeDescriptions)) names << QStringLiteral("IncludeDescriptions");
  if (options.contains(TPricingOption::poNoCharting)) names << QStringLiteral("NoCharting");
  // Both options together are sent as the single string "IncludeDescriptions, NoCharting", not as
  // a JSON list.
  if (!names.isEmpty()) parameters["options"] = text(names.join(QStringLiteral(", ")));
  TJsonValue treatments = TJsonValue::array();
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    const std::shared_ptr<TTreatment> item = course.GetTreatment(i);
    // The same test is public as InPricingRequest, so other code can tell which items an answer
    // covers. Items are sent in course order.
    if (!InPricingRequest(*item, kind)) continue;
    TJsonValue treatment = TJsonValue::object();
    treatment["code"] = text(item->GetText());
    treatment["tooth"] = item->GetTooth();
    treatment["surfaces"] = text(TeDentalUtils::SurfacesText(item->GetSurfaces()));
    if (item->GetStatus().Contains(TTreatmentState::tsFreeReplacement)) treatment["freeReplacement"] = true;
    treatments.push_back(std::move(treatment));
  }
  // The list is sent even when no item matched, so a course without items of the kind still gets a
  // priced answer.
  parameters["treatments"] = std::move(treatments);
  return serviceRequest("pricing", std::move(parameters));
}

// Any kind other than ckEstimate selects the completed items. The status is a set, so an item
// holding both states goes into both requests. An item whose text is only blanks has no code to
// price and is left out.
bool TPricingServices::InPricingRequest(const TTreatment& item, TCourseItemKind kind) {
  const TTreatmentState state = kind == ckEstimate ? TTreatmentState::tsEstimate : TTreatmentState::tsComplete;
  return item.IsNhsItem() && item.GetStatus().Contains(state) && !item.GetText().trimmed().isEmpty();
}

std::shared_ptr<IJsonResult> TPricingServices::PriceCourse(ITreatmentCourse& course, TCourseItemKind kind,
                                                           const TPricingOptions& options) {
  return strict(PricingRequest(course, kind, options), "pricing");
}

void TPricingServices::ReadTotals(const TJsonValue& object, double& fee, double& patientCharge) {
  // Both results are zeroed first, so an answer without "total" leaves 0 in them and not the
  // caller's old values.
  fee = 0;
  patientCharge = 0;
  const QString where = answerOf("pricing");
  const TJsonValue* total = JsonMembers::Object(object, "total", where);
  if (!total) return;
  fee = JsonMembers::Number(*total, "dentist", where);
  patientCharge = JsonMembers::Number(*total, "patient", where);
}

// Hands all totals to the course in one call, so the estimate and completed figures change
// together.
void TPricingServices::storeTotals(ITreatmentCourse& course, const IJsonResult& estimate,
                                   const IJsonResult& completed) {
  double estimateFee = 0, estimateCharge = 0, completedFee = 0, completedCharge = 0;
  ReadTotals(estimate.GetParameters(), estimateFee, estimateCharge);
  ReadTotals(completed.GetParameters(), completedFee, completedCharge);
  // Approval is a question of what is planned: the estimate's answer says.
  const bool needsApproval = JsonMembers::Boolean(estimate.GetParameters(), "requiresApproval", answerOf("pricing"));
  course.ApplyCalculatedTotals(needsApproval, estimateFee, estimateCharge, completedFee, completedCharge);
}

// Both requests finish before anything is stored: if either raises, the course keeps its earlier
// totals. Only totals are requested, since the answers are dropped afterwards.
void TPricingServices::RepriceCourse(ITreatmentCourse& course) {
  const TPricingOptions totalsOnly{TPricingOption::poTotalsOnly};
  const std::shared_ptr<IJsonResult> estimate = PriceCourse(course, ckEstimate, totalsOnly);
  const std::shared_ptr<IJsonResult> completed = PriceCourse(course, ckCompleted, totalsOnly);
  storeTotals(course, *estimate, *completed);
}

// Like RepriceCourse, but asks for full answers and hands them to the caller. If the second
// request raises, estimate already holds the new answer while the course's totals are untouched.
void TPricingServices::PriceCourseBoth(ITreatmentCourse& course, std::shared_ptr<IJsonResult>& estimate,
                                       std::shared_ptr<IJsonResult>& completed) {
  estimate = PriceCourse(course, ckEstimate, {});
  completed = PriceCourse(course, ckCompleted, {});
  storeTotals(course, *estimate, *completed);
}

bool TPricingServices::LookupFeeCode(const QString& code, QString& description, TDateTime date, double& fee,
                                     double& patientCharge) {
  // The results are cleared before the request, so they hold no old values when the code is not
  // found or the request raises.
  description.clear();
  fee = 0;
  patientCharge = 0;
  TJsonValue parameters = TJsonValue::object();
  parameters["acceptanceDate"] = text(TJsonUtils::FormatDate(date));
  parameters["code"] = text(code);
  const std::shared_ptr<IJsonResult> result = strict(serviceRequest("lookupFeeCode", std::move(parameters)),
                                                     "lookupFeeCode");
  const TJsonValue& answer = result->GetParameters();
  const QString where = answerOf("lookupFeeCode");
  if (!JsonMembers::Boolean(answer, "found", where)) return false;
  description = JsonMembers::String(answer, "description", where);
  // A code that is found without a "fee" object still returns true, with both amounts 0.
  if (const TJsonValue* fees = JsonMembers::Object(answer, "fee", where)) {
    fee = JsonMembers::Number(*fees, "dentist", where);
    patientCharge = JsonMembers::Number(*fees, "patient", where);
  }
  return true;
}

void TPricingServices::ListMissingFeeFiles(const QStringList& feeScaleNames, const QStringList& feeInformationNames,
                                           QStringList& missingFeeScales, QStringList& missingFeeInformation) {
  missingFeeScales.clear();
  missingFeeInformation.clear();
  TJsonValue parameters = TJsonValue::object();
  parameters["feeScales"] = TJsonUtils::StringsToList(feeScaleNames);
  parameters["feeInformation"] = TJsonUtils::StringsToList(feeInformationNames);
  // Sent with false, so an error answer comes back as a result to be tested here. It is logged and
  // both lists stay empty; empty lists therefore mean either that nothing is missing or that the
  // check failed.
  const std::shared_ptr<IJsonResult> result =
      m_services->SendRequest(serviceRequest("listMissingFeeFiles", std::move(parameters)), false);
  if (result->IsError()) {
    CodeSite().LogError(
        Format(u"%s in listMissingFeeFiles: %s", {result->GetExceptionClass(), result->GetMessage()}));
    return;
  }
  const QString where = answerOf("listMissingFeeFiles");
  missingFeeScales = stringList(result->GetParameters(), "feeScales", where);
  missingFeeInformation = stringList(result->GetParameters(), "feeInformation", where);
}

// Any type other than ctFeeScale is sent as "FeeInformation". The answer is not looked at, so the
// caller learns nothing about the outcome.
void TPricingServices::UpdateCache(TCacheType cacheType) {
  TJsonValue parameters = TJsonValue::object();
  parameters["cacheType"] = cacheType == TCacheType::ctFeeScale ? "FeeScale" : "FeeInformation";
  m_services->SendRequest(serviceRequest("updateCache", std::move(parameters)), false);
}

// This request carries no "parameters" member. The dates come back as plain numbers used directly
// as TDateTime values, unlike the dates in requests, which are sent as formatted text.
QList<TDateTime> TPricingServices::GetFeeScaleDates() {
  TJsonValue request = TJsonValue::object();
  request["service"] = "feeScaleDates";
  const std::shared_ptr<IJsonResult> result = strict(request, "feeScaleDates");
  QList<TDateTime> dates;
  const QString where = answerOf("feeScaleDates");
  const TJsonValue* list = JsonMembers::List(result->GetParameters(), "dates", where);
  if (!list) return dates;
  for (const TJsonValue& item : *list) {
    if (item.is_number())
      dates << item.get<double>();
    else
      JsonMembers::WarnWrongType("dates", where, item, "a list of numbers");
  }
  return dates;
}

// Returns a scale in every case that does not raise: without an "items" list it is empty, never
// null. Items keep the order of the answer.
std::shared_ptr<INhsFeeScale> TPricingServices::GetFeeScale(TDateTime date) {
  TJsonValue parameters = TJsonValue::object();
  parameters["date"] = text(TJsonUtils::FormatDate(date));
  const std::shared_ptr<IJsonResult> result = strict(serviceRequest("getFeeScale", std::move(parameters)),
                                                     "getFeeScale");
  auto scale = std::make_shared<TNhsFeeScale>();
  const QString where = answerOf("getFeeScale");
  const TJsonValue* items = JsonMembers::List(result->GetParameters(), "items", where);
  if (!items) return scale;
  for (const TJsonValue& item : *items) {
    if (!item.is_object()) {
      JsonMembers::WarnWrongType("items", where, item, "a list of objects");
      // One malformed entry is skipped so that the rest of the scale can still be used.
      continue;
    }
    scale->Add(TNhsFeeItem(JsonMembers::String(item, "code", where), JsonMembers::String(item, "description", where),
                           JsonMembers::Number(item, "dentist", where), JsonMembers::Number(item, "patient", where)));
  }
  return scale;
}

const TNhsFeeItem& TNhsFeeScale::GetItem(int32_t index) const {
  // Valid indexes run from 0 to ItemCount() - 1. The negative test must come before the cast to
  // size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= ItemCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_items[std::size_t(index)];
}

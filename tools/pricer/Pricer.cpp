/*
 * Reads a JSON course strictly, runs a newly built rules engine over it with a single fee scale,
 * and writes the figures out as JSON. PriceCourseJson drives the work: readCourse and the typed
 * readers fill the course or throw TSchemaError, the scale and engine go into process-wide slots,
 * CalculateTotals runs, and pricingJson turns the estimated and completed pricings into JSON.
 * Because those slots belong to the whole process, TProcessState puts back their former contents
 * on return, and two calls must not run at the same time.
 */
#include "tools/pricer/Pricer.h"

#include "model/CoursePricing.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "platform/Exceptions.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace {

using json = nlohmann::ordered_json;

// Input that does not follow the course schema.
struct TSchemaError {
  std::string Message;
};

// Being marked as never returning lets enumValue end in a refusal without a return after it.
[[noreturn]] void refuse(const std::string& message) { throw TSchemaError{message}; }

// The member, or null when absent.
const json& member(const json& object, const char* name) {
  // The function returns a reference, so the null has to outlive the call. A found value is a
  // reference into the object and lasts no longer than that does. An explicit null and an absent
  // member look the same to the callers.
  static const json null;
  const auto it = object.find(name);
  return it == object.end() ? null : *it;
}

bool boolean(const json& object, const char* name, bool fallback) {
  const json& value = member(object, name);
  if (value.is_null()) return fallback;
  if (!value.is_boolean()) refuse(std::string(name) + " is not a boolean");
  return value.get<bool>();
}

double number(const json& object, const char* name) {
  const json& value = member(object, name);
  if (value.is_null()) return 0;
  if (!value.is_number()) refuse(std::string(name) + " is not a number");
  return value.get<double>();
}

int64_t integer(const json& object, const char* name, int64_t fallback) {
  const json& value = member(object, name);
  if (value.is_null()) return fallback;
  // A number written with a fraction part, even 2.0, is not an integer here. The range check below
  // lets readItem narrow the result to int32_t.
  if (!value.is_number_integer()) refuse(std::string(name) + " is not an integer");
  const int64_t result = value.get<int64_t>();
  if (result < INT32_MIN || result > INT32_MAX) refuse(std::string(name) + " is out of range");
  return result;
}

QString text(const json& object, const char* name) {
  const json& value = member(object, name);
  if (value.is_null()) return QString();
  if (!value.is_string()) refuse(std::string(name) + " is not a string");
  return QString::fromStdString(value.get<std::string>());
}

// Matches the name exactly, upper and lower case included, and uses its position in the list as
// the enum's value. The names must therefore stand in the order of the enumerators, counted from
// 0.
template <class E>
E enumValue(const json& object, const char* name, E fallback) {
  const json& value = member(object, name);
  if (value.is_null()) return fallback;
  if (!value.is_string()) refuse(std::string(name) + " is not a string");
  const std::string given = value.get<std::string>();
  const TEnumInfo& info = EnumInfoOf<E>();
  for (int i = 0; i < info.Count(); ++i)
    if (info.Name(i).toStdString() == given) return static_cast<E>(i);
  refuse(std::string(name) + ": unknown name \"" + given + "\"");
}

// "yyyy-mm-dd" from 1950 on.
TDateTime dateValue(const json& value, const char* name) {
  if (!value.is_string()) refuse(std::string(name) + " is not a date");
  static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const QRegularExpressionMatch match = pattern.match(QString::fromStdString(value.get<std::string>()));
  TDateTime date = 0;
  // The pattern checks the shape alone: 2026-13-01 passes it, and TryEncodeDate has to decide
  // whether such a day exists.
  if (!match.hasMatch() ||
      !TryEncodeDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), date))
    refuse(std::string(name) + " is not a date yyyy-mm-dd");
  if (match.captured(1).toInt() < 1950) refuse(std::string(name) + " is before 1950");
  return date;
}

// Quadrants 1 to 4 have eight positions and 5 to 8 have five, so 48 is accepted and 56 is not.
// Zero and negative numbers fall through to false.
bool isFdiTooth(int64_t tooth) {
  const int64_t quadrant = tooth / 10, position = tooth % 10;
  if (quadrant >= 1 && quadrant <= 4) return position >= 1 && position <= 8;
  if (quadrant >= 5 && quadrant <= 8) return position >= 1 && position <= 5;
  return false;
}

// Small letters count as capitals, and an empty text gives an empty set.
TSurfaces surfacesValue(const QString& letters) {
  TSurfaces surfaces;
  for (QChar c : letters) {
    switch (c.toUpper().unicode()) {
      case u'B': surfaces.Include(sfBuccal); break;
      case u'L': surfaces.Include(sfLingual); break;
      case u'I': surfaces.Include(sfIncisal); break;
      case u'P': surfaces.Include(sfPalatal); break;
      case u'M': surfaces.Include(sfMedial); break;
      case u'D': surfaces.Include(sfDistal); break;
      case u'O': surfaces.Include(sfOcclusal); break;
      default: refuse("surfaces: \"" + letters.toStdString() + "\" holds a letter other than BLIPMDO");
    }
  }
  return surfaces;
}

void readItem(TTreatmentCourse& course, const json& object) {
  if (!object.is_object()) refuse("an item is not an object");
  const int64_t tooth = integer(object, "tooth", 0);
  // An absent tooth reads as 0, which is let through without the FDI check.
  if (tooth != 0 && !isFdiTooth(tooth)) refuse("tooth " + std::to_string(tooth) + " is not an FDI tooth");
  // An item without a status counts as an estimate. A list replaces this default altogether, so an
  // empty list leaves the item with no state.
  TTreatmentStatus status{TTreatmentState::tsEstimate};
  const json& states = member(object, "status");
  if (!states.is_null()) {
    if (!states.is_array()) refuse("status is not a list");
    status = TTreatmentStatus{};
    for (const json& state : states) {
      // enumValue looks a value up by name, so the bare list element is put into a small object
      // first. A null element then reads as tsEstimate.
      const json wrapped = {{"status", state}};
      status.Include(enumValue<TTreatmentState>(wrapped, "status", TTreatmentState::tsEstimate));
    }
  }
  const json& date = member(object, "date");
  const std::shared_ptr<TTreatment> item = course.NewTreatment();
  item->SetFeeType(int32_t(integer(object, "fee_type", TTreatment::NhsFeeType)));
  item->SetText(text(object, "code"));
  item->SetTooth(int32_t(tooth));
  item->SetSurfaces(surfacesValue(text(object, "surfaces")));
  item->SetStatus(status);
  item->SetSpecialFillingInlay(enumValue<TSpecialFillingInlay>(object, "special", sfNone));
  item->SetDate(date.is_null() ? 0 : dateValue(date, "item date"));
  item->SetFee(number(object, "fee"));
  item->SetPatientFee(number(object, "patient_fee"));
}

std::shared_ptr<TTreatmentCourse> readCourse(const QByteArray& bytes) {
  // The last argument turns off exceptions: bad text comes back as a discarded value and is
  // refused in our own words.
  const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded()) refuse("not JSON");
  if (!document.is_object()) refuse("the course is not an object");
  auto course = std::make_shared<TTreatmentCourse>();
  // The course date is the one member that has to be present; the others have a fallback.
  if (member(document, "date").is_null()) refuse("date is missing");
  course->SetDate(dateValue(member(document, "date"), "date"));
  course->SetExemption(enumValue<TExemptionType>(document, "exemption", etNone));
  // Given in whole pence and stored in pounds: 1234 becomes 12.34. completion_ag3 below is passed
  // on without this division.
  course->SetAG3Amount(double(integer(document, "ag3_amount_pence", 0)) / 100.0);
  course->SetExemptionStatusChanged(boolean(document, "exemption_status_changed", false));
  course->SetCompletionExType(enumValue<TExemptionType>(document, "completion_ex_type", etNone));
  course->SetCompletionAG3(number(document, "completion_ag3"));
  course->SetUseLegacyFeeCalculator(boolean(document, "use_legacy_fee_calculator", false));
  const json& items = member(document, "items");
  if (!items.is_null() && !items.is_array()) refuse("items is not a list");
  if (items.is_array())
    for (const json& item : items) readItem(*course, item);
  return course;
}


// Rounds to whole pence with halves away from zero, so 12.346 is written as 12.35.
double money(double amount) { return std::round(amount * 100.0) / 100.0; }

json pricingJson(const std::shared_ptr<ICoursePricing>& pricing) {
  // A pricing that does not exist is written as JSON null, not as an empty object.
  if (!pricing) return nullptr;
  json result;
  // The two limits are asked of TCoursePricing itself; with another implementation both are
  // written as 0.
  const auto* concrete = dynamic_cast<TCoursePricing*>(pricing.get());
  result["max_patient_charge"] = money(concrete ? concrete->GetMaxPatientCharge() : 0);
  result["prior_approval_limit"] = money(concrete ? concrete->GetPriorApprovalLimit() : 0);
  json lines = json::array();
  for (int32_t i = 0; i < pricing->ItemCount(); ++i) {
    const TPricingItem* line = pricing->GetItem(i);
    json teeth = json::array();
    if (line->Teeth)
      for (int32_t t = 0; t < line->Teeth->Count(); ++t) teeth.push_back(line->Teeth->GetTooth(t));
    lines.push_back({{"code", line->Code.toStdString()},
                     {"count", line->GetCount()},
                     {"free", line->FreeCount},
                     {"group_count", line->GetGroupCount()},
                     {"description", line->Description.toStdString()},
                     {"fee", money(line->Fee)},
                     {"charge", money(line->PatientCharge)},
                     {"gp17", line->GP17},
                     {"max_fee_applies", line->MaxFeeApplies},
                     {"teeth", teeth}});
  }
  result["lines"] = lines;
  result["total_fee"] = money(pricing->GetTotalFee());
  result["total_charge"] = money(pricing->GetTotalPatientCharge());
  result["prior_approval"] = pricing->NeedsPriorApproval();
  json warnings = json::array();
  if (const TStringList* list = pricing->GetWarnings())
    for (const QString& warning : list->Lines()) warnings.push_back(warning.toStdString());
  result["warnings"] = warnings;
  return result;
}

// Restores what the run replaced in the process.
struct TProcessState {
  // The members copy the current state as the object is made, so it must be made before anything
  // is replaced. The shared pointers also keep the former manager and engine alive during the run.
  std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
  std::shared_ptr<ITreatmentObserver2> engine = NhsRulesObserver();
  bool forceLegacy = ForceLegacyFeeCalculator();
  ~TProcessState() {
    FeeScalesManager() = manager;
    NhsRulesObserver() = engine;
    SetForceLegacyFeeCalculator(forceLegacy);
  }
};

TPricerOutcome failure(const std::string& message) { return TPricerOutcome{2, {}, "arvale-price: " + message + "\n"}; }

// An error met while pricing is reported as a result, on Out with exit status 0, whereas failure()
// gives status 2 and a message on Err.
std::string errorDocument(const Exception& e) {
  return json{{"engine", "legacy"}, {"error", {{"class", e.className()}, {"message", e.message().toStdString()}}}}
             .dump(2) +
         "\n";
}

}  // namespace

TOneFeeScale::TOneFeeScale(std::shared_ptr<IFeeScale2> scale) : m_scale(std::move(scale)) {}

std::shared_ptr<IFeeScale2> TOneFeeScale::FeeScaleAtDate(TDateTime date) {
  // Before its own date the scale is not in force, and the caller gets null.
  return m_scale->GetDate() <= date ? m_scale : nullptr;
}

std::shared_ptr<IFeeScale2> TOneFeeScale::GetFeeScale(int32_t id) {
  // m_ids stays empty, so this manager offers no ID to ask for, and a request by ID is an error.
  throw EArvaleError(Format(u"No fee scale with ID %d", {id}));
}

std::shared_ptr<IFeeScale2> TOneFeeScale::GetByIndex(int32_t index) {
  if (index != 0) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_scale;
}

TPricerOutcome PriceCourseJson(const QByteArray& courseBytes, const QString& feeFile) {
  // Declared first so that it is destroyed last, after the course, on each way out of the
  // function.
  TProcessState saved;
  // Cleared before the course is asked which engine it uses, so a setting left on in the process
  // is not in force during the run.
  SetForceLegacyFeeCalculator(false);
  std::shared_ptr<TTreatmentCourse> course;
  try {
    course = readCourse(courseBytes);
  } catch (const TSchemaError& e) {
    return failure("the course: " + e.Message);
  } catch (const Exception& e) {
    return failure(std::string("the course: ") + e.what());
  }
  // Returns before the fee file is touched, so a missing fee file goes unnoticed for such a
  // course.
  if (course->UsesCalculator()) return TPricerOutcome{0, json{{"engine", "calculator"}}.dump() + "\n", {}};

  QFile file(feeFile);
  // Opened just to report an unreadable file with the system's reason; LoadFromFile is given the
  // path, not this handle.
  if (!file.open(QIODevice::ReadOnly)) return failure(feeFile.toStdString() + ": " + file.errorString().toStdString());
  file.close();
  try {
    auto scale = std::make_shared<TFeeScale2>();
    try {
      scale->LoadFromFile(feeFile, false);
    } catch (const EListError&) {
      return failure(feeFile.toStdString() + ": a fee-scale file has at least three lines");
    }
    scale->Loaded();
    FeeScalesManager() = std::make_shared<TOneFeeScale>(scale);
    auto engine = std::make_shared<TNHSRules>();
    // The rule table is built before the engine is installed, and both engine and scale are in
    // place before CalculateTotals.
    engine->BuildRuleTable();
    NhsRulesObserver() = engine;

    course->CalculateTotals();
    json result;
    result["engine"] = "legacy";
    result["patient_charge_cap"] = money(course->GetPatientChargeCap());
    result["estimate"] = pricingJson(course->GetEstimatePricing());
    result["completed"] = pricingJson(course->GetCompletedPricing());
    // The first argument picks fee (0) or charge (1), the second estimate (0) or completed (1).
    result["totals"] = {{"estimate_fee", money(course->GetTotal(0, 0))},
                        {"estimate_charge", money(course->GetTotal(1, 0))},
                        {"completed_fee", money(course->GetTotal(0, 1))},
                        {"completed_charge", money(course->GetTotal(1, 1))}};
    result["prior_approval"] = course->GetNeedsPriorApproval();
    // Comes after the last figure has been read from the course and its pricings.
    course->DetachLegacyPricing();
    return TPricerOutcome{0, result.dump(2) + "\n", {}};
  } catch (const EArvaleError& e) {
    course->DetachLegacyPricing();
    // This handler has to stand before the one for Exception, its base class, which would
    // otherwise take the error and turn it into exit status 2.
    return TPricerOutcome{0, errorDocument(e), {}};
  } catch (const Exception& e) {
    return failure(e.what());
  }
}

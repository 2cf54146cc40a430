/*
 * Builds one claim from a JSON request in a fixed order: the patient is found by code and loaded
 * into a bundle, a course is added, treatments are entered on it, the bundle is saved, and only
 * then are the completed fee and patient charge read. The steps share the request, bundle and
 * course as members, so each relies on the ones before it. Claim options are looked up by name in
 * a table of handlers that change the course or the patient. An unknown patient, exemption or
 * option stops the claim before the save, whereas a treatment that raises an Exception is dropped
 * and reported.
 */
#include "claims/eDentalPrepareAccreditationClaim.h"

#include "claims/AutomationCommands.h"
#include "claims/AutomationUnit.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/Treatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <functional>
#include <map>

using namespace Automation;

namespace {

QString boolName(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
// Text other than "true", in whatever letter case, counts as false without an error, so "yes", "1"
// and an empty value switch an option off.
bool isTrue(const QString& value) { return value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0; }
template <class E> QString enumName(E value) { return QString::fromLatin1(EnumInfoOf<E>().Name(value)); }

const std::map<QString, TExemptionType>& exemptions() {
  // Keys have to be in lower case, because exemptionNamed lowers the name before it searches; a
  // key with a capital could never be matched.
  static const std::map<QString, TExemptionType> table = {
      {QStringLiteral("none"), etNone},
      {QStringLiteral("under 18"), etUnder18},
      {QStringLiteral("18 in ft education"), etStudent18},
      {QStringLiteral("expecting a baby"), etExpectingBaby},
      {QStringLiteral("income support"), etIncomeSupport},
      {QStringLiteral("job seekers"), etJobSeekers},
      {QStringLiteral("hc2"), etAG2},
      {QStringLiteral("hc3"), etAG3},
      {QStringLiteral("universal credit"), etUniversalCredit},
  };
  return table;
}

TExemptionType exemptionNamed(const QString& name) {
  const auto found = exemptions().find(name.toLower());
  // An unknown name throws instead of falling back to etNone, so a misspelt exemption cannot pass
  // as a claim without one.
  if (found == exemptions().end()) throw EAutomationError(QStringLiteral("Unknown exemption type \"%1\"").arg(name));
  return found->second;
}

void log(const QString& text) { Log(text); }

// What a handler may touch while AddCourse applies the options. The references are borrowed for
// that call only, so a handler must not keep them. adjustAge is a callback because the handlers
// are free functions and cannot reach the private AdjustAge themselves.
struct TOptionContext {
  ITreatmentCourse& course;
  IDentalPatient& patient;
  std::function<void(TExemptionType)> adjustAge;
};

using TOptionHandler = std::function<void(TOptionContext& context, const QString& value)>;

void setArrangement(ITreatmentCourse& course, TTreatmentArrangement arrangement, bool on) {
  // The set is read, changed and written back whole, so the other arrangements on the course
  // survive. With special needs already set, "external trauma" as "true" leaves both in, and as
  // "false" takes out only the trauma entry.
  TTreatmentArrangements arrangements = course.GetArrangements();
  if (on)
    arrangements.Include(arrangement);
  else
    arrangements.Exclude(arrangement);
  course.SetArrangements(arrangements);
  log(QStringLiteral("Arrangement %1 set to %2").arg(enumName(arrangement), boolName(on)));
}

const std::map<QString, TOptionHandler>& options() {
  // Keys are in lower case because AddCourse lowers the option name before the search. A handler
  // gets its value as plain text, and any checking of it is left to the handler; an error thrown
  // here leaves Prepare before the save.
  static const std::map<QString, TOptionHandler> table = {
      {QStringLiteral("certificate"), [](TOptionContext& c, const QString& v) { c.patient.SetNumber(v); }},
      {QStringLiteral("recipient"),
       [](TOptionContext& c, const QString& v) {
         TCommaStrings parts;
         // Quotes are doubled first, and only then is each comma turned into a closing quote, a
         // comma and an opening quote; in the other order the quotes just added would be doubled
         // too. Quoting protects the blanks inside a part: Jane Doe, 01/02/1980 becomes "Jane
         // Doe"," 01/02/1980" and gives two parts. The blank kept after the comma is why the later
         // parts are trimmed.
         parts.SetCommaText(u'"' + QString(v).replace(u'"', QStringLiteral("\"\"")).replace(u',', QStringLiteral("\",\"")) + u'"');
         if (parts.size() < 2)
           throw EAutomationError(
               QStringLiteral("Recipient invalid: \"%1\". Must have at least name and DOB.").arg(v));
         const SplitText name = SplitAtFirstSpace(parts[0]);
         c.course.SetRecipientForename(name.first);
         c.course.SetRecipientSurname(name.rest);
         c.course.SetRecipientDOB(TextToDate(parts[1].trimmed()));
         if (parts.size() > 2) c.course.SetRecipientNINo(parts[2].trimmed());
         log(QStringLiteral("Set recipient to %1 %2, %3, %4")
                 .arg(name.first, name.rest, parts[1].trimmed(), parts.size() > 2 ? parts[2].trimmed() : QString()));
       }},
      {QStringLiteral("no evidence"),
       [](TOptionContext& c, const QString& v) {
         // The option says that evidence is missing while the course stores that it is present,
         // hence the negation: "true" stores false.
         c.course.SetExemptionEvidence(!isTrue(v));
         log(QStringLiteral("Set exemption evidence to %1").arg(boolName(!isTrue(v))));
       }},
      {QStringLiteral("to exemption"),
       [](TOptionContext& c, const QString& v) {
         // The name is resolved before anything is set, so an unknown exemption changes nothing on
         // the course. This is the exemption at completion; the one AddCourse set at the start
         // stays as it is.
         const TExemptionType exemption = exemptionNamed(v);
         c.course.SetExemptionStatusChanged(true);
         c.course.SetCompletionExType(exemption);
         log(QStringLiteral("Set exemption changed to %1").arg(enumName(exemption)));
         c.adjustAge(exemption);
       }},
      {QStringLiteral("non-gds"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetNonGdsClaim(isTrue(v));
         log(QStringLiteral("Set non-GDS claim to %1").arg(boolName(isTrue(v))));
       }},
      {QStringLiteral("patient refused treatment"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetRefusedTreatment(isTrue(v));
         log(QStringLiteral("Set patient refused treatment to %1").arg(boolName(isTrue(v))));
       }},
      {QStringLiteral("pftr"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetPFTR(isTrue(v));
         log(QStringLiteral("Set PFTR to %1").arg(boolName(isTrue(v))));
       }},
      {QStringLiteral("signed by representative"),
       [](TOptionContext& c, const QString& v) {
         const SplitText name = SplitAtFirstSpace(v);
         c.course.SetPatientSignedOnAcceptance(false);
         c.course.SetAcceptanceRepForename(name.first);
         c.course.SetAcceptanceRepSurname(name.rest);
         c.course.SetPatientSignedOnCompletion(false);
         c.course.SetCompletionRepForename(name.first);
         c.course.SetCompletionRepSurname(name.rest);
         log(QStringLiteral("Set representative name to %1 %2").arg(name.first, name.rest));
       }},
      {QStringLiteral("prior approval"),
       [](TOptionContext& c, const QString& v) {
         // Read as the class library reads comma text, where a blank separates too.
         const QStringList items = SplitCommaText(v);
         // A date written with blanks, such as 1 March 2020, splits into three items and is
         // refused; 01/03/2020 is one item and goes on to TextToDate.
         if (items.size() != 1)
           throw EAutomationError(QStringLiteral("Prior approval invalid: \"%1\". It must have the date only.").arg(v));
         const TDateTime date = TextToDate(items[0].trimmed());
         c.course.SetApprovalDate(date);
         log(QStringLiteral("Prior approval set to date %1").arg(DateToText(date)));
       }},
      {QStringLiteral("registered at another practice"),
       [](TOptionContext& c, const QString&) {
         // The value is not read: naming the option is enough. This option, "registered with
         // another dentist" and "referral" all write the same type of claim, so if a request holds
         // more than one of them, the last applied stands.
         c.course.SetTypeOfClaim(tcAnotherPractice);
         log(QStringLiteral("Set type of claim to %1.").arg(enumName(tcAnotherPractice)));
       }},
      {QStringLiteral("registered with another dentist"),
       [](TOptionContext& c, const QString&) {
         c.course.SetTypeOfClaim(tcAnotherDentist);
         log(QStringLiteral("Set TypeOfClaim to %1").arg(enumName(tcAnotherDentist)));
       }},
      {QStringLiteral("referral"),
       [](TOptionContext& c, const QString& v) {
         static const std::map<QString, TReferralReason> reasons = {{QStringLiteral("facilities"), rrFacilities},
                                                                    {QStringLiteral("experience"), rrExperience},
                                                                    {QStringLiteral("expertise"), rrExpertise}};
         const auto reason = reasons.find(v.toLower());
         // The reason is checked before the type of claim is written, so a bad one does not leave
         // the course half changed into a referral.
         if (reason == reasons.end()) throw EAutomationError(QStringLiteral("\"%1\" is not a valid referral reason").arg(v));
         c.course.SetTypeOfClaim(tcReferred);
         c.course.SetReferralReason(reason->second);
         log(QStringLiteral("Set referral with reason %1").arg(enumName(reason->second)));
       }},
      {QStringLiteral("special needs"),
       [](TOptionContext& c, const QString& v) { setArrangement(c.course, taSpecialNeeds, isTrue(v)); }},
      {QStringLiteral("external trauma"),
       [](TOptionContext& c, const QString& v) { setArrangement(c.course, taTrauma, isTrue(v)); }},
      {QStringLiteral("no radiographs"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetXRaysAvailable(false);
         c.course.SetWhyNoRadiographs(v);
         log(QStringLiteral("No radiographs with reason set to \"%1\"").arg(v));
       }},
      {QStringLiteral("models available"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetModelsAvailable(isTrue(v));
         log(QStringLiteral("Models available set to %1").arg(boolName(isTrue(v))));
       }},
      {QStringLiteral("observations"),
       [](TOptionContext& c, const QString& v) {
         c.course.SetObservations(v);
         log(QStringLiteral("Observations set to \"%1\"").arg(v));
       }},
      {QStringLiteral("incomplete"),
       [](TOptionContext& c, const QString&) {
         // AddCourse has already set today as the completion date, and zero takes it away again.
         // The options therefore have to run after that default is set.
         c.course.SetCompletionDate(0);
         log(QStringLiteral("Marking course is incomplete by resetting completion date"));
       }},
  };
  return table;
}

}  // namespace

TeDentalPrepareAccreditationClaim::TeDentalPrepareAccreditationClaim() = default;
TeDentalPrepareAccreditationClaim::~TeDentalPrepareAccreditationClaim() = default;

TJsonValue TeDentalPrepareAccreditationClaim::Prepare(const TJsonValue& request) {
  m_request = AsObject(request);
  m_useCase = Text(m_request, "useCase");
  log(QStringLiteral("Preparing claim for use case %1").arg(m_useCase));
  LoadPatient();
  AddCourse();
  AddTreatments();
  m_bundle->Save();
  const std::shared_ptr<ICoursePricingView> pricing = m_course->GetPricing();
  TJsonValue result = TJsonValue::object();
  result["charge"] = RoundToPence(pricing->GetCompletedFee());
  result["patientCharge"] = RoundToPence(pricing->GetCompletedPatientCharge());
  return result;
}

void TeDentalPrepareAccreditationClaim::LoadPatient() {
  const int32_t code = Integer(m_request, "patientCode");
  // Zero and negative codes are refused without asking the server. The patient is then looked up
  // by code, but the bundle is loaded by the ID of the patient found, which is a separate key.
  if (code <= 0) throw EAutomationError(QStringLiteral("%1 is not a valid patient code.").arg(code));
  const std::shared_ptr<IPatient> found = ConnectedTarvisServer()->FindPatientByCode(code);
  if (!found) throw EAutomationError(QStringLiteral("No patient has the code %1.").arg(code));
  m_bundle = std::make_shared<TDentalPatientBundle>();
  m_bundle->LoadPatient(found->GetID());
  const std::shared_ptr<IDentalPatient> patient = m_bundle->GetDentalPatient();
  if (!patient) throw EInvalidCast(QStringLiteral("Interface not supported"));
  log(QStringLiteral("Loaded patient %1 %2 with code %3, ID %4")
          .arg(patient->GetForename(), patient->GetSurname())
          .arg(code)
          .arg(patient->GetID()));
}

void TeDentalPrepareAccreditationClaim::AdjustAge(int exemption) {
  const std::shared_ptr<IDentalPatient> patient = m_bundle->GetDentalPatient();
  if (exemption == etUnder18) {
    // 5840 days is 16 times 365, a few leap days short of the sixteenth birthday, so the patient
    // is 15 today and clearly under 18.
    patient->SetDOB(Date() - 5840);
    log(QStringLiteral("%1: Ensuring under 18. DOB set to %2").arg(patient->GetNotes(), DateToText(patient->GetDOB())));
  } else if (exemption == etStudent18) {
    // 18 years are 6574 or 6575 days and 19 years about 6940, so 6670 days makes the patient 18
    // and roughly three months old, away from both birthdays.
    patient->SetDOB(Date() - 6670);
    log(QStringLiteral("%1: Ensuring aged 18. DOB set to %2").arg(patient->GetNotes(), DateToText(patient->GetDOB())));
  }
}

void TeDentalPrepareAccreditationClaim::AddCourse() {
  const TExemptionType exemption = exemptionNamed(Text(m_request, "exemption"));
  // The age is adjusted before the patient is copied to the course, so that the copy is taken from
  // the changed date of birth.
  AdjustAge(exemption);
  const std::shared_ptr<IDentalPatient> patient = m_bundle->GetDentalPatient();
  m_course = m_bundle->GetOrCreateCourses()->AddCourse();
  m_bundle->CopyPatientToCourse(patient, m_course, nullptr);
  m_course->SetExemption(exemption);
  m_course->SetCompletionDate(Date());
  const auto additional = m_request.find("additional");
  if (additional == m_request.end() || additional->is_null()) return;
  TOptionContext context{*m_course, *patient, [this](TExemptionType e) { AdjustAge(e); }};
  for (const auto& [name, value] : AsObject(*additional).items()) {
    const QString optionName = QString::fromStdString(name);
    const auto handler = options().find(optionName.toLower());
    if (handler == options().end())
      throw EAutomationError(QStringLiteral("No handler has been added for option \"%1\".").arg(optionName));
    handler->second(context, AsText(value));
  }
}

void TeDentalPrepareAccreditationClaim::AddTreatments() {
  const auto treatments = m_request.find("treatments");
  if (treatments == m_request.end() || treatments->is_null()) return;
  // Priced as the patient window prices the course it shows, while its items go in:
  // what the engine says of the course (whether it needs prior approval) is saved with
  // it, and the totals read afterwards are the stored course's.
  m_course->AttachPricingEngine();
  const int32_t feeType = Mediator()->GetPracticePreferences()->IndexOfFeeScaleName(QStringLiteral("NHS"));
  int index = 0;
  for (const TJsonValue& element : AsArray(*treatments)) {
    const std::shared_ptr<TTreatment> item = m_course->NewTreatment();
    // Declared outside the try block so that the message below can name it; it is still empty when
    // the element failed before its code was read.
    QString code;
    try {
      AsObject(element);
      code = Text(element, "Code");
      item->BeginUpdate();
      item->SetFeeType(feeType);
      item->SetText(code);
      item->SetTooth(Integer(element, "Tooth"));
      item->SetSurfaces(TeDentalUtils::ParseSurfaces(Text(element, "Surfaces")));
      item->SetDate(Date());
      Boolean(element, "IsSupernumerary");
      // The status is a set: completion is added to what the item already has, not put in its
      // place.
      TTreatmentStatus status = item->GetStatus();
      status.Include(TTreatmentState::tsComplete);
      item->SetStatus(status);
      item->EndUpdate();
    } catch (const Exception& error) {
      // The item is left out and the claim goes on without it, said where the
      // driver's user looks.
      m_course->FreeTreatment(item.get());
      const QString line = QStringLiteral("%1: dropped treatment %2 (%3): %4").arg(m_useCase).arg(index).arg(code, error.message());
      Log(line, true);
      Memo(line);
    }
    // Dropped elements are counted too, so the index in the message is the zero-based place in the
    // request: when the first of three fails it is reported as 0, and the next is still 1.
    ++index;
  }
}

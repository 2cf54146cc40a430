/*
 * Turns one treatment course at a time into a JSON claim object and collects the claims in a list
 * that is written out as Latin-1 text. BuildCourse checks the inputs, moves the course on to its
 * next submission and lets buildClaim assemble the parts. Treatment lines and chart come either
 * from the fee calculator's answer, held in m_completed during one build, or from the course's
 * completed pricing. The calculator path also stores the totals that the declaration and payment
 * parts read, so the treatment part is built first. Anything unusable raises, and a claim joins
 * the list only once it is complete.
 */
#include "claims/eDentalGP17Builder.h"

#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/JsonUtils.h"
#include "model/PracticeRoutines.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/AtomicFile.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/TypInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace {

// legacyChart indexes this table with an item's ChartCode, so the order is part of the meaning:
// position 9 must stay "ecFilling" and position 10 "ecGoldInlay", matching the two constants
// below.
constexpr std::array<const char*, 11> ChartingTypeNames = {
    "ecNone",       "ecMissing",      "ecMissingSpaceClosed",    "ecRootPresent",         "ecToBeExtracted", "ecArtificialPresent",
    "ecCrownPresent", "ecBridgeRetainerPresent", "ecBridgePonticPresent", "ecFilling", "ecGoldInlay"};
// Indexed by an item's Material. Position 0 means no material and is not written to the claim.
constexpr std::array<const char*, 4> MaterialNames = {"emNone", "emAmalgam", "emResin", "emGlass"};
constexpr uint8_t ecFilling = 9;
constexpr uint8_t ecGoldInlay = 10;

std::string Text(const QString& text) { return text.toStdString(); }
std::string Date(TDateTime date) { return Text(TJsonHelpers::FormatDate(date)); }
// The day of the date, its time cut off.
std::string Day(TDateTime date) { return Date(std::trunc(date)); }
template <class E>
std::string Name(E value) { return Text(EnumNameWithoutPrefix(value)); }

// ---- The calculator's answer, its members' kinds checked

[[noreturn]] void BadAnswer(const QString& what) {
  // It never returns, so the helpers below go on after a failed check without an else branch.
  throw EArvaleError(Format(u"The fee calculator's pricing answer is not usable: %s.", {what}));
}

// Returns a reference into the object, so the answer must outlive its use. The kind number_float
// stands for any number, whole or not; every other kind must match exactly. A member holding null
// therefore fails as the wrong kind, not as missing.
const TJsonValue& Member(const TJsonValue& object, const char* name, TJsonValue::value_t kind, const char* kindName) {
  if (!object.is_object()) BadAnswer(Format(u"an entry holding \"%s\" is not an object", {QString::fromUtf8(name)}));
  const auto found = object.find(name);
  if (found == object.end()) BadAnswer(Format(u"\"%s\" is missing", {QString::fromUtf8(name)}));
  const bool ok = kind == TJsonValue::value_t::number_float ? found->is_number() : found->type() == kind;
  if (!ok) BadAnswer(Format(u"\"%s\" is not %s", {QString::fromUtf8(name), QString::fromUtf8(kindName)}));
  return *found;
}
const TJsonValue& List(const TJsonValue& object, const char* name) {
  return Member(object, name, TJsonValue::value_t::array, "a list");
}
QString String(const TJsonValue& object, const char* name) {
  return QString::fromStdString(Member(object, name, TJsonValue::value_t::string, "a text").get<std::string>());
}
double Number(const TJsonValue& object, const char* name) {
  return Member(object, name, TJsonValue::value_t::number_float, "a number").get<double>();
}
// Asks for any number first, so that a text is reported as "not a number" and a fraction as "not
// an integer". The test is on how the value is stored: 18 passes, but 18.0 is held as a
// floating-point number and is refused.
int Integer(const TJsonValue& object, const char* name) {
  const TJsonValue& value = Member(object, name, TJsonValue::value_t::number_float, "a number");
  if (!value.is_number_integer()) BadAnswer(Format(u"\"%s\" is not an integer", {QString::fromUtf8(name)}));
  return value.get<int>();
}
// A missing flag means false, but a flag that is present must be a real boolean, so null or 1
// raises. The callers have already read another member of the same object through Member, which
// proved it to be an object.
bool OptionalFlag(const TJsonValue& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return false;
  if (!found->is_boolean()) BadAnswer(Format(u"\"%s\" is not true or false", {QString::fromUtf8(name)}));
  return found->get<bool>();
}
int Tooth(int tooth) {
  if (tooth < TeDentalTreatment::FirstTooth || tooth > TeDentalTreatment::LastTooth)
    BadAnswer(Format(u"tooth %d of \"teeth\" is out of range", {tooth}));
  return tooth;
}

// The completed-items answer's parameters, with every list the claim reads present.
const TJsonValue& CheckedCompleted(const std::shared_ptr<IJsonResult>& completed) {
  // The shape is checked before the error list, so an answer without an "errors" list raises even
  // when nothing else is wrong with it.
  if (!completed) BadAnswer(QStringLiteral("no answer for the completed items"));
  const TJsonValue& parameters = completed->GetParameters();
  if (!parameters.is_object()) BadAnswer(QStringLiteral("its parameters are not an object"));
  // Only its presence is checked here; payment takes the totals from the course's pricing.
  Member(parameters, "total", TJsonValue::value_t::object, "an object");
  List(parameters, "treatments");
  List(parameters, "chart");
  const TJsonValue& errors = List(parameters, "errors");
  // Errors reported by the calculator stop the claim, all of them in one message. The errors ["A",
  // "B"] give "A. " and "B. " on separate lines; an entry that is not a text is shown as its JSON.
  if (!errors.empty()) {
    QStringList lines;
    for (const TJsonValue& error : errors)
      lines << (error.is_string() ? QString::fromStdString(error.get<std::string>()) : QString::fromStdString(error.dump())) +
                   QStringLiteral(". ");
    throw EArvaleError(lines.join(QStringLiteral("\r\n")));
  }
  // The reference points into the answer, which m_completed keeps alive while treatment reads it.
  return parameters;
}

// Needs parameters that have passed CheckedCompleted: the lookup of "treatments" on a constant
// object does not cope with a missing member.
TJsonValue CalculatorTreatments(const TJsonValue& parameters) {
  TJsonValue list = TJsonValue::array();
  for (const TJsonValue& entry : parameters["treatments"]) {
    TJsonValue line = TJsonValue::object();
    line["code"] = Text(String(entry, "code"));
    const QString qualifier = String(entry, "qualifier");
    bool isInteger = false;
    // Trimming serves the check only. The qualifier goes out as it was received, so "01" keeps its
    // leading zero.
    qualifier.trimmed().toInt(&isInteger);
    if (!isInteger) BadAnswer(Format(u"\"qualifier\" %s is not an integer", {qualifier}));
    line["qualifier"] = Text(qualifier);
    line["value"] = RoundToPence(Number(entry, "value"));
    line["curFlag"] = OptionalFlag(entry, "curFlag");
    // A line without "teeth" gets no such member, while an empty list stays an empty list. A tooth
    // may come as a plain number or as an object: 18 and {"tooth": 18} both go out as {"tooth":
    // 18}, and only the object form can carry the supernumerary flag.
    if (entry.contains("teeth")) {
      TJsonValue teeth = TJsonValue::array();
      for (const TJsonValue& t : List(entry, "teeth")) {
        TJsonValue tooth = TJsonValue::object();
        if (t.is_number_integer()) {
          tooth["tooth"] = Tooth(t.get<int>());
        } else {
          tooth["tooth"] = Tooth(Integer(t, "tooth"));
          if (OptionalFlag(t, "supernumerary")) tooth["supernumerary"] = true;
        }
        teeth.push_back(std::move(tooth));
      }
      line["teeth"] = std::move(teeth);
    }
    list.push_back(std::move(line));
  }
  return list;
}

// Also relies on CheckedCompleted for "chart" being a list. The calculator's "surfaces" becomes
// the claim's "surface", and every entry must have a material text, unlike in legacyChart, where
// the member can be left out.
TJsonValue CalculatorChart(const TJsonValue& parameters) {
  TJsonValue list = TJsonValue::array();
  for (const TJsonValue& element : parameters["chart"]) {
    TJsonValue entry = TJsonValue::object();
    entry["annotation"] = Text(String(element, "annotation"));
    entry["tooth"] = Tooth(Integer(element, "tooth"));
    entry["surface"] = Text(String(element, "surfaces"));
    entry["material"] = Text(String(element, "material"));
    if (OptionalFlag(element, "supernumerary")) entry["supernumerary"] = true;
    list.push_back(std::move(entry));
  }
  return list;
}

// Keeps the ASCII digits 0 to 9 only, so "12/34 5" gives "12345"; digits of other scripts are
// dropped too.
QString Digits(const QString& text) {
  QString digits;
  for (const QChar c : text)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}

// One side's signature of the declaration.
TJsonValue Signature(bool patientSigned, TDateTime signedOn, TDateTime courseDate, const QString& forename,
                     const QString& surname) {
  TJsonValue side = TJsonValue::object();
  side["who"] = patientSigned ? "patient" : "representative";
  side["signature"] = true;
  // A signature is never dated before the course date passed in. Signed on the 3rd for a course
  // dated the 5th, it goes out as the 5th, and an unset date of 0 likewise becomes the course
  // date.
  side["date"] = Day(std::max(signedOn, courseDate));
  // The representative's name is written only when the patient did not sign.
  if (!patientSigned) {
    TJsonValue representative = TJsonValue::object();
    representative["forename"] = Text(forename);
    representative["surname"] = Text(surname);
    side["representative"] = std::move(representative);
  }
  return side;
}

// Used for the exemption at acceptance and for the one at completion. The recipient's details are
// validated before anything is built, so bad details stop the whole claim.
TJsonValue ExemptionBlock(TExemptionType exemption, bool evidence, const QString& forename, const QString& surname,
                          TDateTime born, const QString& niNumber, const QString& certificate) {
  TeDentalUtils::ValidateBenefitRecipient<EEdiValidationError>(forename, surname, niNumber, born);
  TJsonValue block = TJsonValue::object();
  block["exemption"] = Name(exemption);
  // Only these two exemption types carry a certificate; for any other type the argument is
  // ignored.
  if (exemption == etAG2 || exemption == etAG3) block["certificate"] = Text(certificate);
  // The recipient needs both names. With one missing, the whole block is left out, including the
  // date of birth and NI number.
  if (!forename.isEmpty() && !surname.isEmpty()) {
    TJsonValue recipient = TJsonValue::object();
    recipient["forename"] = Text(forename);
    recipient["surname"] = Text(surname);
    // A date of 0 means that no date of birth is known.
    if (born != 0) recipient["dateOfBirth"] = Day(born);
    if (!niNumber.isEmpty()) recipient["niNumber"] = Text(niNumber);
    block["recipient"] = std::move(recipient);
  }
  // Written only when evidence is lacking; its absence means that evidence was seen.
  if (!evidence) block["noEvidence"] = true;
  return block;
}

}  // namespace

TeDentalGP17Builder::TeDentalGP17Builder(std::shared_ptr<IEdiErrorLogger> errorLogger, int32_t sttl)
    : TEdiBuilder(std::move(errorLogger)), m_sttl(sttl) {}

// The checks on patient and observations come before the course is touched, so a course refused by
// them keeps its submission count and transaction identifier.
bool TeDentalGP17Builder::BuildCourse(const std::shared_ptr<IDentalPatient>& patient,
                                      const std::shared_ptr<ITreatmentCourse>& course, int32_t, int32_t ediPin) {
  ValidatePatient(*patient, *course);
  if (course->GetRefusedTreatment())
    CheckNotEmpty(course->GetRefusedObservations(),
                  QStringLiteral("refused treatment observations must be supplied when the refused treatment option is checked"));
  if (course->GetPFTR())
    CheckNotEmpty(course->GetPftrObservations(),
                  QStringLiteral("PFTR observations must be supplied when the PFTR option is checked"));
  // Both must precede buildClaim, which writes the transaction identifier and works out the
  // resubmission count from the new submission count.
  course->NextSubmission();
  course->NewTransactionId();
  // Clears an answer left behind by an earlier course whose build raised, so one course's prices
  // cannot reach another's claim. The second reset releases the answer once the claim holds its
  // own copies.
  m_completed.reset();
  TJsonValue claim = buildClaim(*patient, *course, ediPin);
  m_completed.reset();
  // Appended and counted only after buildClaim has returned, which keeps the list and the message
  // count in step.
  m_claims.push_back(std::move(claim));
  IncMessageCount();
  return true;
}

QByteArray TeDentalGP17Builder::GetText() { return TJsonUtils::JsonToText(m_claims).toLatin1(); }

void TeDentalGP17Builder::WriteFile(const QString& path) { AtomicFile::write(path, GetText(), FileLayer()); }

TJsonValue TeDentalGP17Builder::buildClaim(IDentalPatient& patient, ITreatmentCourse& course, int32_t ediPin) {
  TJsonValue claim = TJsonValue::object();

  TJsonValue patientFields = TJsonValue::object();
  AddPatientFields(patientFields, patient.GetForename(), patient.GetSurname(), patient.GetAddress(),
                   patient.GetPostcode(), patient.GetSex(), patient.GetChiNumber(), patient.GetDOB());
  claim["patient"] = std::move(patientFields);
  claim["dentist"] = dentist(patient);

  TJsonValue header = TJsonValue::object();
  header["status"] = "live";
  header["priority"] = "normal";
  header["transactionId"] = Text(course.GetTransactionIdText());
  header["sttl"] = m_sttl;
  claim["header"] = std::move(header);

  TJsonValue reference = TJsonValue::object();
  // Padded with zeros to six digits: 678 becomes "000678". A longer number is not cut.
  reference["claimReference"] = Text(Format(u"%.6d", {course.GetEDIRef()}));
  // The count already includes the submission being made, so a count of 1 goes out as 0
  // resubmissions.
  reference["resubmissionCount"] = course.GetSubmissionCount() - 1;
  reference["pin"] = Text(Format(u"%.6d", {ediPin}));
  // This is the platform's current date, not the helper Date above, which formats a date it is
  // given.
  reference["dateAuthorised"] = Text(FormatDateTime(u"yyyy-mm-dd", ::Date()));
  reference["pmsVersion"] = "bq:edental01";
  claim["reference"] = std::move(reference);

  TJsonValue search = TJsonValue::object();
  const QString searchRef = patient.GetChiSearchRef().trimmed();
  // A search counts as performed only while the patient has no CHI number. Once there is a number,
  // a stored search reference is no longer sent.
  const bool searched = patient.GetChiNumber().trimmed().isEmpty() && !searchRef.isEmpty();
  search["wasPerformed"] = searched;
  if (searched) {
    search["responseReference"] = Text(searchRef);
    search["searchDate"] = Day(patient.GetChiSearchDate());
  }
  claim["patientSearch"] = std::move(search);

  // Continuation.
  int32_t partNumber = 0;
  // A part number of 0 means that the claim gets no continuation block; the case identifier stays
  // empty for a first part.
  QString previousCaseId;
  if (course.GetContinuationCase()) {
    const std::shared_ptr<ITreatmentCourse> previous = course.GetPreviousCourse();
    if (!previous)
      throw EArvaleError(Format(u"Continuation course with EDI ref %d has no previous course", {course.GetEDIRef()}));
    partNumber = 1;
    // Counts back through the earlier courses for as long as they are claims of type
    // tcAnotherDentist. If the previous course and the one before it have that type and the third
    // does not, the part number is 1 + 2 = 3; if the previous course has another type, it stays 1.
    for (auto earlier = previous; earlier && earlier->GetTypeOfClaim() == tcAnotherDentist;
         earlier = earlier->GetPreviousCourse())
      ++partNumber;
    // dentist has run before this and raised if there was no mediator, so the mediator is used
    // here without a check.
    const auto* member = Mediator()->GetStaff()->FindByID(patient.GetDentist());
    const auto* dentistMember = dynamic_cast<const TDentist*>(member);
    // The identifier joins the dentist's number, the six-digit EDI reference and the resubmission
    // count of the previous course. Number 12345, reference 678 and two submissions give
    // "123450006781". The lower limit of 0 avoids a minus sign for a course with no submission.
    previousCaseId = Format(u"%s%.6d%d", {dentistMember ? dentistMember->NHSNumber : QString(), previous->GetEDIRef(),
                                          std::max(previous->GetSubmissionCount() - 1, 0)});
  } else {
    // A course that is no continuation itself is still part 1 when the next course continues it;
    // it then has no previous case identifier.
    const std::shared_ptr<ITreatmentCourse> next = course.GetNextCourse();
    partNumber = next && next->GetContinuationCase() ? 1 : 0;
  }
  if (partNumber > 0) {
    TJsonValue continuation = TJsonValue::object();
    continuation["partNumber"] = partNumber;
    if (!previousCaseId.isEmpty()) continuation["previousCaseId"] = Text(previousCaseId);
    claim["continuation"] = std::move(continuation);
  }

  // Keep treatment ahead of the other two: on the calculator path it stores new totals, and both
  // declaration and payment read the completed fee afterwards. In another order the claim could
  // carry new lines with old totals.
  claim["treatment"] = treatment(course);
  claim["declaration"] = declaration(course);
  claim["payment"] = payment(patient, course);
  const QString observations = course.GetObservations().trimmed();
  if (!observations.isEmpty()) claim["observations"] = Text(observations);
  const std::shared_ptr<IMediator> mediator = Mediator();
  if (mediator && mediator->GetTestingMode()) claim["testFlag"] = true;
  return claim;
}

// Raises both when the patient's dentist ID finds nobody and when it finds a staff member who is
// not a dentist, so each claim names a real dentist.
TJsonValue TeDentalGP17Builder::dentist(const IDentalPatient& patient) const {
  const int32_t id = patient.GetDentist();
  const std::shared_ptr<IMediator> mediator = Mediator();
  const TStaffMember* member = mediator ? mediator->GetStaff()->FindByID(id) : nullptr;
  if (!member) throw EEdiError(Format(u"There is no dentist with ID %d.", {id}));
  const auto* dentist = dynamic_cast<const TDentist*>(member);
  if (!dentist) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  TJsonValue object = TJsonValue::object();
  object["name"] = Text(dentist->Name);
  // The list number goes out as digits only; a number that already consists of digits is
  // unchanged.
  const QString digits = Digits(dentist->NHSNumber);
  object["listNumber"] = Text(digits.size() == dentist->NHSNumber.size() ? dentist->NHSNumber : digits);
  return object;
}

TJsonValue TeDentalGP17Builder::treatment(ITreatmentCourse& course) {
  TJsonValue object = TJsonValue::object();
  object["acceptanceDate"] = Day(course.GetDate());
  // The completion date is left out in one case only: the exemption is etUnder18 and no NHS item
  // has been completed.
  if (course.GetExemption() != etUnder18 || course.HasCompletedNhsItem())
    object["completionDate"] = Date(course.GetCompletionDate());
  object["claimType"] = Name(course.GetTypeOfClaim());
  object["gdsClaim"] = !course.GetNonGdsClaim();
  object["curObservations"] = "";
  // An approval date of 0 means no prior approval, and the reference is then not written either.
  if (course.GetApprovalDate() != 0) {
    TJsonValue approval = TJsonValue::object();
    approval["date"] = Date(course.GetApprovalDate());
    approval["reference"] = Text(course.GetApprovalRef());
    object["priorApproval"] = std::move(approval);
  }
  const TTreatmentArrangements arrangements = course.GetArrangements();
  TJsonValue arrangementsObject = TJsonValue::object();
  arrangementsObject["trauma"] = arrangements.Contains(taTrauma);
  arrangementsObject["specialNeeds"] = arrangements.Contains(taSpecialNeeds);
  // A referral reason is written only for a claim of type tcReferred.
  if (course.GetTypeOfClaim() == tcReferred) arrangementsObject["referralReason"] = Name(course.GetReferralReason());
  arrangementsObject["models"] = course.GetModelsAvailable();
  arrangementsObject["radiographs"] = course.GetXRaysAvailable();
  arrangementsObject["whyNoRadiographs"] = Text(course.GetWhyNoRadiographs());
  arrangementsObject["orthodontic"] = arrangements.Contains(taOrthodontic);
  object["arrangements"] = std::move(arrangementsObject);

  if (course.UsesCalculator()) {
    // One pricing serves the lines and the chart; it also stores the new totals.
    std::shared_ptr<IJsonResult> estimate;
    // Fills both answers, but the claim uses only the one for completed items. It goes into the
    // member because the parameters below are a reference into it.
    MediatorPricingServices()->PriceCourseBoth(course, estimate, m_completed);
    const TJsonValue& parameters = CheckedCompleted(m_completed);
    object["treatments"] = CalculatorTreatments(parameters);
    object["chart"] = CalculatorChart(parameters);
  } else {
    object["treatments"] = legacyTreatments(course);
    object["chart"] = legacyChart(course);
  }

  if (course.HasCpitnScores()) {
    // The sextants are numbered round the mouth: 1 to 3 run along the upper jaw from right to
    // left, 4 to 6 along the lower jaw from left to right. That is why the lower object starts
    // with its left side.
    const auto score = [&course](int sextant) { return Text(TeDentalUtils::PerioValueText(course.GetCpitn(sextant))); };
    TJsonValue upper = TJsonValue::object();
    upper["right"] = score(1);
    upper["anterior"] = score(2);
    upper["left"] = score(3);
    TJsonValue lower = TJsonValue::object();
    lower["left"] = score(4);
    lower["anterior"] = score(5);
    lower["right"] = score(6);
    TJsonValue bpe = TJsonValue::object();
    bpe["upper"] = std::move(upper);
    bpe["lower"] = std::move(lower);
    object["bpe"] = std::move(bpe);
  }
  return object;
}

// Used for courses priced without the calculator. A course without completed pricing raises here,
// where legacyChart returns an empty list.
TJsonValue TeDentalGP17Builder::legacyTreatments(ITreatmentCourse& course) {
  TJsonValue list = TJsonValue::array();
  const std::shared_ptr<ICoursePricing> pricing = course.GetCompletedPricing();
  Check(pricing != nullptr, QStringLiteral("course has no completed NHS pricing to claim"));
  std::shared_ptr<IeDentalTreatments> lines;
  m_pricing->BuildTreatments(*pricing, lines);
  for (int32_t i = 0; i < lines->Count(); ++i) {
    const TeDentalTreatment& line = lines->Items(i);
    // A code is four characters, or a six-digit discretionary code (checked by
    // GetCodeAndQualifier); a shorter one would go out as a wrong code.
    if (line.Code.size() < 4) throw EEdiValidationError(Format(u"\"%s\" is not a valid treatment code", {line.Code}));
    QString code;
    int32_t qualifier = 0;
    line.GetCodeAndQualifier(code, qualifier);
    TJsonValue entry = TJsonValue::object();
    entry["code"] = Text(code);
    // The qualifier has at least two digits: 1 goes out as "01".
    entry["qualifier"] = Text(Format(u"%.2d", {qualifier}));
    entry["value"] = RoundToPence(line.Amount);
    entry["curFlag"] = line.Cur;
    const QList<int> teeth = line.Teeth();
    TJsonValue teethList = TJsonValue::array();
    // Numbers outside 11 to 88 are skipped. The member depends on the line's own teeth, not on
    // what is left of them, so a line whose teeth are all skipped still gets an empty list.
    for (const int tooth : teeth)
      if (tooth >= 11 && tooth <= 88) teethList.push_back(TJsonValue{{"tooth", tooth}});
    if (!teeth.isEmpty()) entry["teeth"] = std::move(teethList);
    list.push_back(std::move(entry));
  }
  return list;
}

TJsonValue TeDentalGP17Builder::legacyChart(ITreatmentCourse& course) {
  TJsonValue list = TJsonValue::array();
  const std::shared_ptr<ICoursePricing> pricing = course.GetCompletedPricing();
  std::shared_ptr<IEdiPricing> edi;
  if (pricing) pricing->GetEdiPricing(edi);
  // No charting is a normal case and gives an empty chart.
  if (!edi || !edi->HasCharting()) return list;
  TEdiCharting& charting = edi->GetCharting();
  for (int32_t i = 0; i < charting.Count(); ++i) {
    const TEdiChartingItem& item = charting.GetItem(i);
    // Only these two chart codes go into the claim; the other entries of the table are passed over
    // before any check, so they need no surface or material.
    if (item.ChartCode != ecFilling && item.ChartCode != ecGoldInlay) continue;
    const QString tooth = TeDentalUtils::ToothText(item.Tooth);
    // Both fillings and inlays need a surface, and a missing one stops the whole claim: "A tooth
    // surface must be specified for fillings and inlays", followed by the tooth in brackets.
    CheckFmt(!item.Surfaces.Empty(), u"A %s must be specified for fillings %s(%s).",
             {QStringLiteral("tooth surface"), QStringLiteral("and inlays "), tooth});
    // Only a filling must have a material. An inlay with material 0 passes and goes out without
    // that member.
    CheckFmt(item.ChartCode != ecFilling || item.Material != 0, u"A %s must be specified for fillings %s(%s).",
             {QStringLiteral("material"), QString(), tooth});
    TJsonValue entry = TJsonValue::object();
    entry["tooth"] = item.Tooth;
    entry["annotation"] = Text(EnumNameWithoutPrefix(ChartingTypeNames, item.ChartCode));
    entry["surface"] = Text(TeDentalUtils::SurfaceTextWithFlags(item.Surfaces, item.Tooth));
    // The upper limit keeps a value past the end of the table from being used as an index; such an
    // entry is written without a material.
    if (item.Material != 0 && item.Material < MaterialNames.size())
      entry["material"] = Text(EnumNameWithoutPrefix(MaterialNames, item.Material));
    list.push_back(std::move(entry));
  }
  return list;
}

TJsonValue TeDentalGP17Builder::declaration(ITreatmentCourse& course) {
  TJsonValue dentistSide = TJsonValue::object();
  if (course.GetRefusedTreatment()) {
    dentistSide["refusedTreatment"] = true;
    dentistSide["refusedObservations"] = Text(course.GetRefusedObservations());
  }
  if (course.GetPFTR()) {
    dentistSide["pftr"] = true;
    // Fees are doubles, so the limit lies just above zero: a remainder of 0.000001 counts as no
    // fee, one penny (0.01) as a fee.
    dentistSide["pftrFee"] = course.GetPricing()->GetCompletedFee() > 0.003;
    dentistSide["pftrObservations"] = Text(course.GetPftrObservations().trimmed());
  }
  dentistSide["declaration"] = true;

  TJsonValue patientSide = TJsonValue::object();
  patientSide["onAcceptance"] =
      Signature(course.GetPatientSignedOnAcceptance(), course.GetDateSignedOnAcceptance(), course.GetDate(),
                course.GetAcceptanceRepForename(), course.GetAcceptanceRepSurname());
  // A PFTR course gets no completion signature; only the one on acceptance is sent.
  if (!course.GetPFTR())
    patientSide["onCompletion"] =
        Signature(course.GetPatientSignedOnCompletion(), course.GetDateSignedOnCompletion(), course.GetCompletionDate(),
                  course.GetCompletionRepForename(), course.GetCompletionRepSurname());

  TJsonValue object = TJsonValue::object();
  object["dentist"] = std::move(dentistSide);
  object["patient"] = std::move(patientSide);
  return object;
}

TJsonValue TeDentalGP17Builder::payment(const IDentalPatient& patient, ITreatmentCourse& course) {
  TJsonValue object = TJsonValue::object();
  const std::shared_ptr<ICoursePricingView> money = course.GetPricing();
  // Whole pence, as the EDIFACT claim writes them: the totals are sums of doubles.
  object["patient"] = RoundToPence(money->GetCompletedPatientCharge());
  object["total"] = RoundToPence(money->GetCompletedFee());
  const bool changed = course.GetExemptionStatusChanged();
  // The course's exemption goes under "onCompletion" if the status did not change, and under
  // "onAcceptance" if it did, since the later status then takes "onCompletion". After a change
  // from etNone to another type, the acceptance block is still written, with the exemption etNone.
  if (course.GetExemption() != etNone || (changed && course.GetCompletionExType() != etNone))
    object[changed ? "onAcceptance" : "onCompletion"] =
        ExemptionBlock(course.GetExemption(), course.GetExemptionEvidence(), course.GetRecipientForename(),
                       course.GetRecipientSurname(), course.GetRecipientDOB(), course.GetRecipientNINo(),
                       patient.GetNumber());
  // After a change the completion block is written even if the new type is etNone, which tells the
  // reader that the exemption has ended.
  if (changed) {
    object["statusChanged"] = true;
    object["onCompletion"] =
        ExemptionBlock(course.GetCompletionExType(), course.GetCompletionEvidence(), course.GetCompletionForename(),
                       course.GetCompletionSurname(), course.GetCompletionDOB(), course.GetCompletionNINo(),
                       patient.GetNumber());
  }
  return object;
}

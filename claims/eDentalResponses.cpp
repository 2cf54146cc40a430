/*
 * Routes the adapter's JSON answers to handlers and applies them. The factory maps a response type
 * to its handler; the handlers take their params through the strict readers of TResponseUtils,
 * which throw EArvaleError for a missing or wrongly typed member. Claim answers load a course by
 * its reference, change its status and store its container, while search results, schedules and
 * fee updates are passed to a callback, an applier or a service. Params are read in full before a
 * course is loaded, so a malformed claim answer changes nothing.
 */
#include "claims/eDentalResponses.h"

#include "claims/DpdUtils.h"
#include "claims/eDentalClaimErrorHandler.h"
#include "claims/eDentalHooks.h"
#include "claims/eDentalScheduleHandler.h"
#include "model/DentalPatient.h"
#include "model/PracticeRoutines.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

namespace {

// Debug-log message kinds the handlers use.
constexpr int MessageKindReminder = 24;
constexpr int MessageKindService = 28;

// The first and last days a date-time of the answers may name (years 1 and 9999).
constexpr double FirstDateTime = -693593.0;
constexpr double LastDateTime = 2958466.0;

// Absent members and members of the wrong type end in the same error. Being marked as not
// returning lets Integer end with this call and no return value.
[[noreturn]] void missing(const char* name, const char* kind) {
  throw EArvaleError(Format(u"eDental response: member \"%s\" is missing or not a %s",
                            {QString::fromLatin1(name), QString::fromLatin1(kind)}));
}

const TJsonValue& member(const TJsonValue& object, const char* name, const char* kind) {
  if (!object.is_object()) missing(name, kind);
  const auto found = object.find(name);
  if (found == object.end()) missing(name, kind);
  // Only presence is checked here; the type is tested by the caller, and kind serves the message
  // alone. A member that is present but null gets this far and then fails the caller's type test.
  // The reference points into the object passed in, so it must not outlive that object.
  return *found;
}

// The caller must have tested is_string first, as the library's get throws its own error type for
// other kinds of value.
QString text(const TJsonValue& value) { return QString::fromStdString(value.get<std::string>()); }

QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

void storeDirect(const std::shared_ptr<IDataObject>& object) {
  // A missing server is an error and not a silent return, because the caller's changes to the
  // course would otherwise be lost unnoticed.
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  server->SaveDirect(object, true);
}

// One line of "Successful claims.csv" (automated-testing mode): the patient's code and
// notes, the course's claim reference and transaction identifier. Line breaks in the
// notes become blanks, so that one claim stays one line.
void appendSuccessfulClaim(const ICourses& container, ITreatmentCourse& course) {
  const std::shared_ptr<IEdi> edi = GetEdiSupport();
  const std::shared_ptr<IDataServer> data = DataServer();
  if (!edi || !data) return;
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Load(container.GetPatientID()));
  QString notes = patient ? patient->GetNotes() : QString();
  // The pair goes first so that a Windows line break becomes one blank; replacing the single
  // characters first would give two.
  notes.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  notes.replace(QLatin1Char('\r'), QLatin1Char(' '));
  notes.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QString folder;
  edi->EdiFolder(folder);
  QDir().mkpath(folder);
  // The name is joined on directly, so the folder text has to end with a separator.
  QFile file(folder + QStringLiteral("Successful claims.csv"));
  const QString line = Format(u"%d,%s,%d,%s\r\n", {patient ? patient->GetCode() : 0, notes, course.GetEDIRef(),
                                                   course.GetTransactionIdText()});
  // A failed write is logged and not thrown, so trouble with this list does not keep the claim
  // handler from storing the course.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(Windows1252::encode(line)) < 0)
    CodeSite().LogError(Format(u"Could not write %s (%s)", {file.fileName(), file.errorString()}));
}

// A course whose claim has had an answer after it went out: the board's (accepted,
// rejected, delivered, paid), or a failure (the claim put in exception by an
// "Acknowledge", or timed out).
bool alreadyAnswered(TEdiStatus status) {
  // esDeliveryFailed is also what TClaimSentHandler sets for a failed send, so a later "Sent OK"
  // for the same course does not bring it back to sent.
  return status == esDeliveryFailed || status == esRejectedByBoard || status == esDelivered ||
         status == esAcknowledged || status == esComplete;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TResponseUtils

const TJsonValue& TResponseUtils::Object(const TJsonValue& value, const QString& what) {
  if (!value.is_object()) throw EArvaleError(Format(u"eDental response: %s is not a JSON object", {what}));
  return value;
}

QString TResponseUtils::String(const TJsonValue& object, const char* name) {
  const TJsonValue& value = member(object, name, "string");
  if (!value.is_string()) missing(name, "string");
  return text(value);
}

int32_t TResponseUtils::Integer(const TJsonValue& object, const char* name) {
  const TJsonValue& value = member(object, name, "integer");
  if (value.is_number_integer()) {
    // Signed and unsigned values are tested apart because a huge unsigned number read as signed
    // could wrap into range: 18446744073709551615 would turn into -1. A value that does not fit,
    // such as 2147483648, falls through to the error below, as does a fraction or 1.0.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u <= std::uint64_t(std::numeric_limits<int32_t>::max())) return int32_t(u);
    } else {
      const auto i = value.get<std::int64_t>();
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) return int32_t(i);
    }
  }
  missing(name, "integer");
}

double TResponseUtils::Number(const TJsonValue& object, const char* name) {
  const TJsonValue& value = member(object, name, "number");
  if (!value.is_number()) missing(name, "number");
  const double number = value.get<double>();
  // DateTime depends on this test: a NaN compares false with both of its limits and would pass as
  // a date.
  if (!std::isfinite(number)) missing(name, "number");
  return number;
}

TDateTime TResponseUtils::DateTime(const TJsonValue& object, const char* name) {
  const double value = Number(object, name);
  // The upper limit is exclusive, so that the whole last day counts: 2958465.75 passes and
  // 2958466.0 does not.
  if (value < FirstDateTime || value >= LastDateTime) missing(name, "date-time");
  return value;
}

bool TResponseUtils::Boolean(const TJsonValue& object, const char* name) {
  const TJsonValue& value = member(object, name, "Boolean");
  if (!value.is_boolean()) missing(name, "Boolean");
  return value.get<bool>();
}

const TJsonValue& TResponseUtils::List(const TJsonValue& object, const char* name) {
  const TJsonValue& value = member(object, name, "list");
  if (!value.is_array()) missing(name, "list");
  return value;
}

QString TResponseUtils::ErrorText(const TJsonValue& params) {
  // Stays empty when the list is empty, which the claim handler takes as nothing to log. Each
  // error adds one line, so code E1 with description Bad gives "E1. Bad" and a line break. The
  // list itself is required, even when there are no errors.
  QString result;
  for (const TJsonValue& error : List(params, "errors")) {
    Object(error, QStringLiteral("an element of \"errors\""));
    result += Format(u"%s. %s\r\n", {String(error, "code"), String(error, "description")});
    // The extra text is optional, and null counts as absent. Another type still fails, because the
    // value is read again through String.
    const auto additional = error.find("additional");
    if (additional != error.end() && !additional->is_null()) {
      const QString extra = String(error, "additional");
      if (!extra.isEmpty()) result += extra + QStringLiteral("\r\n");
    }
  }
  return result;
}

bool TResponseUtils::HasErrorCode(const TJsonValue& params, const QString& code) {
  for (const TJsonValue& error : List(params, "errors"))
    if (String(Object(error, QStringLiteral("an element of \"errors\"")), "code").compare(code, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// ---------------------------------------------------------------------------------
// TPatientSearchResults

TPatientSearchResults::TPatientSearchResults(QString requestReference, QString responseReference, TDateTime when,
                                             bool found, QString chiNumber, QString errorText)
    : m_requestReference(std::move(requestReference)), m_responseReference(std::move(responseReference)),
      m_when(when), m_found(found), m_chiNumber(std::move(chiNumber)), m_errorText(std::move(errorText)) {}

const TFoundPatient& TPatientSearchResults::Patients(int index) const {
  // The index is checked while still signed; after the cast to size_t a negative one would be a
  // huge number and not be caught by a test for below zero.
  if (index < 0 || index >= PatientCount())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_patients[size_t(index)];
}

const TSearchTreatment& TPatientSearchResults::Treatments(int index) const {
  if (index < 0 || index >= TreatmentCount())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_treatments[size_t(index)];
}

// ---------------------------------------------------------------------------------
// The handlers

void TLogHandler::Handle(const TJsonValue& params) {
  // The params of this answer are a bare string and not an object, so the readers for named
  // members do not apply.
  if (!params.is_string()) throw EArvaleError(QStringLiteral("eDental response: \"log\" params is not a string"));
  CodeSite().LogTyped(MessageKindService, text(params));
}

void TErrorHandler::Handle(const TJsonValue& params) {
  if (!params.is_string()) throw EArvaleError(QStringLiteral("eDental response: \"error\" params is not a string"));
  CodeSite().LogError(QStringLiteral("Error from Arvale eDental: ") + text(params));
}

void TAcknowledgeHandler::Handle(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"Acknowledge\" params"));
  const QString transactionId = TResponseUtils::String(params, "transactionId");
  const int32_t code = TResponseUtils::Integer(params, "code");
  const QString description = TResponseUtils::String(params, "description");
  const QString details = TResponseUtils::String(params, "details");
  CodeSite().LogTyped(MessageKindReminder,
                      Format(u"Acknowledge: %s, %d, %s, %s", {transactionId, code, description, details}));
  bool handled = false;
  // The answer carries no hint of what it acknowledges, so it is offered in turn: to the search
  // callback, then the claims, then the schedules. The first to report it handled ends the chain.
  // A callback that leaves the flag alone passes the answer on, and a receiver that is not set is
  // skipped.
  if (m_search) m_search(transactionId, code, description, details, handled);
  if (!handled && m_claims) handled = m_claims->HandleAcknowledge(transactionId, code, description, details);
  if (!handled && m_schedules) m_schedules->HandleAcknowledge(transactionId, code, description, details);
}

std::shared_ptr<TPatientSearchResults> TPatientSearchHandler::Parse(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"patientSearch\" params"));
  const QString responseReference = TResponseUtils::String(params, "responseReference");
  const TDateTime when = TResponseUtils::DateTime(params, "when");
  const bool found = TResponseUtils::Boolean(params, "found");
  const QString chiNumber = TResponseUtils::String(params, "chiNumber");
  const QString errorText = TResponseUtils::ErrorText(params);
  const QString requestReference = TResponseUtils::String(params, "requestReference");
  auto results =
      std::make_shared<TPatientSearchResults>(requestReference, responseReference, when, found, chiNumber, errorText);
  // Both lists are fetched before their elements are read, so a missing one fails at once. One bad
  // element throws away the whole result, and the listener never sees a partial one.
  const TJsonValue& treatments = TResponseUtils::List(params, "treatments");
  const TJsonValue& patients = TResponseUtils::List(params, "patients");
  for (const TJsonValue& element : treatments) {
    TResponseUtils::Object(element, QStringLiteral("an element of \"treatments\""));
    TSearchTreatment treatment;
    treatment.SetValues(TResponseUtils::String(element, "item"), TResponseUtils::String(element, "description"),
                        TResponseUtils::String(element, "tooth"), TResponseUtils::DateTime(element, "date"));
    results->AddTreatment(treatment);
  }
  for (const TJsonValue& element : patients) {
    TResponseUtils::Object(element, QStringLiteral("an element of \"patients\""));
    TFoundPatient patient;
    patient.Surname = TResponseUtils::String(element, "surname");
    patient.Forename = TResponseUtils::String(element, "forename");
    patient.Postcode = TResponseUtils::String(element, "postcode");
    // Only a sex that parses as female sets the flag; another parsed value leaves it false, so
    // false does not by itself mean male.
    patient.Female = ParseSex(TResponseUtils::String(element, "sex")) == TSex::sexFemale;
    patient.DateOfBirth = TResponseUtils::DateTime(element, "dob");
    results->AddPatient(patient);
  }
  return results;
}

void TPatientSearchHandler::Handle(const TJsonValue& params) {
  // With no listener the params are not even parsed, so a malformed answer raises no error in that
  // case.
  if (!m_onResult) return;
  m_onResult(Parse(params));
}

void TClaimSentHandler::Handle(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"claimSent\" params"));
  const int32_t reference = TResponseUtils::Integer(params, "courseReference");
  const QString result = TResponseUtils::String(params, "result");
  TResponseUtils::Integer(params, "sttl");  // read, of no effect
  CodeSite().LogText(Format(u"Update course: %d, %s", {reference, result}));
  std::shared_ptr<ICourses> container;
  std::shared_ptr<ITreatmentCourse> course;
  // Both are needed: the course is what gets changed, but its container is the object stored at
  // the end.
  TDpdUtils::LoadCourseByEdiRef(reference, container, course);
  EdiSendRecvLogReceiver().Send(Format(u"Sending course %d, %s", {course->GetEDIRef(), result}));
  // Only this text, in whatever letter case, means success; anything else is taken as the reason
  // for the failure and kept with the course.
  const bool sent = result.compare(QLatin1String("Sent OK"), Qt::CaseInsensitive) == 0;
  // Answers come on the adapter's threads in any order: a course already answered
  // keeps its state, so that it is neither timed out nor claimed twice, and a claim in
  // exception does not look sent again.
  if (alreadyAnswered(course->GetEdiStatus())) {
    // A late failure adds its text to the course without touching the status, and a late success
    // changes nothing at all.
    if (!sent) course->AddEdiError(result);
  } else if (sent) {
    course->SetEdiStatus(esSent);
    // The time is that of handling the answer on this machine, as none is read from the answer.
    course->SetEdiSentDate(Now());
    CodeSite().LogText(Format(u"Course sent, STTL is %d and timeout is %s",
                              {course->GetSttl(), FormatDateTime(u"dd-MMM-yy HH:nn:ss.zzz", course->GetSttlExpiry())}));
  } else {
    course->SetEdiResult(esDeliveryFailed, result, false);
  }
  storeDirect(container);
}

void TClaimResponseHandler::Handle(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"claim\" params"));
  const int32_t reference = TResponseUtils::Integer(params, "courseReference");
  const bool valid = TResponseUtils::Boolean(params, "valid");
  const QString errorText = TResponseUtils::ErrorText(params);
  // A refusal with this code means that an earlier claim for the course had been accepted for
  // payment, so it counts as acceptance. With valid false and E000511 in the list, accepted
  // becomes true; with valid true the list is not searched.
  const bool alreadyPaid = !valid && TResponseUtils::HasErrorCode(params, QStringLiteral("E000511"));
  const bool accepted = valid || alreadyPaid;
  CodeSite().LogText(Format(u"Updating claim acknowledged: %d, %s (was already accepted for payment=%s)",
                            {reference, boolText(accepted), boolText(alreadyPaid)}));
  if (!errorText.isEmpty()) CodeSite().LogTyped(MessageKindReminder, QStringLiteral("Error returned is: ") + errorText);
  std::shared_ptr<ICourses> container;
  std::shared_ptr<ITreatmentCourse> course;
  TDpdUtils::LoadCourseByEdiRef(reference, container, course);
  // A completed course is final here: a late or repeated answer is logged but cannot move it back
  // to acknowledged or rejected.
  if (course->GetEdiStatus() != esComplete) {
    if (accepted) {
      course->SetEdiStatus(esAcknowledged);
      const std::shared_ptr<IMediator> mediator = Mediator();
      // The line is written before the course is stored, so it can be in the list even if the
      // store then fails.
      if (mediator && mediator->GetTestingMode()) appendSuccessfulClaim(*container, *course);
      // The error text ends with a line break, so the added sentence stands on a line of its own.
      if (alreadyPaid) course->AddEdiError(errorText + QStringLiteral("Marking the claim as accepted for payment."));
    } else {
      course->SetEdiResult(esRejectedByBoard, errorText, false);
    }
  }
  storeDirect(container);
}

std::unique_ptr<TSchedule> TScheduleResponseHandler::Parse(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"schedule\" params"));
  const QString transactionId = TResponseUtils::String(params, "transactionId");
  const TDateTime when = TResponseUtils::DateTime(params, "when");
  const int32_t sttl = TResponseUtils::Integer(params, "sttl");
  const TDateTime scheduleDate = TResponseUtils::DateTime(params, "scheduleDate");
  const QString errorText = TResponseUtils::ErrorText(params);
  auto schedule = std::make_unique<TSchedule>(transactionId, sttl, when, scheduleDate, errorText);
  // Details may be left out altogether, giving a schedule without any, but if present they have to
  // be a list; null is refused.
  if (params.contains("details")) {
    for (const TJsonValue& element : TResponseUtils::List(params, "details")) {
      TResponseUtils::Object(element, QStringLiteral("an element of \"details\""));
      // The reference is used only until the next AddDetail, so nothing here depends on earlier
      // details keeping their place.
      TScheduleDetail& detail = schedule->AddDetail(TResponseUtils::String(element, "listNumber"),
                                                    TResponseUtils::Integer(element, "scheduleNumber"));
      for (const TJsonValue& item : TResponseUtils::List(element, "items")) {
        TResponseUtils::Object(item, QStringLiteral("an element of \"items\""));
        detail.AddItem(TResponseUtils::Integer(item, "courseReference"), TResponseUtils::String(item, "chiNumber"),
                       TResponseUtils::Number(item, "remission"), TResponseUtils::Number(item, "patient"),
                       TResponseUtils::Number(item, "amount"));
      }
    }
  }
  return schedule;
}

void TScheduleResponseHandler::Handle(const TJsonValue& params) {
  // Parsed before the applier is tested, so a malformed schedule raises its error even where
  // nothing would apply it.
  const std::unique_ptr<TSchedule> schedule = Parse(params);
  if (m_applier) m_applier->ApplySchedule(*schedule);
}

void TFeeUpdateHandler::Handle(const TJsonValue& params) {
  TResponseUtils::Object(params, QStringLiteral("\"feeUpdate\" params"));
  const std::shared_ptr<IMediator> mediator = Mediator();
  const std::shared_ptr<IFeeFilesServices> services = mediator ? mediator->GetFeeFilesServices() : nullptr;
  // A missing mediator and a missing service end in the same error. Beyond being an object, the
  // params are not checked here but go to the service as they came.
  if (!services) throw EArvaleError(QStringLiteral("No fee-file services to take the fee update"));
  services->FeeUpdate(params);
}

// ---------------------------------------------------------------------------------
// The factory

TeDentalResponseHandlerFactory::TeDentalResponseHandlerFactory(std::shared_ptr<IeDentalAuditor>,
                                                               TSearchResultEvent onSearchResult,
                                                               TSearchAcknowledgeEvent onSearchAcknowledge,
                                                               TProgram program) {
  const bool full = program == TProgram::Full;
  // One applier is shared by the acknowledge and schedule handlers, so whatever state it keeps is
  // seen by both. It is null outside the full program, where the acknowledge handler has only the
  // search callback to offer an answer to.
  auto scheduleApplier = full ? std::make_shared<TScheduleApplier>() : nullptr;
  Register(std::make_unique<TLogHandler>());
  Register(std::make_unique<TAcknowledgeHandler>(
      std::move(onSearchAcknowledge), full ? std::make_shared<TClaimErrorHandler>() : nullptr, scheduleApplier));
  Register(std::make_unique<TPatientSearchHandler>(std::move(onSearchResult)));
  Register(std::make_unique<TFeeUpdateHandler>());
  // Other programs stop with four handlers: log, acknowledge, patient search and fee update. The
  // remaining types then reach m_null through GetHandler.
  if (!full) return;
  Register(std::make_unique<TErrorHandler>());
  Register(std::make_unique<TClaimSentHandler>());
  Register(std::make_unique<TClaimResponseHandler>());
  Register(std::make_unique<TScheduleResponseHandler>(scheduleApplier));
}

void TeDentalResponseHandlerFactory::Register(std::unique_ptr<TeDentalResponseHandler> handler) {
  // Read before the handler is moved into the map, since the pointer is empty afterwards.
  const QString type = handler->GetResponseType();
  // The key is in lower case to match GetHandler. An empty place is tried first, so a duplicate
  // leaves the earlier handler in position and the error can name it.
  const auto [place, added] = m_handlers.try_emplace(type.toLower(), nullptr);
  if (!added)
    throw EArvaleError(Format(u"Handler %s already registered for command type \"%s.\"", {place->second->ClassName(), type}));
  place->second = std::move(handler);
}

TeDentalResponseHandler& TeDentalResponseHandlerFactory::GetHandler(const QString& type) {
  const auto found = m_handlers.find(type.toLower());
  if (found != m_handlers.end()) return *found->second;
  // An unknown type is logged and answered with a stand-by handler, so the caller gets a usable
  // reference and needs no null test. The reference belongs to the factory and must not outlive
  // it.
  CodeSite().LogText(Format(u"Ignoring eDental response type \"%s\" as no handler is registered", {type}));
  return m_null;
}

QStringList TeDentalResponseHandlerFactory::Types() const {
  QStringList types;
  // The handler is asked for its type because the key has lost the original letter case.
  for (const auto& [key, handler] : m_handlers) types << handler->GetResponseType();
  return types;
}

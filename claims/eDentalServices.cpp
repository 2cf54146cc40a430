/*
 * Builds the eDental services and turns their operations into requests on one transport. In the
 * full program the transport also observes the data server; the client program gets a proxy
 * transport and no observer. Answers come in through HandleResponse, where the handler factory
 * picks a handler by the answer's type; patient search answers go on to the search service. The
 * handlers call the search service, which was made with the transport, so the parts are built in
 * the order transport, search, handlers and released in reverse.
 */
#include "claims/eDentalServices.h"

#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalTransport.h"
#include "dataserver/ProxyServer.h"
#include "model/DentalPatient.h"
#include "model/JsonUtils.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Synchronize.h"

#include <climits>
#include <utility>

namespace {

// A local static is built on first use, so a maker can be set whatever the order of static
// initialization. It starts empty, and the constructor then passes the transport a null adapter.
TeDentalInteropMaker& InteropMaker() {
  static TeDentalInteropMaker maker;
  return maker;
}

// ---- A pricing answer's members, their kinds checked

[[noreturn]] void BadPricing(const QString& what) {
  throw EArvaleError(Format(u"The fee calculator's pricing answer for the support request is not usable: %s.", {what}));
}

const TJsonValue& Member(const TJsonValue& object, const char* name) {
  if (!object.is_object()) BadPricing(Format(u"an entry holding \"%s\" is not an object", {QString::fromUtf8(name)}));
  const auto found = object.find(name);
  if (found == object.end()) BadPricing(Format(u"\"%s\" is missing", {QString::fromUtf8(name)}));
  return *found;
}
std::string Text(const TJsonValue& object, const char* name) {
  const TJsonValue& value = Member(object, name);
  if (!value.is_string()) BadPricing(Format(u"\"%s\" is not a text", {QString::fromUtf8(name)}));
  return value.get<std::string>();
}
double Number(const TJsonValue& object, const char* name) {
  const TJsonValue& value = Member(object, name);
  if (!value.is_number()) BadPricing(Format(u"\"%s\" is not a number", {QString::fromUtf8(name)}));
  return value.get<double>();
}
// The integer a text member holds.
int32_t IntegerText(const TJsonValue& object, const char* name) {
  // Surrounding blanks are accepted: " 2 " gives 2, while "2.5" and an empty text throw.
  const QString text = QString::fromStdString(Text(object, name));
  bool ok = false;
  const int32_t value = text.trimmed().toInt(&ok);
  if (!ok) BadPricing(Format(u"\"%s\" %s is not an integer", {QString::fromUtf8(name), text}));
  return value;
}

// The object as the JSON serializer factory writes it, as indented text.
template <class T>
QString ObjectJsonText(const T* object, const char* what) {
  // The interface type itself need not derive from TPersistent, so the cast asks the actual
  // object. A null object also fails the cast and ends in the same error.
  const auto* persistent = dynamic_cast<const TPersistent*>(object);
  if (!persistent) throw EArvaleError(Format(u"The %s cannot be written as JSON", {QString::fromUtf8(what)}));
  const std::shared_ptr<IJsonSerializerFactory> factory = TJsonSerializationUtils::CreateSerializerFactory();
  return TJsonUtils::JsonToText(factory->GetSerializer(*persistent)->Serialize(*persistent, *factory));
}

std::shared_ptr<IMediator> CheckedMediator() {
  std::shared_ptr<IMediator> mediator = Mediator();
  if (!mediator) throw EArvaleError(QStringLiteral("No mediator is set"));
  return mediator;
}

void RefuseOffMainThread() {
  if (!IsMainThread()) throw EArvaleError(QStringLiteral("eDental services must be created on the main thread."));
}

}  // namespace

// Hands back the maker that was set before, so a caller can put it back afterwards. Services that
// already exist keep the adapter they were made with.
TeDentalInteropMaker SeteDentalInteropMaker(TeDentalInteropMaker maker) {
  return std::exchange(InteropMaker(), std::move(maker));
}

void RegistereDentalServicesCreator(TProgramKind kind) {
  if (kind == TProgramKind::pkClient) {
    MediatorServices::SeteDentalServicesCreator(
        [](const std::shared_ptr<IPracticePreferences>&, const std::shared_ptr<IEdiPreferences>&)
            -> std::shared_ptr<IeDentalServices> {
          return std::make_shared<TeDentalServices>(TeDentalServices::TClientProgram{});
        });
    return;
  }
  MediatorServices::SeteDentalServicesCreator(
      [](const std::shared_ptr<IPracticePreferences>& practicePrefs, const std::shared_ptr<IEdiPreferences>& ediPrefs)
          -> std::shared_ptr<IeDentalServices> {
        // InteropMaker() is read when the services are created, not at registration, so a maker
        // set in between is used.
        return std::make_shared<TeDentalServices>(practicePrefs, ediPrefs, InteropMaker());
      });
}

// ---------------------------------------------------------------------------------
// Construction and release

TeDentalServices::TeDentalServices(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                                   const std::shared_ptr<IEdiPreferences>& ediPrefs,
                                   const TeDentalInteropMaker& makeAdapter) {
  // Comes first, so that a refusal leaves no log, transport or observer behind.
  RefuseOffMainThread();
  m_auditor = std::make_shared<TeDentalAuditor>(AppPaths::inBase(QStringLiteral("eDentalLog.txt")));
  // The transport's answers reach the handlers only from the main thread's event loop,
  // after this constructor has ended.
  auto transport = std::make_shared<TeDentalTransport>(
      practicePrefs, ediPrefs, m_auditor,
      [this](const QString& type, const TJsonValue& params) { HandleResponse(type, params); },
      makeAdapter ? makeAdapter() : nullptr);
  m_transport = transport;
  // A constructor that throws does not run the destructor, so an observer already added has to be
  // taken off here. The data server would otherwise be left with a transport whose callback points
  // to services that no longer exist.
  try {
    if (const std::shared_ptr<IDataServer> server = DataServer()) {
      server->AddObserver(transport);
      m_observer = transport;
      // Kept weakly: the services do not keep the data server alive, and the destructor skips the
      // removal when it is already gone.
      m_observed = server;
    }
    makeHandlers(TeDentalResponseHandlerFactory::TProgram::Full);
  } catch (...) {
    if (const std::shared_ptr<IDataServer> server = m_observed.lock()) server->RemoveObserver(m_observer);
    throw;
  }
}

TeDentalServices::TeDentalServices(TClientProgram) {
  RefuseOffMainThread();
  m_auditor = std::make_shared<TeDentalAuditor>(AppPaths::inBase(QStringLiteral("eDentalLog.txt")));
  m_transport = std::make_shared<TeDentalProxyTransport>();
  makeHandlers(TeDentalResponseHandlerFactory::TProgram::Client);
}

void TeDentalServices::makeHandlers(TeDentalResponseHandlerFactory::TProgram program) {
  // The search service may be null. Both events then stay empty, and SearchPatient throws.
  m_search = MakeeDentalPatientSearchService(m_transport);
  TSearchResultEvent onResult;
  TSearchAcknowledgeEvent onAcknowledge;
  if (m_search) {
    // The lambdas hold a plain pointer and do not keep the service alive, so m_handlers has to go
    // before m_search; the destructor sees to that.
    IeDentalPatientSearchService* search = m_search.get();
    onResult = [search](const std::shared_ptr<IPatientSearchResults>& answer) { search->HandleSearchResponse(answer); };
    onAcknowledge = [search](const QString& transactionId, int32_t code, const QString& description,
                             const QString& details, bool& handled) {
      search->HandleAcknowledge(transactionId, code, description, details, handled);
    };
  }
  m_handlers = std::make_unique<TeDentalResponseHandlerFactory>(m_auditor, std::move(onResult),
                                                                std::move(onAcknowledge), program);
}

TeDentalServices::~TeDentalServices() {
  if (m_observer)
    if (const std::shared_ptr<IDataServer> server = m_observed.lock()) server->RemoveObserver(m_observer);
  m_observer.reset();
  // Users go before what they use: the handlers call the search service, the search service was
  // given the transport, and the auditor was given to both handlers and transport.
  m_handlers.reset();
  m_search.reset();
  m_transport.reset();
  m_auditor.reset();
}

// ---------------------------------------------------------------------------------
// The operations

void TeDentalServices::HandleResponse(const QString& responseType, const TJsonValue& params) {
  // m_handlers is null until makeHandlers has finished and again once the destructor has released
  // it; an answer at such a moment is dropped.
  if (!m_handlers) return;
  m_handlers->GetHandler(responseType).Handle(params);
}

void TeDentalServices::SearchPatient(int32_t patientCode, const QString& forename,
                                     std::shared_ptr<IPatientSearchResult>& result, const TDentist& dentist,
                                     TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                                     const QString& postcode, const QString& address, const QString& surname) {
  if (!m_search) throw EArvaleError(QStringLiteral("The CHI patient search is not available in this program"));
  m_search->Search(patientCode, forename, result, dentist, dateOfBirth, sex, chiNumber, postcode, address, surname);
}

void TeDentalServices::SendClaimFile(const QString& path) {
  TJsonValue params = TJsonValue::object();
  // Only the path is put into the request; the file is neither opened nor checked here.
  params["path"] = path.toStdString();
  m_transport->Request(QStringLiteral("batchClaims"), params);
}

void TeDentalServices::SendClaim(const QString& claimText) {
  // The claim is already text, so the request is put together as text and goes through Send, not
  // through Request, which takes a JSON value.
  const QString request = TJsonUtils::ServiceRequestText(QStringLiteral("request"), QStringLiteral("batchClaims"),
                                                         QStringLiteral("params"), claimText, 0);
  CodeSite().LogText(QStringLiteral("Sending claim request JSON to eDental transport: ") + request);
  m_transport->Send(request);
}

void TeDentalServices::RequestSchedule(std::shared_ptr<IScheduleInfo>& record) {
  const std::shared_ptr<TScheduleInfo> request = NewScheduleRequest();
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // Listed by the schedules window before any answer can arrive.
  server->SaveDirect(request, true);
  // Set after the save and before the send: if saving throws, record is untouched; if sending
  // throws, the caller still holds the request that was stored.
  record = request;
  TJsonValue params = TJsonValue::object();
  params["status"] = "live";
  params["transactionId"] = request->GetTransactionId().toStdString();
  params["sttl"] = request->GetSttl();
  m_transport->Request(QStringLiteral("schedule"), params);
}

void TeDentalServices::Probe() { m_transport->Request(QStringLiteral("foo"), std::nullopt); }

void TeDentalServices::GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) {
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // rows is assigned only once the query has returned, so a missing data server or a throwing
  // query leaves the caller's rows as they were.
  rows = server->QueryRawKeyData(QStringLiteral("CourseByEdiStatusSentDate"), {0, 0.0, 0}, {9, 100000.0, INT_MAX},
                                 -1, 0);
}

TJsonValue TeDentalServices::SupportPricing(const TJsonValue& parameters) {
  if (!parameters.is_object()) BadPricing(QStringLiteral("its parameters are not an object"));
  const TJsonValue& treatments = Member(parameters, "treatments");
  if (!treatments.is_array()) BadPricing(QStringLiteral("\"treatments\" is not a list"));
  TJsonValue items = TJsonValue::array();
  for (const TJsonValue& line : treatments) {
    TJsonValue item = TJsonValue::object();
    item["code"] = Text(line, "code");
    item["description"] = Text(line, "description");
    item["count"] = IntegerText(line, "qualifier");
    item["freeCount"] = 0;
    item["fee"] = Number(line, "value");
    item["patientFee"] = Number(line, "patient");
    items.push_back(std::move(item));
  }
  TJsonValue pricing = TJsonValue::object();
  pricing["items"] = std::move(items);
  // The totals are copied, not added up from the items: without a "total" member both stay 0 even
  // when there are items. If it is there, it needs both numbers.
  double total = 0, patientTotal = 0;
  if (parameters.contains("total")) {
    const TJsonValue& totals = parameters["total"];
    if (!totals.is_object()) BadPricing(QStringLiteral("\"total\" is not an object"));
    total = Number(totals, "dentist");
    patientTotal = Number(totals, "patient");
  }
  pricing["total"] = total;
  pricing["patientTotal"] = patientTotal;
  return pricing;
}

void TeDentalServices::SendClaimsToSupport(const std::shared_ptr<IDentalPatient>& patient,
                                           const std::shared_ptr<ITreatmentCourse>& course,
                                           const QString& additionalInfo, const QString& subject,
                                           const QString& email, const QString& contact, const QString& phone) {
  if (!patient || !course) throw EArvaleError(QStringLiteral("No patient or course to send to support"));
  const std::shared_ptr<IMediator> mediator = CheckedMediator();
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));

  TJsonValue request = TJsonValue::object();
  request["ediReference"] = course->GetEDIRef();
  const auto ediPrefs = std::dynamic_pointer_cast<IEdiPreferences>(server->Get(EdiPreferencesID));
  if (!ediPrefs) throw EArvaleError(Format(u"Object %d is not the EDI preferences", {EdiPreferencesID}));
  request["siteNumber"] = ediPrefs->GetSiteNumber().toStdString();
  request["arvaleVersion"] = mediator->GetVersion().toStdString();
  const std::shared_ptr<IPracticePreferences> practice = mediator->GetPracticePreferences();
  if (!practice) throw EArvaleError(QStringLiteral("No practice preferences"));
  request["practiceName"] = practice->GetPracticeName().toStdString();
  request["practiceAddress"] = practice->GetPracticeAddress().GetText().toStdString();
  request["phone"] = phone.toStdString();
  request["contact"] = contact.toStdString();
  request["email"] = email.toStdString();
  request["subject"] = subject.toStdString();
  request["additionalInfo"] = additionalInfo.toStdString();
  request["ediErrors"] = course->GetEdiErrorString().toStdString();
  // Patient and course go in as JSON text inside a string member, not as nested objects, so a
  // reader has to parse them a second time.
  request["patient"] = ObjectJsonText(patient.get(), "patient").toStdString();
  request["treatmentCourse"] = ObjectJsonText(course.get(), "treatment course").toStdString();
  const std::shared_ptr<IPricingServices> pricing = MediatorPricingServices();
  const TPricingOptions options{TPricingOption::poIncludeDescriptions, TPricingOption::poNoCharting};
  // The course is priced twice, once as completed and once as estimate, and each result goes under
  // its own name. If either pricing fails, the exception leaves before anything is sent.
  for (const auto& [name, kind] : {std::pair{"nhsComplete", ckCompleted}, std::pair{"nhsEstimate", ckEstimate}}) {
    const std::shared_ptr<IJsonResult> priced = pricing->PriceCourse(*course, kind, options);
    if (!priced) BadPricing(QStringLiteral("there is no answer"));
    request[name] = SupportPricing(priced->GetParameters());
  }
  m_transport->Request(QStringLiteral("sendClaimsToSupport"), request);
}

// Lends the transport by reference; the services keep owning it.
void TeDentalServices::StartCheckingFeeFiles() { TeDentalUtils::StartCheckingFeeFiles(*m_transport); }

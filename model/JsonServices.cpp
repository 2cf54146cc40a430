/*
 * Connects the program to local server processes and carries JSON requests to the services
 * component. CreateJsonServices obtains the component, initialises it and wraps it in
 * TJsonServices; SendRequest and CallService then both go through send, which passes the text to
 * the process and parses the answer into a TJsonResult. Calls into the component run inside
 * inStaffWords, so a component that stays silent or ends is reported in staff wording and holds up
 * the same user action only once.
 */
#include "model/JsonServices.h"

#include "model/JsonMembers.h"
#include "model/JsonUtils.h"
#include "model/decl/TarvisIntf.h"
#include "platform/CSIntf.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"

#include <QFileInfo>

namespace {

const QString Answer = QStringLiteral("JSON services answer");

// Raises the failure worded for staff, first holding the calculator for the rest of
// the user's action.
template <class E> [[noreturn]] void failAction(const E& failure) {
  HoldCalculatorForThisAction(std::make_exception_ptr(failure));
  throw failure;
}

// Runs a call into the component; its failures staff can act on are worded for them.
// After it failed to answer, the rest of the action raises that failure again at once
// rather than waiting for it again.
template <class F> auto inStaffWords(F&& call) {
  // Only the two failures caught below are reworded and held; any other exception passes through
  // as it is and does not block later calls.
  RaiseCalculatorFailureOfThisAction();
  try {
    return call();
  } catch (const EComNoAnswer& e) {
    // The technical message goes to the log before the staff wording replaces it. The new
    // exception keeps the type and the silence time, so handlers can still tell the cases apart.
    CodeSite().LogError(e.message());
    failAction(EComNoAnswer(CalculatorNoAnswerMessage(e.SilenceMs()), e.SilenceMs()));
  } catch (const EComEnded& e) {
    CodeSite().LogError(e.message());
    failAction(EComEnded(CalculatorStoppedMessage(e.How()), e.How()));
  }
}

}  // namespace

QString CalculatorNoAnswerMessage(int silenceMs) {
  return Format(u"The NHS fee calculator did not answer within %s", {JsonInterop::WaitText(silenceMs)});
}

QString CalculatorStoppedMessage(const QString& how) {
  return Format(u"The NHS fee calculator stopped before it answered (%s)", {how});
}

// ---------------------------------------------------------------------------
// TJsonResult

TJsonResult::TJsonResult(const QString& text) : m_json(TJsonUtils::ParseObject(text)) {
  // An answer needs a non-empty "response" and an object of parameters, or construction fails with
  // the whole text in the error.
  m_responseType = JsonMembers::String(m_json, "response", Answer);
  if (m_responseType.isEmpty())
    throw EArvaleError(Format(u"Response type missing in JSON result: \"%s\"", {text}));
  // A member of another type reads as missing (with a warning), as elsewhere.
  m_parameters = JsonMembers::Object(m_json, "parameters", Answer);
  // The shorter name is tried when "parameters" is absent, null or no object. Once constructed,
  // m_parameters is not null, which is why the getters use it unchecked; it points into m_json and
  // is valid only as long as that is.
  if (!m_parameters) m_parameters = JsonMembers::Object(m_json, "params", Answer);
  if (m_parameters) return;
  throw EArvaleError(Format(u"Response parameters missing in JSON result: \"%s\"", {text}));
}

QString TJsonResult::GetExceptionClass() const {
  // Two spellings are accepted, "exception" before "ClassName"; an empty value counts as missing.
  const QString name = JsonMembers::String(*m_parameters, "exception", Answer);
  return name.isEmpty() ? JsonMembers::String(*m_parameters, "ClassName", Answer) : name;
}

bool TJsonResult::IsError() const { return m_responseType.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0; }

QString TJsonResult::GetMessage() const {
  // JSON names are case-sensitive, so both spellings have to be asked for.
  const QString message = JsonMembers::String(*m_parameters, "message", Answer);
  return message.isEmpty() ? JsonMembers::String(*m_parameters, "Message", Answer) : message;
}

void TJsonResult::RaiseIfError() const {
  // The message comes first and the exception class in brackets on a second line, such as "Unknown
  // code", then "[EFeeCodeError]".
  if (IsError()) throw EArvaleError(Format(u"%s\r\n[%s]", {GetMessage(), GetExceptionClass()}));
}

void TJsonResult::CheckResponseType(const QString& expected) const {
  if (m_responseType.compare(expected, Qt::CaseInsensitive) != 0)
    throw EArvaleError(
        Format(u"Response type \"%s\" received when \"%s\" was expected.", {m_responseType, expected}));
}

// ---------------------------------------------------------------------------
// TJsonServices

TJsonServices::TJsonServices(std::shared_ptr<IJsonInterop> interop) : m_interop(std::move(interop)) {}

std::shared_ptr<IJsonResult> TJsonServices::SendRequest(const TJsonValue& request, bool raiseOnError) {
  return send(TJsonUtils::JsonToText(request), raiseOnError);
}

std::shared_ptr<IJsonResult> TJsonServices::CallService(const QString& service, const TJsonValue& parameters,
                                                        bool raiseOnError) {
  return send(TJsonUtils::ServiceRequestTextFromJson(QStringLiteral("service"), service,
                                                     QStringLiteral("parameters"), parameters, 0),
              raiseOnError);
}

std::shared_ptr<IJsonResult> TJsonServices::ParseResponse(const QString& response, bool raiseOnError) {
  // An answer without a response type or parameters raises here even when raiseOnError is false;
  // the flag governs only well-formed answers of type "error".
  auto result = std::make_shared<TJsonResult>(response);
  if (raiseOnError) result->RaiseIfError();
  return result;
}

std::shared_ptr<IJsonResult> TJsonServices::send(const QString& request, bool raiseOnError) {
  if (CodeSite().Enabled()) CodeSite().LogTyped(csmJson, QStringLiteral("JSON service request: ") + request);
  // Only the call to the process is wrapped. Errors found while parsing the answer are raised
  // outside it and so are not held for the rest of the action.
  const QString response = inStaffWords([&] { return m_interop->Process(request); });
  if (CodeSite().Enabled()) CodeSite().LogTyped(csmJson, QStringLiteral("JSON service response: ") + response);
  return ParseResponse(response, raiseOnError);
}

// ---------------------------------------------------------------------------
// Creation

TJsonInteropCreator& JsonInteropCreator() {
  // Built on the first call and returned by reference, so assigning to the result changes how
  // later calls of CreateJsonServices obtain their component.
  static TJsonInteropCreator creator = [] { return CoJsonInterop::Create(); };
  return creator;
}

std::shared_ptr<IJsonInterop> CoJsonInterop::Create(int silenceMs) {
  return StartLocalServer(QString::fromUtf16(JsonInterop::ClassID), QStringLiteral("JSON services component"), silenceMs);
}

TLocalServer FindLocalServer(const QString& classID, const QString& name) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (!registry.OpenKeyReadOnly(Format(u"CLSID\\%s\\LocalServer32", {classID})))
    throw EComError(JsonInterop::NotInstalledMessage(name, classID));
  const QString program = registry.ReadString(QString()).trimmed();
  // The whole value has to be the path of an existing file, so arguments cannot stand behind the
  // program name; they come from the separate "Arguments" value, split as comma text.
  if (program.isEmpty() || !QFileInfo(program).isFile()) throw EComError(JsonInterop::NotInstalledMessage(name, classID));
  TCommaStrings arguments;
  arguments.SetCommaText(registry.ReadString(QStringLiteral("Arguments")));
  return TLocalServer{program, arguments};
}

std::shared_ptr<TJsonInteropProcess> StartLocalServer(const QString& classID, const QString& name, int silenceMs) {
  const TLocalServer server = FindLocalServer(classID, name);
  auto interop = std::make_shared<TJsonInteropProcess>(server.Program, server.Arguments, silenceMs, name);
  // Callers receive a process already started; if Start throws, the object is released with the
  // pointer.
  interop->Start();
  return interop;
}

std::unique_ptr<CoEDentalInterop> CreateEDentalInterop(int silenceMs) {
  // Unlike StartLocalServer, this only constructs the object and does not call Start on it.
  const TLocalServer server =
      FindLocalServer(QString::fromUtf16(EDentalInterop::ClassID), QString::fromUtf16(EDentalInterop::Name));
  return std::make_unique<CoEDentalInterop>(server.Program, server.Arguments, silenceMs);
}

std::shared_ptr<IJsonServices> CreateJsonServices() {
  const TJsonInteropCreator creator = JsonInteropCreator();
  std::shared_ptr<IJsonInterop> interop = creator();
  // A creator may return nothing; that is reported in the same way as a component that is not
  // installed.
  if (!interop) throw EComError(JsonInterop::NotInstalledMessage());
  const QString folder = CommonAppDataFolder();
  // The folder is created before its path is handed over, so the component is not given one that
  // does not exist.
  if (!ForceFolder(folder)) throw EInOutError(Format(u"Cannot create folder %s", {folder}));
  TJsonValue settings = TJsonValue::object();
  // toStdString gives UTF-8, the encoding JSON text needs, so folder names with accents survive.
  settings["appDataPath"] = folder.toStdString();
  const QString settingsText = TJsonUtils::JsonToText(settings);
  CodeSite().LogText(QStringLiteral("JSON service settings: ") + settingsText);
  const QString result = inStaffWords([&] {
    // The callback captures nothing, so it stays valid if the component calls it after this
    // function has returned.
    return interop->Initialise(settingsText, [](const QString& text) {
      CodeSite().LogTyped(csmJson, QStringLiteral("JsonServices: ") + text);
    });
  });
  // The answer is exactly "OK" or the text of the error, which is raised as it stands. The
  // services object is made only after this, so a caller does not get one whose component refused
  // its settings.
  if (result != QLatin1String("OK")) throw EArvaleError(result);
  return std::make_shared<TJsonServices>(std::move(interop));
}

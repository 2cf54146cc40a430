#pragma once
// The program's side of the JSON services component: a request text sent, the answer
// read into a TJsonResult, and the component made and initialised once for the
// pricing services (CreateJsonServices).

#include "model/decl/PricingServicesIntf.h"
#include "platform/JsonInterop.h"
#include "platform/eDentalInteropProcess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One parsed answer {"response": type, "parameters" (or "params"): {...}}.
class TJsonResult : public IJsonResult {
public:
  // EConvertError for text that is not JSON (or nests too deep), EInvalidCast for JSON
  // that is not an object, EArvaleError "Response type missing in JSON result: ..."
  // and "Response parameters missing in JSON result: ...".
  explicit TJsonResult(const QString& text);

  const TJsonValue& GetJson() const override { return m_json; }
  const TJsonValue& GetParameters() const override { return *m_parameters; }
  QString GetResponseType() const override { return m_responseType; }
  QString GetExceptionClass() const override;
  bool IsError() const override;
  QString GetMessage() const override;
  void RaiseIfError() const override;
  void CheckResponseType(const QString& expected) const override;

private:
  TJsonValue m_json;
  QString m_responseType;
  const TJsonValue* m_parameters = nullptr;  // inside m_json
};

// What staff are told when the component (the NHS fee calculator) fails a call:
// "The NHS fee calculator did not answer within 30 seconds", "The NHS fee calculator
// stopped before it answered (exit code 3)".
QString CalculatorNoAnswerMessage(int silenceMs);
QString CalculatorStoppedMessage(const QString& how);

// The component's answers to the program's requests. A call the component does not
// answer in time or during which it ends raises EComNoAnswer or EComEnded with the
// message above, the binding's own message going to the debug log; other failures
// pass on as they are.
class TJsonServices : public IJsonServices {
public:
  explicit TJsonServices(std::shared_ptr<IJsonInterop> interop);

  std::shared_ptr<IJsonResult> SendRequest(const TJsonValue& request, bool raiseOnError) override;
  std::shared_ptr<IJsonResult> CallService(const QString& service, const TJsonValue& parameters,
                                           bool raiseOnError) override;

  // The answer text as a result, its error raised when the flag is set.
  static std::shared_ptr<IJsonResult> ParseResponse(const QString& response, bool raiseOnError);

private:
  std::shared_ptr<IJsonResult> send(const QString& request, bool raiseOnError);

  std::shared_ptr<IJsonInterop> m_interop;
};

// The component's creator (CoJsonInterop). Tests replace it; the default is
// CoJsonInterop::Create.
using TJsonInteropCreator = std::function<std::shared_ptr<IJsonInterop>()>;
TJsonInteropCreator& JsonInteropCreator();

struct CoJsonInterop {
  // The program registered for the component's class in the classes root of the
  // settings (JsonInterop::LocalServerKey: default value the program, "Arguments" its
  // arguments as comma text), started. EComError JsonInterop::NotInstalledMessage()
  // when the key, the program name or the program file is missing.
  static std::shared_ptr<IJsonInterop> Create(int silenceMs = JsonInterop::DefaultSilenceMs);
};

// The program registered for a class in the classes root of the settings
// ("CLSID\<classID>\LocalServer32", as above), started as a child process that the
// errors call `name`. EComError JsonInterop::NotInstalledMessage(name, classID) when
// the key, the program name or the program file is missing.
std::shared_ptr<TJsonInteropProcess> StartLocalServer(const QString& classID, const QString& name,
                                                      int silenceMs = JsonInterop::DefaultSilenceMs);

// The program and arguments registered for a class, as StartLocalServer finds them
// (the same EComError when they are missing).
struct TLocalServer {
  QString Program;
  QStringList Arguments;
};
TLocalServer FindLocalServer(const QString& classID, const QString& name);

// The eDental interop adapter: the program registered for its class
// (EDentalInterop::ClassID) started as CoEDentalInterop. EComError "eDental interop
// component is not installed (class {...} is not registered)" when it is missing.
std::unique_ptr<CoEDentalInterop> CreateEDentalInterop(int silenceMs = JsonInterop::DefaultSilenceMs);

// Makes the component (JsonInteropCreator), creates the common application-data
// folder, hands the component {"appDataPath": that folder} and the log callback, and
// wraps it. EArvaleError with the component's answer when it is not "OK"; a
// component that failed is released (its program ended), its failure worded as
// TJsonServices words it.
std::shared_ptr<IJsonServices> CreateJsonServices();

#pragma once
// The automation harness's machinery: the command registry, the controller that runs
// a request text and answers the response text, the local-socket server that carries
// them, and the kind-checked reading of request members the commands share.

#include "claims/AutomationIntf.h"
#include "platform/Socket.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class TDelegateThread;

namespace Automation {

// The exact response of a command without a result.
inline constexpr char OkResponse[] = "{ \"response\": \"result\", \"params\": \"OK\" }";
// The longest message either channel reads; a longer one ends the conversation.
inline constexpr quint32 MaxMessage = 16u << 20;
// The local sockets' and the readiness file's names in the automation folder.
inline constexpr char16_t PipeName[] = u"ArvaleAutomation";
inline constexpr char16_t WindowChannelName[] = u"ArvaleAutomation-Window";
inline constexpr char16_t ReadyName[] = u"Brindlewick.Arvale.Ready";

// ARVALE_AUTOMATION_FOLDER when set, else the user's socket folder.
QString Folder();
QString PipePath();

// The response texts; every character beyond ASCII escaped.
QString ResultResponse(TJsonValue result);
QString ErrorResponse(const QString& exceptionClass, const QString& message);

// The text with the value of every "pin" member shown as "***".
QString MaskPins(const QString& text);

// The most characters of a request or response text the memo and the debug log show.
inline constexpr qsizetype MaxShownText = 2000;
// A request or response text as the memo and the debug log show it: PINs masked, line
// breaks as spaces, and beyond MaxShownText characters cut, with
// " ... (<n> bytes left out)" in place of the rest (one character is one byte in the
// frames' encodings).
QString ShownText(const QString& text);

// Members of a request, read with their kind checked: a value of another kind raises
// EInvalidCast "Invalid class typecast"; a missing member (or a null) reads as empty
// text, 0 or false.
const TJsonValue& AsObject(const TJsonValue& value);
const TJsonValue& AsArray(const TJsonValue& value);
QString AsText(const TJsonValue& value);
QString Text(const TJsonValue& object, const char* name);
int32_t Integer(const TJsonValue& object, const char* name);
double Number(const TJsonValue& object, const char* name);
bool Boolean(const TJsonValue& object, const char* name);

}  // namespace Automation

// The registered command classes, sorted by name without regard to case.
class TAutomationCommandFactory : public IAutomationCommandFactory {
public:
  void RegisterCommand(const QString& name, const TAutomationCommandClass& commandClass) override;
  void Register(const TAutomationCommandClass& commandClass) override;
  void RegisterClasses(const std::vector<TAutomationCommandClass>& classes) override;
  std::optional<TAutomationCommandClass> FindCommandClass(const QString& name) const override;

  // The name Register gives a class.
  static QString CommandName(const QString& className);

private:
  std::vector<std::pair<QString, TAutomationCommandClass>> m_commands;
};

class TAutomationController : public IAutomationController {
public:
  // With the program's seven commands.
  TAutomationController();
  // With the given commands only (tests).
  explicit TAutomationController(const std::vector<TAutomationCommandClass>& classes);
  QString ExecuteCommand(const QString& command) override;
  IAutomationCommandFactory& Factory() { return m_factory; }

private:
  TAutomationCommandFactory m_factory;
};

// Serves the pipe: one client of this user at a time, each frame a 4-byte
// little-endian length and that many bytes of Windows-1252 text, both ways. Every
// command runs on the main thread while the worker waits.
class TAutomationServer : public IAutomationServer {
public:
  // The socket's path; empty: Automation::PipePath().
  explicit TAutomationServer(QString path = {});
  ~TAutomationServer() override;
  void Start(TAutomationCallback callback) override;
  void Stop() override;
  // Whether the worker thread is serving (tests).
  bool Running() const;

  struct TState;

private:
  QString m_path;
  std::shared_ptr<TState> m_state;
  std::shared_ptr<TDelegateThread> m_thread;
};

/*
 * Carries JSON requests from a local socket to command objects and sends the answers back. A
 * worker thread waits in serve for one client after another, and converse reads each
 * length-prefixed frame, decodes it and hands the text to the callback on the main thread through
 * Synchronize. A controller's ExecuteCommand can be that callback: it parses the text, looks the
 * name up in the sorted registry, runs a fresh command object and turns its result or its
 * Exception into a response text. Worker and server object share one TState, whose running flag
 * and wake descriptor end the waits.
 */
#include "claims/AutomationUnit.h"

#include "claims/AutomationCommands.h"
#include "model/JsonUtils.h"
#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/DelegateThread.h"
#include "platform/Synchronize.h"
#include "platform/Windows1252.h"

#include <QFile>
#include <QRegularExpression>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

void TAutomationCommand::Execute(const QString&, const TJsonValue&, std::optional<TJsonValue>&) {
  throw EAutomationError(
      QStringLiteral("Command handler class %1 has not overridden the Execute method.").arg(ClassName()));
}

namespace Automation {

QString Folder() {
  // A variable set to an empty text counts as unset.
  const QString folder = qEnvironmentVariable("ARVALE_AUTOMATION_FOLDER");
  return folder.isEmpty() ? Sockets::UserSocketFolder() : folder;
}

QString PipePath() { return Folder() + u'/' + QString::fromUtf16(PipeName); }

QString ResultResponse(TJsonValue result) {
  TJsonValue response = TJsonValue::object();
  response["response"] = "result";
  response["params"] = std::move(result);
  // Escaping everything beyond ASCII lets the response pass the pipe's Windows-1252 encoding
  // unchanged. The replace handler substitutes U+FFFD for invalid UTF-8, where dump would
  // otherwise throw.
  return QString::fromStdString(response.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

QString ErrorResponse(const QString& exceptionClass, const QString& message) {
  TJsonValue params = TJsonValue::object();
  params["exceptionClass"] = exceptionClass.toStdString();
  params["errorMessage"] = message.toStdString();
  TJsonValue response = TJsonValue::object();
  response["response"] = "error";
  response["params"] = std::move(params);
  return QString::fromStdString(response.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

QString MaskPins(const QString& text) {
  // The value is either a quoted string, escaped quotes included, or a run up to a comma, closing
  // bracket or white space, which covers numbers. For example, "PIN": 1234} becomes "PIN": "***"}.
  static const QRegularExpression pin(QStringLiteral(R"(("pin"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\]\s]+))"),
                                      QRegularExpression::CaseInsensitiveOption);
  QString masked = text;
  masked.replace(pin, QStringLiteral("\\1\"***\""));
  return masked;
}

QString ShownText(const QString& text) {
  // Only the part shown is masked; a PIN cut at the bound still shows as "***", as a
  // value without its closing quote is masked too.
  const bool cut = text.size() > MaxShownText;
  // Cutting first bounds the text the pattern has to scan. Of 2500 characters the first 2000 are
  // masked and shown, and the suffix names 500, counted on the text before masking.
  QString shown = MaskPins(cut ? text.left(MaxShownText) : text);
  for (QChar& c : shown)
    if (c == u'\r' || c == u'\n') c = u' ';
  if (cut) shown += QStringLiteral(" ... (%1 bytes left out)").arg(text.size() - MaxShownText);
  return shown;
}

namespace {

[[noreturn]] void invalidCast() { throw EInvalidCast(QStringLiteral("Invalid class typecast")); }

// Null stands for a missing member or a JSON null; a parent that is not an object raises. The
// pointer refers into the object, so it is valid only while that object lives unchanged.
const TJsonValue* member(const TJsonValue& object, const char* name) {
  const auto found = AsObject(object).find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace

const TJsonValue& AsObject(const TJsonValue& value) {
  if (!value.is_object()) invalidCast();
  return value;
}

const TJsonValue& AsArray(const TJsonValue& value) {
  if (!value.is_array()) invalidCast();
  return value;
}

QString AsText(const TJsonValue& value) {
  if (!value.is_string()) invalidCast();
  return QString::fromStdString(value.get<std::string>());
}

QString Text(const TJsonValue& object, const char* name) {
  const TJsonValue* value = member(object, name);
  return value ? AsText(*value) : QString();
}

int32_t Integer(const TJsonValue& object, const char* name) {
  const TJsonValue* value = member(object, name);
  if (!value) return 0;
  // The JSON library keeps parsed non-negative integers as unsigned. Read as int64_t,
  // 18446744073709551615 would wrap to -1 and pass the range check; compared unsigned, it raises.
  if (value->is_number_unsigned()) {
    const auto n = value->get<uint64_t>();
    if (n > uint64_t(std::numeric_limits<int32_t>::max())) invalidCast();
    return int32_t(n);
  }
  // Even 5.0 raises here, as it is stored as floating point. Negative integers pass on to the
  // range check, where -2147483648 is the lowest accepted.
  if (!value->is_number_integer()) invalidCast();
  const auto n = value->get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) invalidCast();
  return int32_t(n);
}

double Number(const TJsonValue& object, const char* name) {
  const TJsonValue* value = member(object, name);
  if (!value) return 0;
  // Whole numbers are accepted as well and converted to double.
  if (!value->is_number()) invalidCast();
  return value->get<double>();
}

bool Boolean(const TJsonValue& object, const char* name) {
  const TJsonValue* value = member(object, name);
  if (!value) return false;
  if (!value->is_boolean()) invalidCast();
  return value->get<bool>();
}

}  // namespace Automation

// ---------------------------------------------------------------------------

QString TAutomationCommandFactory::CommandName(const QString& className) {
  // TUseTestFileCommand gives UseTestFile. Both tests are case-sensitive, and a name lacking the
  // suffix or the T keeps that end as it is.
  QString name = className;
  if (name.endsWith(QStringLiteral("Command"))) name.chop(7);
  if (name.startsWith(u'T')) name.remove(0, 1);
  return name;
}

void TAutomationCommandFactory::RegisterCommand(const QString& name, const TAutomationCommandClass& commandClass) {
  CodeSite().LogText(QStringLiteral("Registering command \"%1\" to class %2").arg(name, commandClass.ClassName));
  // Finds the first entry not below the name, which keeps the list sorted for the binary search. A
  // name registered again goes in front of its older entry, so FindCommandClass then returns the
  // newer class.
  const auto at = std::lower_bound(m_commands.begin(), m_commands.end(), name, [](const auto& entry, const QString& n) {
    return QString::compare(entry.first, n, Qt::CaseInsensitive) < 0;
  });
  m_commands.insert(at, {name, commandClass});
}

void TAutomationCommandFactory::Register(const TAutomationCommandClass& commandClass) {
  RegisterCommand(CommandName(commandClass.ClassName), commandClass);
}

void TAutomationCommandFactory::RegisterClasses(const std::vector<TAutomationCommandClass>& classes) {
  for (const TAutomationCommandClass& commandClass : classes) Register(commandClass);
}

std::optional<TAutomationCommandClass> TAutomationCommandFactory::FindCommandClass(const QString& name) const {
  // This comparison must order names exactly as RegisterCommand does, or the search would miss
  // entries.
  const auto at = std::lower_bound(m_commands.begin(), m_commands.end(), name, [](const auto& entry, const QString& n) {
    return QString::compare(entry.first, n, Qt::CaseInsensitive) < 0;
  });
  // The search may stop at the next higher name, so equality still has to be tested.
  if (at == m_commands.end() || QString::compare(at->first, name, Qt::CaseInsensitive) != 0) return std::nullopt;
  return at->second;
}

// ---------------------------------------------------------------------------

TAutomationController::TAutomationController() : TAutomationController(Automation::CommandClasses()) {}

TAutomationController::TAutomationController(const std::vector<TAutomationCommandClass>& classes) {
  m_factory.RegisterClasses(classes);
}

// The checks run in order: valid JSON, a command name, a registered class, then data. Only
// Exception and its descendants become error responses; anything else thrown passes to the caller.
QString TAutomationController::ExecuteCommand(const QString& command) {
  try {
    TJsonValue request;
    try {
      request = TJsonUtils::ParseObject(command);
    } catch (const EConvertError&) {
      throw EAutomationError(QStringLiteral("Unable to parse JSON '%1'").arg(command));
    }
    const auto name = request.find("command");
    if (name == request.end() || name->is_null())
      throw EAutomationError(QStringLiteral("\"command\" missing in JSON command \"%1\"").arg(command));
    const QString commandName = Automation::AsText(*name);
    const std::optional<TAutomationCommandClass> commandClass = m_factory.FindCommandClass(commandName);
    if (!commandClass)
      throw EAutomationError(QStringLiteral("No class registered for command \"%1\"").arg(commandName));
    CodeSite().LogText(QStringLiteral("Executing \"%1\" with instance of %2").arg(commandName, commandClass->ClassName));
    const auto data = request.find("data");
    // Only an absent member is refused: a null passes, unlike a null command name, and is left to
    // the command to judge.
    if (data == request.end())
      throw EAutomationError(QStringLiteral("\"data\" field missing in JSON command \"%1\"").arg(command));
    std::optional<TJsonValue> result;
    // Each request gets its own command object, so nothing kept in members carries over to the
    // next request.
    commandClass->Create()->Execute(commandName, *data, result);
    // A result that holds a JSON null still counts as a result; only an unset optional answers OK.
    return result ? Automation::ResultResponse(std::move(*result)) : QString::fromLatin1(Automation::OkResponse);
  } catch (const Exception& error) {
    const QString className = QString::fromLatin1(error.className());
    CodeSite().LogError(QStringLiteral("%1 executing automation command: %2").arg(className, Automation::ShownText(error.message())));
    const QString response = Automation::ErrorResponse(className, error.message());
    CodeSite().LogText(QStringLiteral("Error response:\r\r") + Automation::ShownText(response));
    return response;
  }
}

// ---------------------------------------------------------------------------

struct TAutomationServer::TState {
  // The state is held by shared_ptr in the server object and in the worker's closures, so it lives
  // until the last of them is gone.
  TOwnedFd listener;
  TOwnedFd wake;  // an eventfd: readable once Stop was called
  std::atomic<bool> running{false};
  TAutomationCallback callback;
};

namespace {

// Stopped wins over Ready when both apply. Failed means that poll itself failed, with the reason
// in errno.
enum class TWait { Ready, Stopped, Failed };

// Tells the worker to stop: it leaves any wait at once.
void wakeToStop(TAutomationServer::TState& state) {
  // Cleared before the wake-up, so a worker roused by the descriptor already finds the flag false.
  state.running.store(false);
  const uint64_t one = 1;
  // The worker never reads the eventfd, so it stays readable and every later wait returns Stopped
  // too.
  [[maybe_unused]] const ssize_t written = ::write(state.wake.Get(), &one, sizeof one);
}

// Waits until fd is readable or the server is told to stop.
TWait waitReadable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    // A signal that interrupts poll is no failure; the wait simply starts again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TWait::Failed;
    if (fds[1].revents) return TWait::Stopped;
    // A hang-up or error on fd also ends here as Ready; the read or accept that follows finds it
    // out.
    return TWait::Ready;
  }
}

// Exactly `size` bytes from the client; false when it closed, failed or the server stops.
bool receive(int client, int wake, char* data, qsizetype size) {
  qsizetype done = 0;
  while (done < size) {
    if (waitReadable(client, wake) != TWait::Ready) return false;
    // A stream may deliver its bytes in pieces: a 4-byte prefix arriving as 1 and then 3 bytes
    // takes two rounds. Zero bytes received means the client has closed its end.
    const Sockets::TIoResult some = Sockets::ReceiveSome(client, data + done, size - done);
    if (!some.Ok() || some.Done == 0) return false;
    done += some.Done;
  }
  return true;
}

// One client's conversation: frames until it closes, sends a length of 0 or above
// the limit, or the server stops.
void converse(TAutomationServer::TState& state, int client) {
  while (state.running.load()) {
    CodeSite().LogText(QStringLiteral("Reading message size..."));
    char prefix[4];
    const bool whole = receive(client, state.wake.Get(), prefix, 4);
    // The bytes 5, 0, 0, 0 give a length of 5. An incomplete prefix is given length 0.
    const quint32 length = whole ? Coding::DecodeFixed<quint32>(prefix) : 0;
    // Tested before the buffer is allocated, so a prefix can demand at most 16777216 bytes, the
    // largest length accepted.
    const bool open = whole && length > 0 && length <= Automation::MaxMessage;
    CodeSite().LogText(QStringLiteral("...message size = %1, FPipeOpen = %2").arg(length).arg(open ? 1 : 0));
    if (!open) return;
    CodeSite().LogText(QStringLiteral("Reading command of %1 bytes from named pipe").arg(length));
    QByteArray text(qsizetype(length), Qt::Uninitialized);
    if (!receive(client, state.wake.Get(), text.data(), text.size())) return;
    QString response;
    // Without a callback the response stays empty, and the client receives a frame of length 0.
    if (state.callback) {
      const QString command = Windows1252::decode(text);
      bool refused = false;
      try {
        // The closure uses this function's locals by reference, which relies on Synchronize
        // returning only once the closure is done with them.
        Synchronize([&] {
          // A server told to stop runs no more commands. The program's end stops it
          // first and then serves what is still waiting here: by then exit() may
          // have destroyed what a command uses (the window, the static objects made
          // while serving).
          if (!state.running.load()) {
            refused = true;
            return;
          }
          response = state.callback(command);
        });
      } catch (...) {
        // Whatever is thrown out of Synchronize ends this conversation without an answer; serve
        // then waits for the next client.
        return;
      }
      if (refused) {
        CodeSite().LogText(QStringLiteral("Automation server stopping: command of %1 bytes not run").arg(length));
        return;
      }
    }
    const QByteArray bytes = Windows1252::encode(response);
    QByteArray frame;
    // The length counts encoded bytes and not QString characters, as the client reads exactly that
    // many.
    Coding::PutFixed<quint32>(frame, quint32(bytes.size()));
    if (!Sockets::SendAll(client, frame).Ok() || !Sockets::SendAll(client, bytes).Ok()) return;
  }
}

void serve(TAutomationServer::TState& state) {
  CodeSite().LogText(QStringLiteral("Automation server thread code starting"));
  while (state.running.load()) {
    CodeSite().LogText(QStringLiteral("Calling ConnectNamedPipe..."));
    const TWait wait = waitReadable(state.listener.Get(), state.wake.Get());
    if (wait == TWait::Stopped || !state.running.load()) break;
    if (wait == TWait::Failed) throw EOSError(Sockets::ErrorText(errno));
    TOwnedFd client = Sockets::Accept(state.listener.Get());
    CodeSite().LogText(QStringLiteral("ConnectNamedPipe returned %1").arg(client ? 1 : 0));
    // A failed accept costs only that one client, so the loop goes back to waiting.
    if (!client) continue;
    const std::optional<uid_t> peer = Sockets::PeerUid(client.Get());
    // An unknown peer is an empty optional, which is unequal to any user ID, so it is refused as
    // well.
    if (peer != ::geteuid()) {
      CodeSite().LogText(QStringLiteral("Refused an automation client of user %1")
                             .arg(peer ? QString::number(*peer) : QStringLiteral("?")));
      continue;
    }
    // A client that stops reading may not hold the server for ever.
    Sockets::SetSendTimeout(client.Get(), 30000);
    // Returns only when the conversation is over; until then other clients wait in the listening
    // socket's queue.
    converse(state, client.Get());
  }
}

}  // namespace

TAutomationServer::TAutomationServer(QString path) : m_path(path.isEmpty() ? Automation::PipePath() : std::move(path)) {}

TAutomationServer::~TAutomationServer() {
  Stop();
}

bool TAutomationServer::Running() const { return m_thread && !m_thread->Finished(); }

void TAutomationServer::Start(TAutomationCallback callback) {
  // Stop does not clear m_thread, so a server object that has been started once cannot be started
  // again.
  if (m_thread) throw EArvaleError(QStringLiteral("Automation server already started."));
  auto state = std::make_shared<TState>();
  state->callback = std::move(callback);
  QString error;
  // Everything is opened in the local state first, so a failure throws while m_state and m_thread
  // are still unset.
  state->listener = Sockets::ListenUserLocal(m_path, error);
  if (!state->listener) throw EOSError(error);
  state->wake = TOwnedFd(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake) throw EOSError(Sockets::ErrorText(errno));
  CodeSite().LogText(QStringLiteral("Named pipe opened with handle %1").arg(state->listener.Get()));
  // Has to be set before the worker runs, as serve leaves its loop at once when the flag is false.
  state->running.store(true);
  m_state = state;
  m_thread = TDelegateThread::Create(true, nullptr, false, [state](TDelegateThread&, const std::shared_ptr<void>&) {
    serve(*state);
  });
  // The program's end stops the worker whatever ends it (TerminateAndWaitAll).
  m_thread->SetOnTerminateRequest([state] { wakeToStop(*state); });
  // Comes last, so that the handler for a terminate request is in place before the worker is
  // resumed.
  m_thread->Resume();
}

void TAutomationServer::Stop() {
  // Without a successful Start there is no state and nothing to stop.
  if (!m_state) return;
  CodeSite().LogText(QStringLiteral("Stopping automation server"));
  wakeToStop(*m_state);
  // A command waiting for this thread is not run (the worker sees the stop), so this
  // wait ends.
  if (m_thread) m_thread->WaitFor();
  // The listener is closed only after the worker has ended, because serve polls that descriptor
  // until then.
  if (m_state->listener) {
    m_state->listener.Close();
    ::unlink(QFile::encodeName(m_path).constData());
  }
}

#pragma once
// The JSON services component: an outside program that answers JSON request texts,
// registered as a local server under the classes root of the settings
// (CLSID\{026FD108-86A3-4186-9B45-82D65B653EA1}\LocalServer32). IJsonInterop is what
// the program calls; TJsonInteropProcess runs the registered program as a child
// process and talks to it in length-prefixed frames over its standard input and
// output (FORMAT.md beside this file, "JSON services component frames").

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string_view>

class QProcess;

// A failed call into the component: not installed, not started, ended, silent or
// answering in frames that cannot be read.
ARVALE_DECLARE_EXCEPTION(EComError, Exception);

// A call the component did not answer within its wait (`silenceMs`).
class EComNoAnswer : public EComError {
public:
  EComNoAnswer(const QString& message, int silenceMs) : EComError(message), m_silenceMs(silenceMs) {}
  const char* className() const override { return "EComNoAnswer"; }
  int SilenceMs() const { return m_silenceMs; }

private:
  int m_silenceMs;
};

// A component that ended during a call; `how` says how ("exit code 3", "it crashed").
class EComEnded : public EComError {
public:
  EComEnded(const QString& message, const QString& how) : EComError(message), m_how(how) {}
  const char* className() const override { return "EComEnded"; }
  const QString& How() const { return m_how; }

private:
  QString m_how;
};

// Receives the texts the component logs during any call into it.
using TJsonLogCallback = std::function<void(const QString& text)>;

class IJsonInterop {
public:
  virtual ~IJsonInterop() = default;
  // Hands the component its settings text and the log callback; answers the
  // component's result text ("OK" when it is ready). EComError when the call fails.
  virtual QString Initialise(const QString& settings, TJsonLogCallback log) = 0;
  // One request text in, one response text out. EComError when the call fails.
  virtual QString Process(const QString& request) = 0;
};

namespace JsonInterop {

// The component's class.
inline constexpr char16_t ClassID[] = u"{026FD108-86A3-4186-9B45-82D65B653EA1}";
// Where the component's program is registered: the key's default value is the
// program, its "Arguments" value the arguments as comma text.
inline constexpr char16_t LocalServerKey[] = u"CLSID\\{026FD108-86A3-4186-9B45-82D65B653EA1}\\LocalServer32";
// The message of the EComError for a component that is not registered or whose
// program file is missing; the second form for any class ("%s is not installed
// (class %s is not registered)").
QString NotInstalledMessage();
QString NotInstalledMessage(const QString& name, const QString& classID);

// Frame kinds (FORMAT.md).
inline constexpr char FrameInitialise = 'I';
inline constexpr char FrameProcess = 'P';
inline constexpr char FrameResult = 'R';
inline constexpr char FrameLog = 'L';
// "30 seconds", "400 ms": a wait as the errors name it.
QString WaitText(int ms);
// The frame's fixed part: u32 little-endian length of the text, then the kind byte.
inline constexpr int FrameHeaderSize = 5;
// The longest text a frame carries.
inline constexpr quint32 MaxFrameText = 64u << 20;
// How long the component may take to answer one call.
inline constexpr int DefaultSilenceMs = 30000;

// One frame's bytes.
QByteArray EncodeFrame(char kind, const QString& text);

// What the front of the bytes received so far holds.
enum class TFrameRead { Incomplete, Whole, Bad };

// Moves the first frame from the front of `pending` into kind and text once all of
// it has come. Bad (with the reason) for a length over MaxFrameText, a kind other
// than FrameResult or FrameLog, or text that is not UTF-8.
TFrameRead TakeFrame(QByteArray& pending, char& kind, QString& text, QString& reason);
// As above, for a peer whose frames may be of the kinds in `kinds`.
TFrameRead TakeFrame(QByteArray& pending, char& kind, QString& text, QString& reason, std::string_view kinds);

}  // namespace JsonInterop

// The component as a child process: started by Start (and again by the first call
// after it ended), with the program and its arguments given as a list (no shell).
// A call that fails ends the process and raises EComError with the reason
// (EComNoAnswer for a call not answered in time, EComEnded for a process that ended
// during it); the next
// call starts it again and, when an earlier Initialise answered "OK", hands the new
// process the same settings first. Used only on the thread that made it, which may
// be a worker thread: its waits need no event loop.
class TJsonInteropProcess : public IJsonInterop {
public:
  // `name` is what the errors call the component.
  TJsonInteropProcess(const QString& program, const QStringList& arguments,
                      int silenceMs = JsonInterop::DefaultSilenceMs,
                      const QString& name = QStringLiteral("JSON services component"));
  ~TJsonInteropProcess() override;
  TJsonInteropProcess(const TJsonInteropProcess&) = delete;
  TJsonInteropProcess& operator=(const TJsonInteropProcess&) = delete;

  // Starts the program unless it runs; EComError when it cannot be started.
  void Start();
  bool IsRunning() const;
  // How long the component may take to answer a call.
  void SetSilenceMs(int silenceMs) { m_silenceMs = silenceMs; }
  // The process ID of the running program, 0 when none runs.
  qint64 ProcessId() const;

  QString Initialise(const QString& settings, TJsonLogCallback log) override;
  QString Process(const QString& request) override;

private:
  QString call(char kind, const QString& text);
  QString exchange(char kind, const QString& text);
  [[noreturn]] void fail(const QString& reason);
  void stop();

  QString m_program;
  QStringList m_arguments;
  int m_silenceMs;
  QString m_name;
  std::unique_ptr<QProcess> m_process;
  QByteArray m_pending;
  TJsonLogCallback m_log;
  QString m_settings;  // of the last Initialise answered "OK"
  bool m_initialised = false;
};

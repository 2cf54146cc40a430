/*
 * Runs an outside program as a child process and exchanges length-prefixed text frames with it
 * over its standard input and output. Initialise and Process both go through call, which starts
 * the program if needed and replays the stored settings, and then through exchange, which writes
 * one frame and reads until the result frame comes. Received bytes gather in m_pending, from which
 * TakeFrame cuts whole frames. Failures in an exchange stop the process before they raise, so the
 * next call begins with a new one.
 */
#include "platform/JsonInterop.h"

#include "platform/Coding.h"
#include "platform/SysUtils.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

namespace JsonInterop {

QString NotInstalledMessage() { return NotInstalledMessage(QStringLiteral("JSON services component"), QString::fromUtf16(ClassID)); }

QString NotInstalledMessage(const QString& name, const QString& classID) {
  return Format(u"%s is not installed (class %s is not registered)", {name, classID});
}

// 30000 gives "30 seconds", while 1500 is no whole number of seconds and gives "1500 ms".
QString WaitText(int ms) {
  if (ms == 1000) return QStringLiteral("1 second");
  return ms % 1000 == 0 ? Format(u"%d seconds", {ms / 1000}) : Format(u"%d ms", {ms});
}

QByteArray EncodeFrame(char kind, const QString& text) {
  // The length in the header counts UTF-8 bytes, not characters, so the text is encoded before the
  // header is written.
  const QByteArray bytes = text.toUtf8();
  QByteArray frame;
  frame.reserve(FrameHeaderSize + bytes.size());
  Coding::PutFixed<quint32>(frame, quint32(bytes.size()));
  frame.append(kind);
  frame.append(bytes);
  return frame;
}

TFrameRead TakeFrame(QByteArray& pending, char& kind, QString& text, QString& reason) {
  static constexpr char kinds[] = {FrameResult, FrameLog};
  // The array has no terminating zero, so its size is passed along explicitly.
  return TakeFrame(pending, kind, text, reason, std::string_view(kinds, sizeof kinds));
}

// Changes pending, kind and text only when it returns Whole; after Incomplete the caller adds more
// bytes and asks again.
TFrameRead TakeFrame(QByteArray& pending, char& kind, QString& text, QString& reason, std::string_view kinds) {
  if (pending.size() < FrameHeaderSize) return TFrameRead::Incomplete;
  const quint32 length = Coding::DecodeFixed<quint32>(pending.constData());
  const char frameKind = pending.at(4);
  // Length and kind are judged from the header alone, so a bad frame is refused at once instead of
  // waiting for text that may never come.
  if (length > MaxFrameText) {
    reason = Format(u"a frame of %u bytes (at most %u)", {length, MaxFrameText});
    return TFrameRead::Bad;
  }
  if (kinds.find(frameKind) == std::string_view::npos) {
    reason = Format(u"a frame of unknown kind %d", {int(static_cast<unsigned char>(frameKind))});
    return TFrameRead::Bad;
  }
  if (pending.size() - FrameHeaderSize < qsizetype(length)) return TFrameRead::Incomplete;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(QByteArrayView(pending).sliced(FrameHeaderSize, length));
  if (decoder.hasError()) {
    reason = QStringLiteral("a frame whose text is not UTF-8");
    return TFrameRead::Bad;
  }
  kind = frameKind;
  text = std::move(decoded);
  // Removes just this frame: for the text "OK" that is 5 + 2 = 7 bytes, and the bytes of a
  // following frame stay in front for the next call.
  pending.remove(0, FrameHeaderSize + length);
  return TFrameRead::Whole;
}

}  // namespace JsonInterop

using namespace JsonInterop;

TJsonInteropProcess::TJsonInteropProcess(const QString& program, const QStringList& arguments, int silenceMs,
                                         const QString& name)
    : m_program(program), m_arguments(arguments), m_silenceMs(silenceMs), m_name(name) {}

TJsonInteropProcess::~TJsonInteropProcess() {
  if (!m_process) return;
  // End of input asks the component to end; one that does not is killed.
  m_process->closeWriteChannel();
  if (!m_process->waitForFinished(2000)) {
    m_process->kill();
    m_process->waitForFinished(5000);
  }
}

bool TJsonInteropProcess::IsRunning() const { return m_process && m_process->state() == QProcess::Running; }

qint64 TJsonInteropProcess::ProcessId() const { return IsRunning() ? m_process->processId() : 0; }

void TJsonInteropProcess::Start() {
  if (IsRunning()) return;
  // Clears away an ended process and its unread bytes, so that half a frame from it is not taken
  // for the start of the new one's output.
  stop();
  auto process = std::make_unique<QProcess>();
  process->setProgram(m_program);
  process->setArguments(m_arguments);
  // What the component writes to its error output goes where ours goes.
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QIODevice::ReadWrite);
  if (!process->waitForStarted(m_silenceMs)) {
    const QString reason = process->errorString();
    process->kill();
    process->waitForFinished(5000);
    throw EComError(Format(u"%s %s could not be started: %s", {m_name, m_program, reason}));
  }
  // Kept only once it has started; after a failed start m_process stays null and a later call
  // tries again.
  m_process = std::move(process);
}

// Kills at once, without the grace the destructor gives. The settings and m_initialised are left
// alone, since call needs them to prepare the next process.
void TJsonInteropProcess::stop() {
  m_pending.clear();
  if (!m_process) return;
  std::unique_ptr<QProcess> process = std::move(m_process);
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(5000);
  }
}

void TJsonInteropProcess::fail(const QString& reason) {
  stop();
  throw EComError(reason);
}

QString TJsonInteropProcess::Initialise(const QString& settings, TJsonLogCallback log) {
  m_log = std::move(log);
  // Cleared before the call, so that if it fails or answers anything but "OK", older settings are
  // not replayed to a later process.
  m_initialised = false;
  const QString result = call(FrameInitialise, settings);
  if (result == QLatin1String("OK")) {
    m_settings = settings;
    m_initialised = true;
  }
  return result;
}

QString TJsonInteropProcess::Process(const QString& request) { return call(FrameProcess, request); }

QString TJsonInteropProcess::call(char kind, const QString& text) {
  if (!IsRunning()) {
    Start();
    // A new process knows nothing of the settings the last one was given.
    if (kind != FrameInitialise && m_initialised) {
      // Uses exchange directly, as the process has just been started. The request itself is sent
      // only after the settings are answered "OK".
      const QString result = exchange(FrameInitialise, m_settings);
      if (result != QLatin1String("OK"))
        fail(Format(u"%s answered \"%s\" to its settings after it was started again", {m_name, result}));
    }
  }
  return exchange(kind, text);
}

QString TJsonInteropProcess::exchange(char kind, const QString& text) {
  const QByteArray frame = EncodeFrame(kind, text);
  if (m_process->write(frame) != frame.size()) fail(Format(u"%s could not be sent a request: %s",
                                                           {m_name, m_process->errorString()}));
  // The answer is due this long after the request, whatever the component logs meanwhile.
  QElapsedTimer sinceRequest;
  sinceRequest.start();
  // Each round reads what has arrived, takes out all whole frames, and only then looks at the
  // process state and the time left. An answer that is already here therefore counts even if the
  // program has ended or the wait is over.
  for (;;) {
    m_pending += m_process->readAllStandardOutput();
    for (;;) {
      char frameKind = 0;
      QString frameText, reason;
      const TFrameRead read = TakeFrame(m_pending, frameKind, frameText, reason);
      if (read == TFrameRead::Incomplete) break;
      if (read == TFrameRead::Bad) fail(Format(u"%s sent %s", {m_name, reason}));
      if (frameKind == FrameResult) return frameText;
      if (m_log) m_log(frameText);
    }
    if (m_process->state() == QProcess::NotRunning) {
      // Whatever it wrote before it ended has been read above.
      if (m_process->bytesAvailable() > 0) continue;
      // Read before stop, which destroys the process object that knows the exit status.
      const QString how = m_process->exitStatus() == QProcess::CrashExit
                              ? QStringLiteral("it crashed")
                              : Format(u"exit code %d", {m_process->exitCode()});
      stop();
      throw EComEnded(Format(u"%s ended during the call (%s)", {m_name, how}), how);
    }
    // With a wait of 30000 ms and 12000 ms gone, the next wait is at most 18000 ms.
    const qint64 left = m_silenceMs - sinceRequest.elapsed();
    if (left <= 0) {
      stop();
      throw EComNoAnswer(Format(u"%s did not answer within %s", {m_name, WaitText(m_silenceMs)}), m_silenceMs);
    }
    // The result is not needed: after new output, the end of the process or a timeout, the next
    // round finds out which it was.
    m_process->waitForReadyRead(int(left));
  }
}

#pragma once
// The eDental interop adapter as a child process: CoEDentalInterop runs the adapter's
// program and speaks to it in the JSON services component's frames with kinds of its
// own (FORMAT.md beside this file, "eDental interop frames"). A reader thread of its
// own reads everything the program writes: results wake the caller, answer texts go
// to the callback on that thread at any time, log texts to the debug log. The
// callback must not call the adapter (a call waits for that thread): it hands the
// text on, as the transport posts it to the main thread.
//
// Calls may come from any thread (the main thread and the EDI worker), one at a time:
// each call holds a lock until its result has come. A call that fails because the
// program ended or stayed silent ends the process and raises EComError; the next call
// starts it again and first hands it the practice data of the last Initialize.

#include "platform/JsonInterop.h"
#include "platform/eDentalInterop.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace EDentalInterop {

// The adapter's class and what errors call it.
inline constexpr char16_t ClassID[] = u"{875A6498-C5D1-4504-8838-1C8DD4B5E3E0}";
inline constexpr char16_t Name[] = u"eDental interop component";

// Frame kinds (FORMAT.md). To the program:
inline constexpr char FrameInitialize = 'I';
inline constexpr char FrameSend = 'S';
inline constexpr char FrameFunctionRequest = 'F';
// From the program: the call's result, a refused Send with the reason, a failed call
// with its message, one answer text for the callback, one log text.
inline constexpr char FrameResult = JsonInterop::FrameResult;
inline constexpr char FrameRefusal = 'X';
inline constexpr char FrameFailed = 'E';
inline constexpr char FrameCallback = 'C';
inline constexpr char FrameLog = JsonInterop::FrameLog;
// The kinds the program may send.
inline constexpr char FromProgramKinds[] = {FrameResult, FrameRefusal, FrameFailed, FrameCallback, FrameLog};

}  // namespace EDentalInterop

class CoEDentalInterop : public IEDentalInterop {
public:
  // Starts the program (no shell); EComError when it cannot be started. `silenceMs`
  // is how long a call may wait for its result.
  CoEDentalInterop(const QString& program, const QStringList& arguments,
                   int silenceMs = JsonInterop::DefaultSilenceMs);
  // Ends the program: end of input first, killed when it does not end.
  ~CoEDentalInterop() override;
  CoEDentalInterop(const CoEDentalInterop&) = delete;
  CoEDentalInterop& operator=(const CoEDentalInterop&) = delete;

  void Initialize(const QString& practiceData, TEDentalCallback callback) override;
  std::optional<QString> Send(const QString& request) override;
  QString FunctionRequest(const QString& request) override;

  void SetSilenceMs(int silenceMs);
  // The process ID of the running program, 0 when none runs.
  qint64 ProcessId() const;

private:
  struct TReply {
    char Kind = 0;
    QString Text;
  };

  TReply call(char kind, const QString& text);
  TReply exchange(char kind, const QString& text);
  void start();
  void stop(bool ask);
  QString endedText();
  [[noreturn]] void fail(const QString& reason);
  void readLoop(int fd);

  const QString m_program;
  const QStringList m_arguments;
  std::mutex m_callLock;  // one call at a time; held for the whole call

  // Shared with the reader thread.
  mutable std::mutex m_lock;
  std::condition_variable m_replied;
  int m_silenceMs;
  bool m_hasReply = false;
  TReply m_reply;
  bool m_ended = true;      // the reader met the end of the program's output
  QString m_readFailure;    // a frame that could not be read
  TEDentalCallback m_callback;

  // Owned by the calling thread under m_callLock.
  int m_fd = -1;
  qint64 m_pid = 0;
  std::thread m_reader;
  QString m_practiceData;  // of the last Initialize that succeeded
  bool m_initialized = false;
};

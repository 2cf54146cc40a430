#pragma once
// The debug-logging client. Every part of the program writes its diagnostics through
// the one process-wide TCodeSite (CodeSite()): typed messages that go, one packet
// each, to a log viewer on the same computer. The viewer listens on a local socket
// that only the current user can reach (CodeSiteSocketPath()); the packet and the
// framing are described in FORMAT.md beside this file. When no viewer can be reached
// the client switches itself off, and a switched-off client costs one test of a flag:
// nothing is formatted and nothing is sent. Logging never raises into its caller.
//
// The instance is safe to use from several threads at once (the notification thread
// logs through the same instance as the main thread): the connection state and the
// socket are guarded by one lock, and each packet goes out whole with its answer.

#include <QString>
#include <QStringList>

#include "platform/Exceptions.h"
#include "platform/Socket.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Message kinds.
enum TCSMessageKind : int {
  csmPlain = 0,
  csmWarning = 1,
  csmError = 2,
  csmObject = 4,
  csmStringList = 6,
  csmLevel1 = 8,
  csmEnterMethod = 9,
  csmExitMethod = 10,
  csmLevel2 = 23,
  csmPricing = 24,
  csmJson = 25,
  csmClaim = 26,
  csmUseCase = 28,
  csmConnect = 41,
  csmDisconnect = 42,
};

// The system window colour, the default colour of a message's category.
constexpr uint32_t csDefaultCategoryColor = 0x80000005u;

// A moment as the packet carries it: milliseconds since local midnight, and the day
// counted with 1 January of year 1 as day 1 (1 January 1970 is day 719163).
struct TCSTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
  bool operator==(const TCSTimeStamp&) const = default;
};

// The day number of a date as the time stamp counts it.
int32_t CSDayNumber(int year, int month, int day);

// A packet read back, by the viewer and by tests (FORMAT.md).
struct TCSPacket {
  uint32_t Kind = 0;
  TCSTimeStamp TimeStamp;
  int32_t TimeZoneBias = 0;
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  QString ConnectionId;
  QString ComputerName;
  QString AppName;
  QString Category;
  uint32_t CategoryColor = 0;
  QString Source;
  QString Text;
  QString Details;
};

// The smallest packet: the fixed part, the closing NUL and the spare bytes.
constexpr int csPacketOverhead = 220;

// Reads one packet. False, with the reason, when the bytes are not one whole packet
// (lengths that disagree with the size, a text field without its NUL).
bool DecodeCSPacket(QByteArrayView bytes, TCSPacket& packet, QString* error = nullptr);

// The longest packet a viewer takes in one frame.
constexpr uint32_t csMaxPacket = 64u << 20;

// The frame around a packet (FORMAT.md): u32 packet length, u32 kind, then the packet;
// the viewer answers each frame with an i32.
constexpr int csFrameLengthAt = 0;
constexpr int csFrameKindAt = 4;
constexpr int csFrameHeaderSize = 8;
constexpr int csAnswerSize = 4;

// What a viewer finds at the front of the bytes that one client has sent so far.
enum class TCSFrameRead { Incomplete, Whole, Bad };

// Moves the first frame (length, kind, packet; FORMAT.md) from the front of `pending`
// into `frame` once all of it has come. Bad, leaving `pending` as it is, when the
// frame's length is shorter than csPacketOverhead or longer than csMaxPacket: the
// viewer drops that connection.
TCSFrameRead TakeCSFrame(QByteArray& pending, QByteArray& frame);

class TCodeSite;
class TPersistent;

// A message as the OnSendMsg handler sees it.
struct TCodeSiteMsgData {
  int MsgType = 0;
  QString Msg;
  std::optional<QStringList> Details;  // empty when the message has no details
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  QString ComputerName;  // at most 15 characters
  QString AppName;       // at most 40
  QString Source;        // at most 40
  QString Category;      // at most 40
  uint32_t CategoryColor = csDefaultCategoryColor;
  TCSTimeStamp TimeStamp;
};

// Called for every message before it is sent (except kinds 40 to 99). A handler that
// leaves `handled` true has taken the message: it is not sent. The handler runs
// outside the client's lock and may itself log.
using TCSSendMsgEvent = std::function<void(TCodeSite* sender, TCodeSiteMsgData& data, bool& handled)>;

// The object a method-entry or method-exit message names its method by: a component
// by its class and name ("TMainForm( MainForm ).FormShow"), any other object by its
// class alone ("TCourse.Price").
struct TCSMethodOwner {
  QString ClassName;
  QString ComponentName;
  bool IsComponent = false;
};

// A message formatter; none is registered by the program.
class TCSFormatter {
public:
  virtual ~TCSFormatter() = default;
};

// Owns its formatters and frees them when cleared or freed.
class TCSFormatterList {
public:
  void Add(std::unique_ptr<TCSFormatter> formatter);
  int Count() const;
  void Clear();

private:
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<TCSFormatter>> m_items;
};

// The list of every TCodeSite instance, the default destination, the formatters.
class TCSObjectManager {
public:
  TCSObjectManager();
  virtual ~TCSObjectManager();
  TCSObjectManager(const TCSObjectManager&) = delete;
  TCSObjectManager& operator=(const TCSObjectManager&) = delete;

  virtual int Count() const;
  virtual TCSFormatterList& Formatters();
  // Stores the text and gives it to every registered instance as its destination.
  virtual void SetDefaultDestination(const QString& destination);
  QString DefaultDestination() const;

private:
  friend class TCodeSite;
  void Register(TCodeSite* site);
  void Unregister(TCodeSite* site);

  mutable std::mutex m_lock;  // the instance list; taken before an instance's lock
  std::vector<TCodeSite*> m_sites;
  mutable std::mutex m_destinationLock;  // taken last, under an instance's lock
  QString m_defaultDestination;
  std::unique_ptr<TCSFormatterList> m_formatters;
};

// The process-wide manager and debug-logging client.
TCSObjectManager& CSObjectManager();
TCodeSite& CodeSite();

// The viewer's socket: the environment variable ARVALE_CODESITE_SOCKET when set,
// else "codesite.sock" in the folder "arvale" of $XDG_RUNTIME_DIR, else in
// /tmp/arvale-<uid>. The viewer makes the folder with mode 0700.
QString CodeSiteSocketPath();

class TCodeSite {
public:
  TCodeSite();
  virtual ~TCodeSite();
  TCodeSite(const TCodeSite&) = delete;
  TCodeSite& operator=(const TCodeSite&) = delete;

  // Properties.
  bool Enabled() const noexcept { return m_enabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool enabled);
  QString DestinationDetails() const;
  // A text that differs from the current one (ignoring letter case) disconnects,
  // is stored and connects again.
  virtual void SetDestinationDetails(const QString& destination);
  QString Category() const;
  void SetCategory(const QString& category);
  uint32_t CategoryColor() const;
  void SetCategoryColor(uint32_t color);
  QString DateTimeFormat() const;
  void SetDateTimeFormat(const QString& format);
  QString HexNumPrefix() const;
  void SetHexNumPrefix(const QString& prefix);
  int HexViewWidth() const;
  void SetHexViewWidth(int width);
  QChar QuoteChar() const;
  void SetQuoteChar(QChar quote);
  TCSSendMsgEvent OnSendMsg() const;
  void SetOnSendMsg(TCSSendMsgEvent handler);

  // Logging. Each does nothing while Enabled is false.
  void LogText(const QString& text) { if (Enabled()) SendMsg(csmPlain, text); }
  void LogTyped(int kind, const QString& text) { if (Enabled()) SendMsg(kind, text); }
  void LogWarning(const QString& text) { if (Enabled()) SendMsg(csmWarning, text); }
  void LogError(const QString& text) { if (Enabled()) SendMsg(csmError, text); }
  // The error text of the exception being handled (call it inside a catch block).
  void LogCurrentException();
  void LogStringList(const QString& text, const QStringList& list);
  // The object's published properties, one line each, as kind 4 with the class name
  // as source; nil is an error message. Defined with the object dump in
  // store/CSObjectDump.cpp, since only the store knows property tables: callers
  // link the store.
  void LogObject(const QString& text, const TPersistent* object);

  // The formatted forms format with the class library's Format, and only when the
  // client is enabled. A conversion error sends the exception's text as an error.
  template <class... Args> void LogFormat(const QString& format, Args&&... args) {
    if (Enabled()) SendFormatted(csmPlain, format, std::forward<Args>(args)...);
  }
  template <class... Args> void LogTypedFormat(int kind, const QString& format, Args&&... args) {
    if (Enabled()) SendFormatted(kind, format, std::forward<Args>(args)...);
  }
  template <class... Args> void LogErrorFormat(const QString& format, Args&&... args) {
    if (Enabled()) SendFormatted(csmError, format, std::forward<Args>(args)...);
  }

  void EnterMethod(const QString& name) { if (Enabled()) SendMsg(csmEnterMethod, name); }
  void EnterMethod(const TCSMethodOwner& owner, const QString& name) {
    if (Enabled()) SendMsg(csmEnterMethod, MethodText(owner, name));
  }
  template <class... Args> void EnterMethod(const QString& name, const QString& format, Args&&... args) {
    if (Enabled()) SendFormattedMethod(csmEnterMethod, name, format, std::forward<Args>(args)...);
  }
  void ExitMethod(const QString& name) { if (Enabled()) SendMsg(csmExitMethod, name); }
  void ExitMethod(const TCSMethodOwner& owner, const QString& name) {
    if (Enabled()) SendMsg(csmExitMethod, MethodText(owner, name));
  }
  template <class... Args> void ExitMethod(const QString& name, const QString& format, Args&&... args) {
    if (Enabled()) SendFormattedMethod(csmExitMethod, name, format, std::forward<Args>(args)...);
  }

  // Sends one message: the way every logging operation goes out, and the one to use
  // for a message prepared elsewhere (the object dump). Answers the viewer's result,
  // 0 when the message was not sent. Never raises.
  virtual int SendMsg(int kind, const QString& text, const QString& source = QString(),
                      const std::optional<QString>& details = std::nullopt);

protected:
  // What a packet carries about its moment and its sender; tests replace them.
  virtual TCSTimeStamp GetTimeStamp();
  virtual uint32_t GetProcessID();
  virtual uint32_t GetThreadID();
  virtual QString GetComputerName();
  virtual QString GetApplicationName();
  virtual QString NewConnectionID();  // a new GUID in registry text form

  // The dispatcher: the viewer's program, started when no viewer listens. Its path is
  // read from the machine-wide settings, key "\Software\Raize\CodeSite\2.0", value
  // "DispatcherPath"; it is started only when that names a program by an absolute
  // path, with no arguments and no shell.
  virtual QString DispatcherPath();
  virtual QString DispatcherPathValueName() const { return QStringLiteral("DispatcherPath"); }

  // The connection; each is called with the lock held.
  virtual bool PrepareConnection(int kind);
  virtual bool FindDispatcher();
  virtual bool StartDispatcher();
  virtual void Connect();
  virtual void Reannounce();
  virtual void Disconnect();
  // Writes one frame and reads the answer; false when the viewer cannot be reached.
  virtual bool SendPacket(int kind, const QByteArray& packet, int32_t& result);

  // Test hooks: the time-zone bias in minutes (UTC = local time + bias), read once
  // when the instance is made, and how long a send waits for the viewer.
  void SetTimeZoneBias(int32_t minutes);
  void SetReplyTimeout(int milliseconds);

private:
  template <class... Args> void SendFormatted(int kind, const QString& format, Args&&... args);
  template <class... Args>
  void SendFormattedMethod(int kind, const QString& name, const QString& format, Args&&... args);
  static QString MethodText(const TCSMethodOwner& owner, const QString& name);

  int SendLocked(int kind, const QString& text, const QString& source,
                 const std::optional<QString>& details, TCSTimeStamp stamp);
  QByteArray BuildPacket(int kind, const QString& text, const QString& source,
                         const std::optional<QString>& details, TCSTimeStamp stamp);
  void ReadNamesLocked();
  QString DestinationLocked() const;
  void CloseWindow();
  void Disable();

  std::atomic<bool> m_enabled{true};
  mutable std::mutex m_lock;

  // Properties (under m_lock).
  QString m_destinationDetails;
  QString m_category;
  uint32_t m_categoryColor = csDefaultCategoryColor;
  QString m_dateTimeFormat;
  QString m_hexNumPrefix = QStringLiteral("$");
  int m_hexViewWidth = 8;
  QChar m_quoteChar = QLatin1Char('\'');
  TCSSendMsgEvent m_onSendMsg;

  // Connection state (under m_lock).
  QString m_connectionId;
  TOwnedFd m_socket;         // the viewer's connection, invalid when none
  uint64_t m_window = 0;     // which connection m_socket is: a new one each time
  uint64_t m_lastWindow = 0; // the connection the last message went to
  bool m_busy = false;
  bool m_connected = false;
  bool m_namesRead = false;
  QString m_computerName;
  QString m_applicationName;
  int32_t m_timeZoneBias = 0;
  int m_replyTimeoutMs = 5000;
  int m_startTimeoutMs = 5000;
};

// The formatted forms.
template <class... Args>
void TCodeSite::SendFormatted(int kind, const QString& format, Args&&... args) {
  QString text;
  try {
    text = Format(format, std::initializer_list<FormatArg>{FormatArg(std::forward<Args>(args))...});
  } catch (const EConvertError&) {
    LogCurrentException();
    return;
  }
  SendMsg(kind, text);
}

template <class... Args>
void TCodeSite::SendFormattedMethod(int kind, const QString& name, const QString& format, Args&&... args) {
  QString text;
  try {
    text = Format(format, std::initializer_list<FormatArg>{FormatArg(std::forward<Args>(args))...});
  } catch (const EConvertError&) {
    LogCurrentException();
    return;
  }
  SendMsg(kind, name + QStringLiteral(" - ") + text);
}

/*
 * Sends debug messages as fixed-layout packets over a local socket to a viewer program, which it
 * starts when none is listening. A message goes through SendMsg, where an installed handler may
 * take it, to SendLocked, which prepares the connection, builds the packet and waits for the
 * viewer's answer. Connect, Reannounce and Disconnect send their own packets through SendLocked
 * too, so it and PrepareConnection call each other; the connection id and m_busy, set before the
 * nested send, end that recursion. The connection steps expect m_lock to be held by their caller.
 */
#include "platform/CSIntf.h"

#include "platform/Coding.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "platform/Windows1252.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

// Offsets and widths of the packet's fixed part (FORMAT.md).
constexpr int kKindAt = 0, kTimeAt = 4, kDateAt = 8, kTimeZoneBiasAt = 12;
constexpr int kTextLengthAt = 16, kDetailsLengthAt = 20, kProcessIdAt = 24, kThreadIdAt = 28;
// Each field starts where the one before it ends: 32 + 42 = 74, 74 + 16 = 90, 90 + 41 = 131, 131 +
// 41 = 172, then four bytes of colour to 176, and 176 + 41 = 217 for the text.
constexpr int kConnectionIdAt = 32, kConnectionIdWidth = 42;
constexpr int kComputerAt = 74, kComputerWidth = 16;
constexpr int kApplicationAt = 90, kApplicationWidth = 41;
constexpr int kCategoryAt = 131, kCategoryWidth = 41;
constexpr int kColorAt = 172;
constexpr int kSourceAt = 176, kSourceWidth = 41;
constexpr int kTextAt = 217;
constexpr int kPacketOverhead = csPacketOverhead;

// Julian day of 31 December of year 0, so that 1 January of year 1 is day 1.
constexpr qint64 kDayZeroJulian = 1721425;

void putU32(QByteArray& bytes, int at, uint32_t value) { Coding::EncodeFixed(bytes.data() + at, value); }

// A NUL-terminated text field of `width` bytes: at most width - 1 characters.
void putText(QByteArray& bytes, int at, int width, const QString& text) {
  // The terminating NUL is not written here: it comes from the zeros the packet was filled with,
  // so the field must still be zero when this runs.
  const QByteArray encoded = Windows1252::encode(QStringView(text).left(width - 1));
  std::memcpy(bytes.data() + at, encoded.constData(), static_cast<size_t>(encoded.size()));
}

// The lines of a text as a string list reads them: CR LF, LF or CR end a line, and a
// final line break adds no empty line.
QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    lines.append(text.mid(start, i - start));
    // Skips the LF of a CR LF pair, so that the pair ends one line: "a\r\nb" gives two lines,
    // while "a\n\rb" gives three, the middle one empty.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

// Runs a function when the scope ends.
template <class F> struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <class F> OnExit(F) -> OnExit<F>;

// Needs four bytes from `at` on; callers check the length before they read.
uint32_t getU32(QByteArrayView bytes, qsizetype at) { return Coding::DecodeFixed<uint32_t>(bytes.sliced(at, 4).data()); }

bool getText(QByteArrayView bytes, qsizetype at, qsizetype width, QString& text) {
  const QByteArrayView field = bytes.sliced(at, width);
  const qsizetype end = field.indexOf('\0');
  // A field with no NUL within its width is refused; bytes after the first NUL are ignored.
  if (end < 0) return false;
  text = Windows1252::decode(field.first(end));
  return true;
}

}  // namespace

bool DecodeCSPacket(QByteArrayView bytes, TCSPacket& packet, QString* error) {
  auto fail = [error](const char* why) {
    if (error) *error = QString::fromLatin1(why);
    return false;
  };
  if (bytes.size() < kPacketOverhead) return fail("packet shorter than 220 bytes");
  const uint32_t m = getU32(bytes, kTextLengthAt), d = getU32(bytes, kDetailsLengthAt);
  // Added in 64 bits, because two 32-bit lengths could wrap round to a small sum. With 5 bytes of
  // text and 3 of details the packet must have 228 bytes. This check also keeps the index in the
  // next one within the packet.
  if (static_cast<quint64>(m) + d + kPacketOverhead != static_cast<quint64>(bytes.size()))
    return fail("text lengths disagree with the packet length");
  if (bytes[kTextAt + m + d] != '\0') return fail("text not terminated");
  // Filled apart and moved out at the end, so that a refused packet leaves the caller's as it was.
  TCSPacket p;
  p.Kind = getU32(bytes, kKindAt);
  p.TimeStamp.Time = static_cast<int32_t>(getU32(bytes, kTimeAt));
  p.TimeStamp.Date = static_cast<int32_t>(getU32(bytes, kDateAt));
  p.TimeZoneBias = static_cast<int32_t>(getU32(bytes, kTimeZoneBiasAt));
  p.ProcessId = getU32(bytes, kProcessIdAt);
  p.ThreadId = getU32(bytes, kThreadIdAt);
  p.CategoryColor = getU32(bytes, kColorAt);
  if (!getText(bytes, kConnectionIdAt, kConnectionIdWidth, p.ConnectionId) ||
      !getText(bytes, kComputerAt, kComputerWidth, p.ComputerName) ||
      !getText(bytes, kApplicationAt, kApplicationWidth, p.AppName) ||
      !getText(bytes, kCategoryAt, kCategoryWidth, p.Category) ||
      !getText(bytes, kSourceAt, kSourceWidth, p.Source))
    return fail("text field not terminated");
  p.Text = Windows1252::decode(bytes.sliced(kTextAt, m));
  p.Details = Windows1252::decode(bytes.sliced(kTextAt + m, d));
  packet = std::move(p);
  return true;
}

// Takes one frame, header included, off the front of a stream that may arrive in pieces.
// Incomplete leaves pending untouched, to be called again once more bytes are appended. Bad leaves
// it untouched too, and calling again gives Bad again, since the length that would lead to the
// next frame is out of range.
TCSFrameRead TakeCSFrame(QByteArray& pending, QByteArray& frame) {
  if (pending.size() < csFrameHeaderSize) return TCSFrameRead::Incomplete;
  const uint32_t length = getU32(pending, csFrameLengthAt);
  // Checked before waiting for the body, so that an absurd length is refused at once instead of
  // collecting bytes for it.
  if (length < static_cast<uint32_t>(kPacketOverhead) || length > csMaxPacket) return TCSFrameRead::Bad;
  const qsizetype size = csFrameHeaderSize + static_cast<qsizetype>(length);
  if (pending.size() < size) return TCSFrameRead::Incomplete;
  frame = pending.left(size);
  pending.remove(0, size);
  return TCSFrameRead::Whole;
}

int32_t CSDayNumber(int year, int month, int day) {
  // 1 January 2000 is Julian day 2451545 and so gives 730120.
  return static_cast<int32_t>(QDate(year, month, day).toJulianDay() - kDayZeroJulian);
}

// ---------------------------------------------------------------------------------

void TCSFormatterList::Add(std::unique_ptr<TCSFormatter> formatter) {
  std::lock_guard guard(m_lock);
  m_items.push_back(std::move(formatter));
}

int TCSFormatterList::Count() const {
  std::lock_guard guard(m_lock);
  return static_cast<int>(m_items.size());
}

void TCSFormatterList::Clear() {
  std::lock_guard guard(m_lock);
  m_items.clear();
}

// ---------------------------------------------------------------------------------

TCSObjectManager::TCSObjectManager() : m_defaultDestination(QStringLiteral("Viewer")) {}

TCSObjectManager::~TCSObjectManager() = default;

int TCSObjectManager::Count() const {
  std::lock_guard guard(m_lock);
  return static_cast<int>(m_sites.size());
}

TCSFormatterList& TCSObjectManager::Formatters() {
  std::lock_guard guard(m_lock);
  if (!m_formatters) m_formatters = std::make_unique<TCSFormatterList>();
  return *m_formatters;
}

void TCSObjectManager::SetDefaultDestination(const QString& destination) {
  {
    // The destination has a lock of its own because the walk below holds m_lock while each site
    // may connect, and connecting reads DefaultDestination; with one lock for both the thread
    // would wait for itself.
    std::lock_guard guard(m_destinationLock);
    m_defaultDestination = destination;
  }
  std::lock_guard guard(m_lock);
  // Holding m_lock through the walk keeps a site from being destroyed during it: its destructor
  // waits in Unregister.
  for (TCodeSite* site : m_sites) site->SetDestinationDetails(destination);
}

QString TCSObjectManager::DefaultDestination() const {
  std::lock_guard guard(m_destinationLock);
  return m_defaultDestination;
}

void TCSObjectManager::Register(TCodeSite* site) {
  std::lock_guard guard(m_lock);
  m_sites.push_back(site);
}

void TCSObjectManager::Unregister(TCodeSite* site) {
  std::lock_guard guard(m_lock);
  std::erase(m_sites, site);
}

TCSObjectManager& CSObjectManager() {
  static TCSObjectManager manager;
  return manager;
}

TCodeSite& CodeSite() {
  // Made after the manager, so freed before it; freeing it disconnects.
  CSObjectManager();
  static TCodeSite site;
  return site;
}

QString CodeSiteSocketPath() {
  const QString configured = qEnvironmentVariable("ARVALE_CODESITE_SOCKET");
  if (!configured.isEmpty()) return configured;
  return Sockets::UserSocketFolder() + QStringLiteral("/codesite.sock");
}

// ---------------------------------------------------------------------------------

TCodeSite::TCodeSite() {
  // The minutes to add to local time to reach UTC, hence the minus: two hours east is an offset of
  // 7200 seconds and gives -120. Read once; a later clock change is not followed.
  m_timeZoneBias = -QDateTime::currentDateTime().offsetFromUtc() / 60;
  CSObjectManager().Register(this);
}

TCodeSite::~TCodeSite() {
  // Done before m_lock is taken. SetDefaultDestination takes the manager's lock and then the
  // site's, so the opposite order here could deadlock.
  CSObjectManager().Unregister(this);
  try {
    std::lock_guard guard(m_lock);
    Disconnect();
    CloseWindow();
  } catch (...) {
  }
}

// Sends nothing by itself: after enabling, the connection is made by the next message.
void TCodeSite::SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

QString TCodeSite::DestinationDetails() const {
  std::lock_guard guard(m_lock);
  return m_destinationDetails;
}

void TCodeSite::SetDestinationDetails(const QString& destination) {
  try {
    std::lock_guard guard(m_lock);
    if (QString::compare(destination, m_destinationDetails, Qt::CaseInsensitive) == 0) return;
    // Must come before Connect: it says goodbye under the old destination and clears the
    // connection id, and Connect announces only when that id is empty.
    Disconnect();
    m_destinationDetails = destination;
    if (Enabled()) Connect();
  } catch (...) {
  }
}

#define CS_PROPERTY(Type, Getter, Setter, member)   \
  Type TCodeSite::Getter() const {                   \
    std::lock_guard guard(m_lock);                   \
    return member;                                   \
  }                                                  \
  void TCodeSite::Setter(Type value) {               \
    std::lock_guard guard(m_lock);                   \
    member = std::move(value);                       \
  }

CS_PROPERTY(uint32_t, CategoryColor, SetCategoryColor, m_categoryColor)
CS_PROPERTY(int, HexViewWidth, SetHexViewWidth, m_hexViewWidth)
CS_PROPERTY(QChar, QuoteChar, SetQuoteChar, m_quoteChar)
CS_PROPERTY(TCSSendMsgEvent, OnSendMsg, SetOnSendMsg, m_onSendMsg)
#undef CS_PROPERTY

#define CS_TEXT_PROPERTY(Getter, Setter, member)     \
  QString TCodeSite::Getter() const {                \
    std::lock_guard guard(m_lock);                   \
    return member;                                   \
  }                                                  \
  void TCodeSite::Setter(const QString& value) {     \
    std::lock_guard guard(m_lock);                   \
    member = value;                                  \
  }

CS_TEXT_PROPERTY(Category, SetCategory, m_category)
CS_TEXT_PROPERTY(DateTimeFormat, SetDateTimeFormat, m_dateTimeFormat)
CS_TEXT_PROPERTY(HexNumPrefix, SetHexNumPrefix, m_hexNumPrefix)
#undef CS_TEXT_PROPERTY

void TCodeSite::SetTimeZoneBias(int32_t minutes) {
  std::lock_guard guard(m_lock);
  m_timeZoneBias = minutes;
}

void TCodeSite::SetReplyTimeout(int milliseconds) {
  std::lock_guard guard(m_lock);
  m_replyTimeoutMs = milliseconds;
  m_startTimeoutMs = milliseconds;
}

// ---------------------------------------------------------------------------------
// Logging operations

void TCodeSite::LogCurrentException() {
  // For use inside a catch block; elsewhere there is no current exception and nothing is sent. The
  // exception is thrown again here just to find its type and text.
  if (!Enabled()) return;
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  QString text;
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    text = e.message();
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown exception");
  }
  SendMsg(csmError, text.left(1024));
}

void TCodeSite::LogStringList(const QString& text, const QStringList& list) {
  if (!Enabled()) return;
  QString details;
  // The last line gets its line break too, which splitLines does not turn into an extra line, so a
  // handler sees the same lines: "a" and "b" become "a\r\nb\r\n" and two lines again.
  for (const QString& line : list) details += line + QStringLiteral("\r\n");
  SendMsg(csmStringList, text, QStringLiteral("TStringList"), details);
}

QString TCodeSite::MethodText(const TCSMethodOwner& owner, const QString& name) {
  if (owner.IsComponent)
    return owner.ClassName + QStringLiteral("( ") + owner.ComponentName + QStringLiteral(" ).") + name;
  return owner.ClassName + QLatin1Char('.') + name;
}

int TCodeSite::SendMsg(int kind, const QString& text, const QString& source,
                       const std::optional<QString>& details) {
  if (!Enabled()) return 0;
  try {
    // Taken before any lock, so that waiting for another thread's send does not shift the
    // message's time.
    const TCSTimeStamp stamp = GetTimeStamp();
    TCSSendMsgEvent handler;
    {
      std::lock_guard guard(m_lock);
      handler = m_onSendMsg;
      // While a handler is installed the viewer connection is not kept. A message the handler
      // declines connects again below, and the next message then disconnects first.
      if (handler && m_connected) Disconnect();
    }
    // Kinds 40 to 99 go past the handler straight to the viewer.
    if (handler && (kind < 40 || kind > 99)) {
      TCodeSiteMsgData data;
      data.MsgType = kind;
      data.Msg = text;
      if (details) data.Details = splitLines(*details);
      data.ProcessId = GetProcessID();
      data.ThreadId = GetThreadID();
      {
        std::lock_guard guard(m_lock);
        ReadNamesLocked();
        data.ComputerName = m_computerName;
        data.AppName = m_applicationName;
        // Cut to what the packet's 41-byte field can hold beside its NUL, so that a handler sees
        // the same text as the viewer.
        data.Category = m_category.left(40);
        data.CategoryColor = m_categoryColor;
      }
      data.Source = source.left(40);
      data.TimeStamp = stamp;
      bool handled = true;
      // Called without m_lock, so that the handler may read this object's properties. Unless it
      // clears `handled`, the message ends here and the answer is 0.
      handler(this, data, handled);
      if (handled) return 0;
    }
    std::lock_guard guard(m_lock);
    return SendLocked(kind, text, source, details, stamp);
  } catch (...) {
    // A debug message is never worth failing the caller's operation.
    return 0;
  }
}

// ---------------------------------------------------------------------------------
// Sending

int TCodeSite::SendLocked(int kind, const QString& text, const QString& source,
                          const std::optional<QString>& details, TCSTimeStamp stamp) {
  // Two tries: when the viewer has gone away since the last message, the second
  // looks for it again (and announces this client to a new one).
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Enabled()) return 0;
    if (!PrepareConnection(kind)) return 0;
    // SetEnabled takes no lock, so another thread may have switched logging off while the
    // connection was being made.
    if (!Enabled()) return 0;
    // Built after PrepareConnection, which may have just created the connection id that the packet
    // carries.
    const QByteArray packet = BuildPacket(kind, text, source, details, stamp);
    int32_t result = 0;
    if (SendPacket(kind, packet, result)) return result;
    // Without this PrepareConnection would find the dead socket still set on the second try and
    // not look for the viewer.
    CloseWindow();
  }
  // Two failed tries switch logging off, so that later messages do not each wait for a viewer that
  // is not answering. A failed goodbye does not, because a change of destination goes on to
  // connect again.
  if (kind != csmDisconnect) Disable();
  return 0;
}

QByteArray TCodeSite::BuildPacket(int kind, const QString& text, const QString& source,
                                  const std::optional<QString>& details, TCSTimeStamp stamp) {
  QStringView message(text);
  // Drops one final line break from the message; the details keep theirs.
  if (message.endsWith(QStringLiteral("\r\n"))) message.chop(2);
  const QByteArray messageBytes = Windows1252::encode(message);
  const QByteArray detailBytes = details ? Windows1252::encode(*details) : QByteArray();
  const qsizetype m = messageBytes.size(), d = detailBytes.size();

  // The zeros serve as the NULs of the text fields and as the bytes after the details: 220 - 217
  // leaves three, the first being the terminator DecodeCSPacket checks.
  QByteArray packet(kPacketOverhead + m + d, '\0');
  putU32(packet, kKindAt, static_cast<uint32_t>(kind));
  putU32(packet, kTimeAt, static_cast<uint32_t>(stamp.Time));
  putU32(packet, kDateAt, static_cast<uint32_t>(stamp.Date));
  putU32(packet, kTimeZoneBiasAt, static_cast<uint32_t>(m_timeZoneBias));
  putU32(packet, kTextLengthAt, static_cast<uint32_t>(m));
  putU32(packet, kDetailsLengthAt, static_cast<uint32_t>(d));
  putU32(packet, kProcessIdAt, GetProcessID());
  putU32(packet, kThreadIdAt, GetThreadID());
  putText(packet, kConnectionIdAt, kConnectionIdWidth, m_connectionId);
  putText(packet, kComputerAt, kComputerWidth, m_computerName);
  putText(packet, kApplicationAt, kApplicationWidth, m_applicationName);
  putText(packet, kCategoryAt, kCategoryWidth, m_category);
  putU32(packet, kColorAt, m_categoryColor);
  putText(packet, kSourceAt, kSourceWidth, source);
  std::memcpy(packet.data() + kTextAt, messageBytes.constData(), static_cast<size_t>(m));
  std::memcpy(packet.data() + kTextAt + m, detailBytes.constData(), static_cast<size_t>(d));
  return packet;
}

// Sends one frame and waits for its answer, so messages pass one at a time. False means that the
// transport failed; an answer of 0 is still a completed exchange and returns true.
bool TCodeSite::SendPacket(int kind, const QByteArray& packet, int32_t& result) {
  if (!m_socket) return false;
  QByteArray frame(csFrameHeaderSize, '\0');
  putU32(frame, csFrameLengthAt, static_cast<uint32_t>(packet.size()));
  putU32(frame, csFrameKindAt, static_cast<uint32_t>(kind));
  frame += packet;
  if (!Sockets::SendAll(m_socket.Get(), frame).Ok()) return false;
  char answer[csAnswerSize];
  if (!Sockets::ReceiveExactly(m_socket.Get(), answer, sizeof answer).Ok()) return false;
  result = Coding::DecodeFixed<int32_t>(answer);
  return true;
}

// ---------------------------------------------------------------------------------
// The connection

bool TCodeSite::PrepareConnection(int kind) {
  if (!m_socket && !FindDispatcher()) {
    // Starting a viewer only to say goodbye to it would be pointless, and its absence is no reason
    // to switch logging off.
    if (kind == csmDisconnect) return false;
    if (!StartDispatcher()) {
      Disable();
      return false;
    }
  }
  // With no id this client has not been announced yet. Connect sets the id and m_busy before it
  // sends, so the PrepareConnection inside that send takes neither branch.
  if (m_connectionId.isEmpty()) {
    m_lastWindow = m_window;
    Connect();
  } else if (!m_busy && m_window != m_lastWindow) {
    // The socket was opened anew under an id already in use, as after a viewer restart, so the
    // client is announced again before its message goes out.
    m_lastWindow = m_window;
    Reannounce();
  }
  // When an announcement itself had to find the viewer again, this marks the new socket as
  // announced to, since the announcement is what goes there next.
  m_lastWindow = m_window;
  return Enabled() && m_socket.Valid();
}

bool TCodeSite::FindDispatcher() {
  // Each send and each answer waits no longer than the reply time-out.
  int error = 0;
  TOwnedFd socket = Sockets::ConnectLocal(CodeSiteSocketPath(), error, m_replyTimeoutMs);
  if (!socket) return false;
  // Only a viewer run by this user may read this program's diagnostics.
  if (Sockets::PeerUid(socket.Get()) != ::geteuid()) return false;
  m_socket = std::move(socket);
  // Counts accepted connections, by which PrepareConnection tells a new socket from the one it
  // announced to.
  ++m_window;
  return true;
}

QString TCodeSite::DispatcherPath() {
  try {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(QStringLiteral("\\Software\\Raize\\CodeSite\\2.0"))) return QString();
    // A missing key or a failed read ends in an empty path, which StartDispatcher refuses.
    return registry.ReadString(DispatcherPathValueName());
  } catch (const Exception&) {
    return QString();
  }
}

bool TCodeSite::StartDispatcher() {
  const QString path = DispatcherPath();
  const QFileInfo program(path);
  // Only an absolute path to an executable file is started, so neither the working folder nor the
  // search path has a say in which program runs.
  if (path.isEmpty() || !program.isAbsolute() || !program.isFile() || !program.isExecutable())
    return false;
  QProcess process;
  process.setProgram(path);
  process.setArguments({});
  // The viewer outlives this call and would otherwise share this program's standard streams.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (!process.startDetached()) return false;
  // Wait for it to listen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_startTimeoutMs);
  // Tries at least once, even with a time-out of 0, then about every 20 ms until the deadline. The
  // deadline is checked between tries, so a slow last try can run past it. The caller's m_lock is
  // held throughout, and other threads' messages wait.
  while (!FindDispatcher()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void TCodeSite::Connect() {
  m_busy = true;
  OnExit clearBusy{[this] { m_busy = false; }};
  if (m_connectionId.isEmpty()) {
    m_connectionId = NewConnectionID();
    // Both a failed send and an answer of 0 count as not being accepted, and switch logging off.
    if (SendLocked(csmConnect, DestinationLocked(), QString(), std::nullopt, GetTimeStamp()) == 0)
      Disable();
  }
  m_connected = true;
  ReadNamesLocked();
  if (m_connectionId.isEmpty()) Disable();
}

void TCodeSite::Reannounce() {
  // Busy, so that a viewer that has to be looked for again meanwhile is not
  // announced to from inside the announcement.
  m_busy = true;
  OnExit clearBusy{[this] { m_busy = false; }};
  // The answer is not looked at: a send that fails twice has already disabled logging in
  // SendLocked.
  SendLocked(csmConnect, DestinationLocked(), QString(), std::nullopt, GetTimeStamp());
}

void TCodeSite::Disconnect() {
  // An empty id means not announced or already signed off, so a second call does nothing.
  if (m_connectionId.isEmpty()) return;
  m_connected = false;
  SendLocked(csmDisconnect, QString(), QString(), std::nullopt, GetTimeStamp());
  // Cleared after the send, whose packet carries it; the next message then connects under a fresh
  // id.
  m_connectionId.clear();
}

void TCodeSite::ReadNamesLocked() {
  if (m_namesRead) return;
  m_computerName = GetComputerName().left(15);
  m_applicationName = GetApplicationName().left(40);
  m_namesRead = true;
}

QString TCodeSite::DestinationLocked() const {
  return m_destinationDetails.isEmpty() ? CSObjectManager().DefaultDestination() : m_destinationDetails;
}

void TCodeSite::CloseWindow() { m_socket.Close(); }

void TCodeSite::Disable() {
  // Off until SetEnabled turns it on again. The connection id is kept, so the next message after
  // that finds a new socket and announces the same id again.
  m_enabled.store(false, std::memory_order_relaxed);
  CloseWindow();
}

// ---------------------------------------------------------------------------------
// What a packet says about its moment and its sender

TCSTimeStamp TCodeSite::GetTimeStamp() {
  // One reading for both parts, so that midnight cannot fall between them. Half past midnight
  // gives 1800000 milliseconds.
  const QDateTime now = QDateTime::currentDateTime();
  return {now.time().msecsSinceStartOfDay(), static_cast<int32_t>(now.date().toJulianDay() - kDayZeroJulian)};
}

uint32_t TCodeSite::GetProcessID() { return static_cast<uint32_t>(::getpid()); }

uint32_t TCodeSite::GetThreadID() { return static_cast<uint32_t>(::gettid()); }

QString TCodeSite::GetComputerName() { return QSysInfo::machineHostName(); }

QString TCodeSite::GetApplicationName() {
  // Qt knows the program's path only once an application object exists; before that the link in
  // /proc is read.
  const QString program = QCoreApplication::instance()
                              ? QCoreApplication::applicationFilePath()
                              : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  // Only the last suffix goes: "tool.v2.bin" gives "tool.v2".
  return QFileInfo(program).completeBaseName();
}

QString TCodeSite::NewConnectionID() {
  // With its braces the text has 38 characters, which fit the 42-byte field and its NUL.
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

/*
 * Drives the logging client against a test viewer that listens on a socket in a temporary folder,
 * and reads the frames back. FixedCodeSite overrides what would differ from run to run, and the
 * CodeSiteTest fixture points the client at the socket through ARVALE_CODESITE_SOCKET. A client
 * announces itself with a connect frame, so the first message after it stands at index 1 of the
 * viewer's frames. Many tests switch the client off at their end so that its destruction adds no
 * disconnect frame. The last two tests feed bytes straight to the packet and frame readers.
 */
#include "platform/CSIntf.h"

#include "platform/Coding.h"

#include "platform/testsupport/CodeSiteTestViewer.h"
#include "platform/Registry.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <deque>
#include <future>
#include <thread>

namespace {

// A file that cannot be opened reads as empty, which lets waitForFile poll for one that does not
// exist yet.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Does not check the range: four bytes must be there from the offset on.
uint32_t u32(const QByteArray& bytes, qsizetype at) { return Coding::DecodeFixed<uint32_t>(bytes.constData() + at); }

// Splits frames laid end to end (length, kind, packet).
std::vector<QByteArray> splitFrames(const QByteArray& stream) {
  std::vector<QByteArray> frames;
  qsizetype at = 0;
  while (at + 8 <= stream.size()) {
    // The stored length counts the packet alone, so a packet of 300 bytes makes a step of 308. A
    // last frame that is cut off comes out short, and fewer than 8 bytes at the end are passed
    // over.
    const qsizetype size = 8 + u32(stream, at);
    frames.push_back(stream.mid(at, size));
    at += size;
  }
  return frames;
}

TCSPacket decodeFrame(const QByteArray& frame) {
  TCSPacket packet;
  QString error;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the caller goes on with whatever the decoder left in the packet.
  EXPECT_TRUE(DecodeCSPacket(QByteArrayView(frame).sliced(8), packet, &error)) << error.toStdString();
  return packet;
}

// A client whose packets carry a fixed moment, process, thread, computer and program,
// and connection IDs from a list, so that they can be compared byte for byte.
class FixedCodeSite : public TCodeSite {
public:
  FixedCodeSite() {
    SetTimeZoneBias(-60);
    // In milliseconds. Tests that want a hang to show sooner, or that start a real program, set
    // their own.
    SetReplyTimeout(2000);
  }

  // Handed out from the front, one for each new connection ID asked for; once the list is empty
  // the real generator takes over.
  std::deque<QString> ids{QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"),
                          QStringLiteral("{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}")};
  // Set to false where messages from several threads must be told apart by their real IDs.
  bool fixedThread = true;

  using TCodeSite::SetReplyTimeout;

protected:
  // 12:34:56.789 as milliseconds since midnight: 754 minutes make 45,240 seconds, with 56 more
  // 45,296, and so 45,296,789. The date is a day number.
  TCSTimeStamp GetTimeStamp() override { return {((12 * 60 + 34) * 60 + 56) * 1000 + 789, CSDayNumber(2024, 2, 29)}; }
  uint32_t GetProcessID() override { return 4242; }
  uint32_t GetThreadID() override { return fixedThread ? 77 : TCodeSite::GetThreadID(); }
  QString GetComputerName() override { return QStringLiteral("ARVALE-SURGERY-PC2"); }
  QString GetApplicationName() override { return QStringLiteral("ArvalePro"); }
  QString NewConnectionID() override {
    if (ids.empty()) return TCodeSite::NewConnectionID();
    QString id = ids.front();
    ids.pop_front();
    return id;
  }
};

// The real connection IDs, for the test of their form.
class RealIdCodeSite : public TCodeSite {
public:
  using TCodeSite::NewConnectionID;
};

class CodeSiteTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    // The base class goes first, because socketPath lies in the folder that it sets up.
    TempFolders::SetUp();
    // Whether the variable was set is kept apart from its value, so that TearDown can remove one
    // that was absent instead of leaving it set to an empty text.
    m_hadSocket = qEnvironmentVariableIsSet("ARVALE_CODESITE_SOCKET");
    m_oldSocket = qgetenv("ARVALE_CODESITE_SOCKET");
    qputenv("ARVALE_CODESITE_SOCKET", QFile::encodeName(socketPath()));
  }
  void TearDown() override {
    if (m_hadSocket) qputenv("ARVALE_CODESITE_SOCKET", m_oldSocket);
    else qunsetenv("ARVALE_CODESITE_SOCKET");
    TempFolders::TearDown();
  }
  QString socketPath() const { return path(QStringLiteral("codesite.sock")); }

  // The dispatcher's path in the machine-wide settings; a null text removes it.
  static void configureDispatcher(const QString& program) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Raize\\CodeSite\\2.0"), true));
    // An empty text that is not null is written as an empty value; the test of unusable dispatcher
    // paths relies on the two being different cases.
    if (program.isNull()) registry.DeleteValue(QStringLiteral("DispatcherPath"));
    else registry.WriteString(QStringLiteral("DispatcherPath"), program);
  }

private:
  bool m_hadSocket = false;
  QByteArray m_oldSocket;
};

// The calls below and the golden file belong together: frames are compared by index, so a call
// added, removed or moved here shifts the frames after it.
TEST_F(CodeSiteTest, SessionMatchesIndependentlyBuiltPacketsByteForByte) {
  // The viewer is made before the client and outlives it, so the first message already finds a
  // listener.
  CodeSiteTestViewer viewer(socketPath());
  ASSERT_TRUE(viewer.listening());
  {
    FixedCodeSite site;
    site.LogText(QStringLiteral("abc\r\n"));
    site.LogWarning(QStringLiteral("Fee \u00a35 \u2013 due"));
    site.LogStringList(QStringLiteral("Lines"), {QStringLiteral("one"), QStringLiteral("two")});
    site.SetCategory(QStringLiteral("Pricing with a category name longer than forty chars"));
    site.SetCategoryColor(0x0000FF00);
    // The source has 41 bytes in the packet, its NUL included. This name has 48 characters, so the
    // last 8 do not fit.
    site.SendMsg(csmPricing, QStringLiteral("row"),
                 QStringLiteral("TSourceWithAVeryLongClassNameThatIsCutAfterForty"), QStringLiteral("detail"));
    site.SetCategory(QString());
    site.SetCategoryColor(csDefaultCategoryColor);
    site.EnterMethod(TCSMethodOwner{QStringLiteral("TMainForm"), QStringLiteral("MainForm"), true},
                     QStringLiteral("FormShow"));
    site.ExitMethod(TCSMethodOwner{QStringLiteral("TCourse"), QString(), false}, QStringLiteral("Price"));
    site.LogError(QStringLiteral("line1\r\n\r\n"));
    site.LogText(QStringLiteral("\r\n"));
    site.SetDestinationDetails(QStringLiteral("Other"));
    site.SetDestinationDetails(QStringLiteral("OTHER"));  // the same in other letter case
    site.LogTyped(csmJson, QStringLiteral("{}"));
    EXPECT_TRUE(site.Enabled());
    // The frames are awaited while the client is still on, so that switching it off cannot cut the
    // session short.
    ASSERT_TRUE(viewer.waitForFrames(12));
    site.SetEnabled(false);  // nothing more: the disconnect at the end is not part of the golden file
  }

  const QByteArray golden = readFile(testsupport::fixturePath(QStringLiteral("platform"), QStringLiteral("codesite-session.bin")));
  // A missing fixture reads as empty bytes and is caught here, not as a puzzling difference in the
  // number of frames.
  ASSERT_FALSE(golden.isEmpty());
  const std::vector<QByteArray> expected = splitFrames(golden);
  const std::vector<QByteArray> actual = viewer.frames();
  // Must stop the test on a difference, since the loop uses one index for both lists.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual[i].toHex(' ').toStdString(), expected[i].toHex(' ').toStdString()) << "frame " << i;

  // The reader gives back what was sent.
  const TCSPacket warning = decodeFrame(actual[2]);
  EXPECT_EQ(warning.Kind, 1u);
  EXPECT_EQ(warning.Text, QStringLiteral("Fee \u00a35 \u2013 due"));
  // The name given has 18 characters, of which the first 15 arrive.
  EXPECT_EQ(warning.ComputerName, QStringLiteral("ARVALE-SURGERY-"));
  EXPECT_EQ(warning.TimeStamp.Date, CSDayNumber(2024, 2, 29));
  EXPECT_EQ(warning.TimeZoneBias, -60);
  // LogText was given "abc" with a line break, which is dropped from the end; the details of a
  // string list below keep one after each line, the last included.
  EXPECT_EQ(decodeFrame(actual[1]).Text, QStringLiteral("abc"));
  EXPECT_EQ(decodeFrame(actual[3]).Details, QStringLiteral("one\r\ntwo\r\n"));
}

TEST(CodeSiteTimeStamp, DaysCountFromTheFirstOfJanuaryOfYearOne) {
  // The count starts at 1, not at 0.
  EXPECT_EQ(CSDayNumber(1, 1, 1), 1);
  EXPECT_EQ(CSDayNumber(1970, 1, 1), 719163);
  EXPECT_EQ(CSDayNumber(1899, 12, 30), 693594);
  // Two days and not one, because 2024 has a 29 February between them.
  EXPECT_EQ(CSDayNumber(2024, 3, 1) - CSDayNumber(2024, 2, 28), 2);
}

TEST(CodeSiteConnectionId, IsANewUpperCaseGuidWithBraces) {
  RealIdCodeSite site;
  const QString first = site.NewConnectionID(), second = site.NewConnectionID();
  static const QRegularExpression form(QStringLiteral(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
  EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
  // 32 hexadecimal digits, 4 hyphens and 2 braces.
  EXPECT_EQ(first.size(), 38);
  EXPECT_NE(first, second);
}

// The project ships no dispatcher program: a viewer listens or nothing is sent
// (departure recorded in the project's decisions, entry 38).
TEST_F(CodeSiteTest, WithoutAViewerTheFirstMessageSwitchesLoggingOffUntilEnabledAgain) {
  FixedCodeSite site;
  // The client looks for a listener only when it has something to send, so it is this call that
  // finds none and switches logging off.
  EXPECT_NO_THROW(site.LogText(QStringLiteral("nobody listens")));
  EXPECT_FALSE(site.Enabled());

  // A viewer that comes later hears nothing from a switched-off client ...
  CodeSiteTestViewer viewer(socketPath());
  ASSERT_TRUE(viewer.listening());
  site.LogText(QStringLiteral("still off"));
  site.LogStringList(QStringLiteral("off"), {QStringLiteral("x")});
  // 0 is the answer for a message that was not sent.
  EXPECT_EQ(site.SendMsg(csmPlain, QStringLiteral("off")), 0);
  // This wait is meant to run out: nothing may arrive within 100 ms.
  EXPECT_FALSE(viewer.waitForFrames(1, 100));

  // ... until logging is switched on again.
  site.SetEnabled(true);
  site.LogText(QStringLiteral("back"));
  // Two frames, the connect and "back": what was logged while the client was off was dropped, not
  // kept for later.
  ASSERT_TRUE(viewer.waitForFrames(2));
  const auto frames = viewer.frames();
  EXPECT_EQ(decodeFrame(frames[0]).Kind, uint32_t(csmConnect));
  EXPECT_EQ(decodeFrame(frames[1]).Text, QStringLiteral("back"));
  site.SetEnabled(false);
}

TEST_F(CodeSiteTest, ADestinationDifferingOnlyInLetterCaseChangesNothing) {
  CodeSiteTestViewer viewer(socketPath());
  FixedCodeSite site;
  site.SetDestinationDetails(QStringLiteral("Surgery"));
  // Setting a destination connects at once, before any message, and the connect frame carries the
  // destination as its text.
  ASSERT_TRUE(viewer.waitForFrames(1));
  site.SetDestinationDetails(QStringLiteral("SURGERY"));
  site.SetDestinationDetails(QStringLiteral("surgery"));
  EXPECT_EQ(site.DestinationDetails(), QStringLiteral("Surgery"));
  site.LogText(QStringLiteral("one"));
  ASSERT_TRUE(viewer.waitForFrames(2));
  const auto frames = viewer.frames();
  // Exactly two frames show that the other spellings caused neither a disconnect nor a second
  // connect.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(decodeFrame(frames[0]).Text, QStringLiteral("Surgery"));
  EXPECT_EQ(decodeFrame(frames[1]).Text, QStringLiteral("one"));
  site.SetEnabled(false);
}

TEST_F(CodeSiteTest, AViewerThatRefusesTheConnectSwitchesLoggingOff) {
  // The second argument is the viewer's answer to a frame. A 0 to the connect frame counts as a
  // refusal, so the message itself must never follow.
  CodeSiteTestViewer viewer(socketPath(), 0);
  FixedCodeSite site;
  EXPECT_EQ(site.SendMsg(csmPlain, QStringLiteral("refused")), 0);
  EXPECT_FALSE(site.Enabled());
  ASSERT_TRUE(viewer.waitForFrames(1));
  EXPECT_FALSE(viewer.waitForFrames(2, 100));
  EXPECT_EQ(decodeFrame(viewer.frames()[0]).Kind, uint32_t(csmConnect));
}

TEST_F(CodeSiteTest, ANewViewerIsAnnouncedToWithTheSameConnectionId) {
  FixedCodeSite site;
  QString id;
  {
    // The inner block ends this viewer while the client stays on and still holds its connection.
    CodeSiteTestViewer first(socketPath());
    site.LogText(QStringLiteral("to the first"));
    ASSERT_TRUE(first.waitForFrames(2));
    id = decodeFrame(first.frames()[0]).ConnectionId;
  }
  CodeSiteTestViewer second(socketPath(), 7);
  // The client has to notice that its old connection is gone, connect to the new listener and send
  // the message there, all in this one call. The result is the answer of the viewer that took it,
  // here 7.
  EXPECT_EQ(site.SendMsg(csmPlain, QStringLiteral("to the second")), 7);
  ASSERT_TRUE(second.waitForFrames(2));
  const auto frames = second.frames();
  EXPECT_EQ(decodeFrame(frames[0]).Kind, uint32_t(csmConnect));
  // The ID belongs to the client's session and not to the socket, so a viewer can join what it
  // receives to what an earlier one was sent.
  EXPECT_EQ(decodeFrame(frames[0]).ConnectionId, id);
  EXPECT_EQ(decodeFrame(frames[1]).Text, QStringLiteral("to the second"));
  EXPECT_EQ(decodeFrame(frames[1]).ConnectionId, id);
  EXPECT_TRUE(site.Enabled());
  site.SetEnabled(false);
}

// How long a test waits for a program it starts to listen and answer, or for a call
// that must not wait for ever: the deadline of a hang, far beyond a start on a loaded
// machine (a wait that is met ends at once).
constexpr int ProgramWaitMs = 120000;

TEST_F(CodeSiteTest, AViewerThatGoesAwayOrHangsSwitchesLoggingOffWithoutRaising) {
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "hangs" : "goes away");
    FixedCodeSite site;
    // Short, so that the hanging case runs out after a fifth of a second.
    site.SetReplyTimeout(200);
    // Held by pointer so that it can be ended in the middle of the test, before the client.
    auto viewer = std::make_unique<CodeSiteTestViewer>(socketPath());
    site.LogText(QStringLiteral("first"));
    ASSERT_TRUE(viewer->waitForFrames(2));
    // The viewer falls silent only after the first message was answered, so the client is waiting
    // on a connection that worked.
    if (hangs) viewer->setSilent(true);
    else viewer.reset();
    // On a thread of its own, so that a call that waits for ever fails the test: the
    // viewer's going then ends it.
    auto sending = std::async(std::launch::async, [&] { site.LogText(QStringLiteral("second")); });
    // Noted before the viewer is ended, because its going would also release a stuck call and hide
    // the hang. Only then is get called, which waits for the thread and would rethrow what LogText
    // threw.
    const bool ended = sending.wait_for(std::chrono::milliseconds(ProgramWaitMs)) == std::future_status::ready;
    viewer.reset();
    EXPECT_NO_THROW(sending.get());
    EXPECT_TRUE(ended) << "the call waited for the viewer's answer without end";
    EXPECT_FALSE(site.Enabled());
  }
}

TEST_F(CodeSiteTest, FourThreadsSendingAtOnceGiveWholePacketsInEachThreadsOrder) {
  CodeSiteTestViewer viewer(socketPath());
  FixedCodeSite site;
  // Real thread IDs are needed here, to check below that a sender's packets all carry the same
  // one.
  site.fixedThread = false;
  constexpr int threads = 4, messages = 300;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&site, t] {
      // The details grow from 1000 characters at n = 0 to 1000 + 37 * 299 = 12,063 at the last
      // message.
      for (int n = 0; n < messages; ++n) {
        // Long enough that a frame takes more than one write.
        const QString details = QString(1000 + 37 * n, QChar(u'a' + t));
        site.SendMsg(csmPlain, QStringLiteral("thread %1 message %2").arg(t).arg(n), QString(), details);
      }
    });
  for (auto& sender : senders) sender.join();
  // One connect frame for the shared client and 4 * 300 messages, 1201 in all.
  ASSERT_TRUE(viewer.waitForFrames(1 + threads * messages));
  EXPECT_EQ(viewer.badFrames(), 0);

  const auto frames = viewer.frames();
  ASSERT_EQ(frames.size(), size_t(1 + threads * messages));
  EXPECT_EQ(decodeFrame(frames[0]).Kind, uint32_t(csmConnect));
  std::vector<int> next(threads, 0);
  std::vector<uint32_t> threadIds(threads, 0);
  static const QRegularExpression form(QStringLiteral("^thread (\\d) message (\\d+)$"));
  for (size_t i = 1; i < frames.size(); ++i) {
    const QByteArray& frame = frames[i];
    // The length leaves out the 8 bytes of the frame's header; two packets written into each other
    // would break this or the decoding.
    ASSERT_EQ(u32(frame, 0) + 8, uint32_t(frame.size()));
    const TCSPacket packet = decodeFrame(frame);
    const auto match = form.match(packet.Text);
    ASSERT_TRUE(match.hasMatch()) << packet.Text.toStdString();
    const int t = match.captured(1).toInt(), n = match.captured(2).toInt();
    // The threads may interleave in any way, but the numbers from one thread must count up from 0
    // without a gap.
    EXPECT_EQ(n, next[t]++) << "thread " << t;
    EXPECT_EQ(packet.Details, QString(1000 + 37 * n, QChar(u'a' + t)));
    // 0 stands for a thread not seen yet; its first packet sets the ID that the later ones must
    // repeat.
    if (threadIds[t] == 0) threadIds[t] = packet.ThreadId;
    EXPECT_EQ(packet.ThreadId, threadIds[t]);
  }
  site.SetEnabled(false);
}

// Waits until the file holds at least `size` bytes.
QByteArray waitForFile(const QString& path, qsizetype size, int timeoutMs = ProgramWaitMs) {
  QElapsedTimer timer;
  timer.start();
  QByteArray bytes;
  // The file is read afresh every 20 ms. When time runs out, whatever is there is returned, and
  // the caller's own check reports the lack.
  while ((bytes = readFile(path)).size() < size && timer.elapsed() < timeoutMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return bytes;
}

TEST_F(CodeSiteTest, TheConfiguredDispatcherIsStartedWithoutAShellWhenNoViewerListens) {
  // A folder whose name a shell would take apart.
  const QString folder = path(QStringLiteral("dispatcher dir;$(touch injected)"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/codesite-dispatcher.py");
  ASSERT_TRUE(QFile::copy(testsupport::fixturePath(QStringLiteral("platform"), QStringLiteral("codesite-dispatcher.py")), program));
  // The client starts only an executable file, as the test of unusable paths shows with a plain
  // one.
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString record = path(QStringLiteral("record.bin"));
  // Inherited by the started program, which writes the frames it receives to this file.
  qputenv("ARVALE_CODESITE_RECORD", QFile::encodeName(record));

  {
    configureDispatcher(program);
    FixedCodeSite site;
    // The client waits for a dispatcher it started to listen as long as it waits for
    // an answer; the stand-in is a Python program.
    site.SetReplyTimeout(ProgramWaitMs);
    // No viewer listens yet, so this first message has to start the dispatcher, wait until it
    // listens and then go through. The next one uses the same connection.
    site.LogText(QStringLiteral("via the dispatcher"));
    EXPECT_TRUE(site.Enabled());
    site.LogText(QStringLiteral("again"));
  }  // the disconnect ends the dispatcher
  qunsetenv("ARVALE_CODESITE_RECORD");

  const std::vector<QByteArray> frames = splitFrames(waitForFile(record, 4 * (8 + csPacketOverhead)));
  // Connect, two messages and the disconnect. The client is not switched off in this test, so its
  // destruction sends the last one.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(decodeFrame(frames[0]).Kind, uint32_t(csmConnect));
  EXPECT_EQ(decodeFrame(frames[1]).Text, QStringLiteral("via the dispatcher"));
  EXPECT_EQ(decodeFrame(frames[2]).Text, QStringLiteral("again"));
  EXPECT_EQ(decodeFrame(frames[3]).Kind, uint32_t(csmDisconnect));
  EXPECT_EQ(readFile(record + QStringLiteral(".argv")), QByteArray());  // no arguments
  // A shell would have run the command in the folder's name and left this file in its working
  // folder, so both likely folders are looked at.
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("injected"))));
  EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
}

TEST_F(CodeSiteTest, ADispatcherPathThatNamesNoProgramStartsNothingAndSwitchesLoggingOff) {
  const QString plainFile = path(QStringLiteral("not-a-program"));
  {
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A script that would leave a trace if it ran; the file gets no execute permission, so
    // "started" must not appear.
    file.write("#!/bin/sh\ntouch started\n");
  }
  // Each of these must be turned down before anything is run, and the first message must then
  // switch logging off as if no dispatcher were configured.
  const QString cases[] = {
      QString(),                                // none configured
      QStringLiteral(""),                       // configured empty
      QStringLiteral("codesite-dispatcher.py"), // found only by a search of the path
      QStringLiteral("tests/fixtures/codesite-dispatcher.py"),  // relative
      path(QStringLiteral("missing/dispatcher")),
      plainFile,                                // not executable
      home(),                                   // a folder
  };
  for (const QString& dispatcher : cases) {
    SCOPED_TRACE(dispatcher.toStdString());
    configureDispatcher(dispatcher);
    FixedCodeSite site;
    // A wait for a dispatcher that was never started would last as long as a hang.
    site.SetReplyTimeout(ProgramWaitMs);
    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(site.LogText(QStringLiteral("nobody")));
    EXPECT_FALSE(site.Enabled());
    // The reply timeout is the full two minutes, so a client that waited for a listener in vain
    // would pass this limit.
    EXPECT_LT(timer.elapsed(), ProgramWaitMs) << "it waited for a dispatcher that was not started";
  }
  // Nothing was started, so nothing has made the socket either.
  EXPECT_FALSE(QFile::exists(socketPath()));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("started"))));
  EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("started"))));
}

TEST_F(CodeSiteTest, TheSendHandlerTakesMessagesBeforeTheyAreSent) {
  CodeSiteTestViewer viewer(socketPath());
  FixedCodeSite site;
  std::vector<TCodeSiteMsgData> taken;
  bool take = true;
  // The handler sees the message before any connection is made; what it leaves in handled decides
  // whether the message goes on to the viewer.
  site.SetOnSendMsg([&](TCodeSite* sender, TCodeSiteMsgData& data, bool& handled) {
    EXPECT_EQ(sender, &site);
    taken.push_back(data);
    handled = take;
  });

  site.LogStringList(QStringLiteral("Lines"), {QStringLiteral("one"), QStringLiteral("two")});
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].MsgType, int(csmStringList));
  EXPECT_EQ(taken[0].Msg, QStringLiteral("Lines"));
  EXPECT_EQ(taken[0].Source, QStringLiteral("TStringList"));
  // A string list brings its lines as details, while a plain text has no details at all, which
  // differs from an empty list.
  ASSERT_TRUE(taken[0].Details.has_value());
  EXPECT_EQ(*taken[0].Details, QStringList({QStringLiteral("one"), QStringLiteral("two")}));
  EXPECT_EQ(taken[0].ProcessId, 4242u);
  EXPECT_EQ(taken[0].AppName, QStringLiteral("ArvalePro"));
  site.LogText(QStringLiteral("plain"));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(taken[1].Details.has_value());
  // Not even a connect frame may arrive, since a message that was taken needs no connection.
  EXPECT_FALSE(viewer.waitForFrames(1, 100));  // both taken: nothing sent

  take = false;  // a handler that lets the message through
  site.LogText(QStringLiteral("sent"));
  // The first message let through brings the connect frame with it, so its own frame is at index
  // 1.
  ASSERT_TRUE(viewer.waitForFrames(2));
  EXPECT_EQ(decodeFrame(viewer.frames()[1]).Text, QStringLiteral("sent"));

  // Kinds 40 to 99 never reach the handler.
  take = true;
  const size_t before = taken.size();
  site.LogTyped(50, QStringLiteral("own kind"));
  EXPECT_EQ(taken.size(), before);
  // taken and take are declared after site and are destroyed before it, so the handler that refers
  // to them must be removed first.
  site.SetOnSendMsg(nullptr);
  site.SetEnabled(false);
}

TEST_F(CodeSiteTest, TheCurrentExceptionIsSentAsAnErrorCutTo1024Characters) {
  struct Case {
    // Functions rather than stored exceptions, so that each case is really thrown, including the
    // int, which is no std::exception and gets a fixed text.
    std::function<void()> raise;
    QString text;
  };
  const Case cases[] = {
      {[] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); },
       QStringLiteral("'x' is not a valid integer value")},
      {[] { throw std::runtime_error("plain"); }, QStringLiteral("plain")},
      {[] { throw EArvaleError(QString(3000, u'e')); }, QString(1024, u'e')},
      {[] { throw 42; }, QStringLiteral("Unknown exception")},
  };
  CodeSiteTestViewer viewer(socketPath());
  FixedCodeSite site;
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (...) {
      // Called inside the catch block because the exception is current only there; the call after
      // the loop shows that without one nothing is sent.
      site.LogCurrentException();
    }
  }
  site.LogCurrentException();  // outside a handler: nothing
  // Five frames, the connect and the four cases; the next line makes sure that no sixth follows
  // from the call outside a handler.
  ASSERT_TRUE(viewer.waitForFrames(1 + std::size(cases)));
  EXPECT_FALSE(viewer.waitForFrames(2 + std::size(cases), 100));
  const auto frames = viewer.frames();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCSPacket packet = decodeFrame(frames[i + 1]);
    EXPECT_EQ(packet.Kind, uint32_t(csmError));
    EXPECT_EQ(packet.Text, cases[i].text);
  }
  site.SetEnabled(false);
}

// A format argument that counts its conversions to text.
struct CountedArgument {
  // A pointer, so that copies of the argument add to the same count and the const conversion can
  // still raise it.
  int* conversions;
  operator QString() const {
    ++*conversions;
    return QStringLiteral("counted");
  }
};

TEST_F(CodeSiteTest, FormattedFormsFormatWithTheClassLibrarysFormat) {
  // The expected text is taken from Format itself, so the test does not depend on the wording of
  // the conversion error.
  QString conversionError;
  try {
    Format(u"%d", {QStringLiteral("not a number")});
  } catch (const EConvertError& e) {
    conversionError = e.message();
  }
  ASSERT_FALSE(conversionError.isEmpty());

  struct Case {
    const char* name;
    std::function<void(TCodeSite&)> log;
    int kind;
    // A null text means that the wording is left open: the message must then only be non-empty.
    QString text;
  };
  const Case cases[] = {
      {"LogFormat", [](TCodeSite& s) { s.LogFormat(QStringLiteral("Rekeying exception %s on dataref %d: %s"), "EBTreeError", 12, QStringLiteral("Duplicate key")); },
       csmPlain, QStringLiteral("Rekeying exception EBTreeError on dataref 12: Duplicate key")},
      {"LogTypedFormat", [](TCodeSite& s) { s.LogTypedFormat(csmPricing, QStringLiteral("%.2f"), 2.5); }, csmPricing, QStringLiteral("2.50")},
      {"LogErrorFormat", [](TCodeSite& s) { s.LogErrorFormat(QStringLiteral("%s at offset %d"), "Bad", 7); }, csmError, QStringLiteral("Bad at offset 7")},
      {"EnterMethod", [](TCodeSite& s) { s.EnterMethod(QStringLiteral("Creating"), QStringLiteral("for %s"), "TPatient"); },
       csmEnterMethod, QStringLiteral("Creating - for TPatient")},
      {"ExitMethod", [](TCodeSite& s) { s.ExitMethod(QStringLiteral("Creating"), QStringLiteral("%d%%"), 100); },
       csmExitMethod, QStringLiteral("Creating - 100%")},
      {"no arguments", [](TCodeSite& s) { s.LogFormat(QStringLiteral("plain %%")); }, csmPlain, QStringLiteral("plain %")},
      {"conversion error", [](TCodeSite& s) { s.LogFormat(QStringLiteral("%d"), QStringLiteral("not a number")); }, csmError, conversionError},
      {"conversion error in a method", [](TCodeSite& s) { s.EnterMethod(QStringLiteral("M"), QStringLiteral("%d")); }, csmError,
       QString()},
  };
  CodeSiteTestViewer viewer(socketPath());
  FixedCodeSite site;
  // A format that does not match its arguments must not throw into the caller. It arrives as an
  // error message in place of the intended one, and logging stays on.
  for (const Case& c : cases) EXPECT_NO_THROW(c.log(site)) << c.name;
  EXPECT_TRUE(site.Enabled());
  ASSERT_TRUE(viewer.waitForFrames(1 + std::size(cases)));
  const auto frames = viewer.frames();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case gives exactly one frame, a failed conversion included, so case i is found at i + 1
    // behind the connect.
    const TCSPacket packet = decodeFrame(frames[i + 1]);
    EXPECT_EQ(packet.Kind, uint32_t(cases[i].kind)) << cases[i].name;
    if (!cases[i].text.isNull()) EXPECT_EQ(packet.Text, cases[i].text) << cases[i].name;
    else EXPECT_FALSE(packet.Text.isEmpty()) << cases[i].name;
  }
  site.SetEnabled(false);
}

TEST_F(CodeSiteTest, ASwitchedOffClientConvertsAndFormatsNothing) {
  int conversions = 0;
  FixedCodeSite site;
  site.SetEnabled(false);
  // The calls of this group must test whether logging is on before they turn an argument into
  // text, so that logging left in the code costs little while it is off.
  site.LogFormat(QStringLiteral("%s"), CountedArgument{&conversions});
  site.LogTypedFormat(csmJson, QStringLiteral("%s"), CountedArgument{&conversions});
  site.LogErrorFormat(QStringLiteral("%s"), CountedArgument{&conversions});
  site.EnterMethod(QStringLiteral("M"), QStringLiteral("%s"), CountedArgument{&conversions});
  site.ExitMethod(QStringLiteral("M"), QStringLiteral("%s"), CountedArgument{&conversions});
  EXPECT_EQ(conversions, 0);

  // The same call on a client that is on converts once (and, with no viewer, switches it off).
  site.SetEnabled(true);
  site.LogFormat(QStringLiteral("%s"), CountedArgument{&conversions});
  // Exactly 1, so the argument is not converted a second time on the way to the viewer that is not
  // there.
  EXPECT_EQ(conversions, 1);
  EXPECT_FALSE(site.Enabled());
}

TEST(CodeSiteObjectManager, KnowsEveryInstanceAndGivesThemTheDefaultDestination) {
  TCSObjectManager& manager = CSObjectManager();
  EXPECT_EQ(manager.DefaultDestination(), QStringLiteral("Viewer"));
  // Other clients may exist in the process already, so the test compares with this count and not
  // with fixed numbers.
  const int before = manager.Count();
  {
    TCodeSite a, b;
    // Setting a destination makes a client that is on connect at once; switched off, these two
    // only take over the name.
    a.SetEnabled(false);
    b.SetEnabled(false);
    EXPECT_EQ(manager.Count(), before + 2);
    manager.SetDefaultDestination(QStringLiteral("Practice"));
    EXPECT_EQ(a.DestinationDetails(), QStringLiteral("Practice"));
    EXPECT_EQ(b.DestinationDetails(), QStringLiteral("Practice"));
    // The manager is shared by the whole process, so later tests need the usual name back.
    manager.SetDefaultDestination(QStringLiteral("Viewer"));
  }
  // Leaving the block destroyed both clients, which must have taken themselves off the manager's
  // list.
  EXPECT_EQ(manager.Count(), before);
  EXPECT_EQ(manager.Formatters().Count(), 0);
}

TEST(CodeSitePacketReader, RefusesBytesThatAreNotOneWholePacket) {
  TCSPacket packet;
  // A well-formed three-letter packet reads back.
  QByteArray whole(csPacketOverhead + 3, '\0');
  // The message length stands at offset 16 and the details length at 20; the text starts at 217.
  // The zero fill supplies the other fields and the closing NULs, so the text's own NUL is at 220.
  whole[16] = 3;
  whole.replace(217, 3, "abc");
  ASSERT_TRUE(DecodeCSPacket(whole, packet));
  EXPECT_EQ(packet.Text, QStringLiteral("abc"));

  struct Case {
    const char* name;
    std::function<void(QByteArray&)> spoil;
  };
  // Each case spoils the good packet in one place. A message length of 4 claims one byte more than
  // there is, and two lengths of 0xFFFFFFFF would add up to a small number in 32 bits if the sum
  // were allowed to wrap. The connection ID fills offsets 32 to 73 and the source 176 to 216, so
  // overwriting either in full leaves no NUL in the field.
  const Case cases[] = {
      {"shorter than the fixed part", [](QByteArray& p) { p.truncate(100); }},
      {"message length beyond the end", [](QByteArray& p) { p[16] = 4; }},
      {"details length beyond the end", [](QByteArray& p) { p[20] = 1; }},
      {"lengths that overflow", [](QByteArray& p) { p.replace(16, 8, QByteArray(8, '\xFF')); }},
      {"one byte too many", [](QByteArray& p) { p.append('\0'); }},
      {"text without its NUL", [](QByteArray& p) { p[220] = 'x'; }},
      {"connection ID without its NUL", [](QByteArray& p) { p.replace(32, 42, QByteArray(42, 'G')); }},
      {"source without its NUL", [](QByteArray& p) { p.replace(176, 41, QByteArray(41, 'S')); }},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so that the damage of one case does not carry over to the next.
    QByteArray bytes = whole;
    c.spoil(bytes);
    QString error;
    EXPECT_FALSE(DecodeCSPacket(bytes, packet, &error)) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

// A viewer takes frames off the front of what a client has sent: whole ones only, and
// none whose length is out of range.
TEST(CodeSiteFrameReader, TakesWholeFramesAndRefusesLengthsOutOfRange) {
  // Builds a frame with the packet length at offset 0 and the kind at 4. The rest is mere filling,
  // which is enough here because the frame reader does not look inside the packet.
  auto frameOf = [](uint32_t length, char fill) {
    QByteArray frame(8 + qsizetype(length), fill);
    Coding::EncodeFixed<uint32_t>(frame.data(), length);
    Coding::EncodeFixed<uint32_t>(frame.data() + 4, uint32_t(csmPlain));
    return frame;
  };
  // Takes the frame by value, so that first itself keeps its true length.
  auto withLength = [](QByteArray frame, uint32_t length) {
    Coding::EncodeFixed<uint32_t>(frame.data(), length);
    return frame;
  };
  const QByteArray first = frameOf(csPacketOverhead, 'a'), second = frameOf(csPacketOverhead + 5, 'b');
  // One below the least length and one above the greatest. In tooLong only the number is large
  // while the bytes are few, so it must be refused by its length; a reader that first waited for
  // the whole packet would call it incomplete.
  const QByteArray tooShort = withLength(first, csPacketOverhead - 1), tooLong = withLength(first, csMaxPacket + 1);
  struct Case {
    const char* name;
    QByteArray pending;
    TCSFrameRead read;
    QByteArray frame;  // taken
    QByteArray left;   // left pending
  };
  const Case cases[] = {
      {"nothing", {}, TCSFrameRead::Incomplete, {}, {}},
      {"part of the header", first.left(7), TCSFrameRead::Incomplete, {}, first.left(7)},
      {"part of the packet", first.chopped(1), TCSFrameRead::Incomplete, {}, first.chopped(1)},
      {"one frame", first, TCSFrameRead::Whole, first, {}},
      {"two frames", first + second, TCSFrameRead::Whole, first, second},
      {"a frame and part of the next", first + second.left(3), TCSFrameRead::Whole, first, second.left(3)},
      {"shorter than a packet", tooShort, TCSFrameRead::Bad, {}, tooShort},
      {"longer than a viewer takes", tooLong, TCSFrameRead::Bad, {}, tooLong},
  };
  for (const Case& c : cases) {
    // TakeCSFrame removes what it takes from pending itself, so it works on a copy of the case's
    // bytes.
    QByteArray pending = c.pending, frame;
    EXPECT_EQ(TakeCSFrame(pending, frame), c.read) << c.name;
    EXPECT_EQ(frame, c.frame) << c.name;
    // Bytes are removed only when a whole frame is taken; incomplete and refused input stays as it
    // was.
    EXPECT_EQ(pending, c.left) << c.name;
  }
}

}  // namespace

/*
 * Drives the socket helpers over real descriptors, with both ends of each connection in the same
 * process. The table of kinds lets one test body run over TCP and over local sockets, with a fresh
 * connected pair each time. A test then sends, closes or waits on one end and checks what the
 * other end reports as bytes done, closed or error. Descriptors are held by owners that close them
 * at the end of scope, so the order in which owners go away is part of what is tested.
 */
#include "platform/Socket.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Sockets;

namespace {

// F_GETFD changes nothing and fails on a closed descriptor. A number that has been reused counts
// as open again, so ask before anything else is opened.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of one connection.
struct TPair {
  TOwnedFd client;
  TOwnedFd server;
};

// The kernel completes the connect from the listener's queue, so one thread can connect first and
// accept afterwards. The listener closes on return; the accepted connection lives on without it.
TPair tcpPair() {
  int error = 0;
  TOwnedFd listener = ListenLoopback(0, error);
  EXPECT_TRUE(listener.Valid()) << ErrorText(error).toStdString();
  const uint16_t port = LocalPort(listener.Get());
  EXPECT_NE(port, 0);
  TPair pair;
  pair.client = ConnectLoopback(port, error);
  EXPECT_TRUE(pair.client.Valid()) << ErrorText(error).toStdString();
  pair.server = Accept(listener.Get());
  EXPECT_TRUE(pair.server.Valid());
  return pair;
}

TPair localPair() {
  static QTemporaryDir folder;
  static int count = 0;
  // The counter gives each call its own name (s1.sock, s2.sock), so no two pairs bind the same
  // path in the shared folder.
  const QString path = folder.filePath(QStringLiteral("s%1.sock").arg(++count));
  int error = 0;
  TOwnedFd listener = ListenLocal(path, error);
  EXPECT_TRUE(listener.Valid()) << ErrorText(error).toStdString();
  TPair pair;
  pair.client = ConnectLocal(path, error, 5000);
  EXPECT_TRUE(pair.client.Valid()) << ErrorText(error).toStdString();
  pair.server = Accept(listener.Get());
  EXPECT_TRUE(pair.server.Valid());
  return pair;
}

struct TKind {
  const char* name;
  std::function<TPair()> make;
};
const TKind kinds[] = {{"tcp", tcpPair}, {"local", localPair}};

TEST(TOwnedFd, ClosesOnceWhenItsLastHolderGoes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    TOwnedFd first(fds[0]);
    TOwnedFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    TOwnedFd third;
    // Ownership has passed from first to second to third. The descriptor must survive the emptied
    // holders and close only when the block ends.
    third = std::move(second);
    EXPECT_EQ(third.Get(), fds[0]);
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  TOwnedFd released(fds[0]);
  EXPECT_EQ(released.Release(), fds[0]);
  // After Release the holder owns nothing, so Close must leave the descriptor alone and the test
  // closes it itself.
  released.Close();
  EXPECT_TRUE(isOpen(fds[0]));
  ::close(fds[0]);
}

TEST(Socket, ExchangesWholeMessagesAndMakesSocketsCloseOnExec) {
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TPair pair = kind.make();
    EXPECT_NE(::fcntl(pair.client.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(pair.server.Get(), F_GETFD) & FD_CLOEXEC, 0);
    const QByteArray message(300000, 'm');  // more than one call on either side
    TIoResult sent;
    // Sending needs its own thread: if the message exceeds the socket buffers, SendAll waits for a
    // reader, and a single thread would never get to reading. The result is read only after the
    // join.
    std::thread sender([&] { sent = SendAll(pair.client.Get(), message); });
    QByteArray received(message.size(), '\0');
    const TIoResult got = ReceiveExactly(pair.server.Get(), received.data(), received.size(), DeadlineIn(10000));
    sender.join();
    EXPECT_TRUE(sent.Ok());
    EXPECT_TRUE(got.Ok());
    EXPECT_EQ(got.Done, message.size());
    EXPECT_EQ(received, message);
  }
}

TEST(Socket, AReceiveEndsAtItsDeadlineOrWhenThePeerClosesMidMessage) {
  for (const TKind& kind : kinds) {
    for (const bool closes : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (closes ? ", peer closes" : ", deadline passes"));
      TPair pair = kind.make();
      ASSERT_TRUE(SendAll(pair.client.Get(), QByteArray("abc")).Ok());
      // Bytes already sent are still delivered before the end of the stream, so three arrive in
      // both variants.
      if (closes) pair.client.Close();
      char buffer[8];
      const auto start = TClock::now();
      const TIoResult got = ReceiveExactly(pair.server.Get(), buffer, sizeof buffer, DeadlineIn(150));
      EXPECT_EQ(got.Done, 3);
      EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
      EXPECT_EQ(got.Closed, closes);
      // An early end of stream is not an error: it sets Closed and leaves Error at 0.
      EXPECT_EQ(got.Error, closes ? 0 : ETIMEDOUT);
      if (!closes) {
        // Only the lower bound is checked, because a busy machine may wake late.
        EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(150));
      }
    }
  }
}

// The process would die of the signal: nothing here ignores it.
TEST(Socket, SendingToAClosedPeerFailsWithoutSigpipe) {
  auto* previous = std::signal(SIGPIPE, SIG_DFL);
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TPair pair = kind.make();
    pair.server.Close();
    const QByteArray block(64 * 1024, 'x');
    TIoResult sent;
    // The first sends can succeed before the kernel learns that the peer has gone, so blocks are
    // repeated until one fails, 100 at most.
    for (int i = 0; i < 100 && sent.Ok(); ++i) sent = SendAll(pair.client.Get(), block);
    EXPECT_TRUE(sent.Error == EPIPE || sent.Error == ECONNRESET) << ErrorText(sent.Error).toStdString();
  }
  std::signal(SIGPIPE, previous);
}

TEST(Socket, ARangeOfLoopbackPortsIsConsecutive) {
  int error = 0;
  const std::vector<TOwnedFd> listeners = ListenLoopbackRange(3, error);
  ASSERT_EQ(listeners.size(), 3u) << ErrorText(error).toStdString();
  const uint16_t base = LocalPort(listeners[0].Get());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LocalPort(listeners[i].Get()), base + i);
    TOwnedFd client = ConnectLoopback(static_cast<uint16_t>(base + i), error);
    EXPECT_TRUE(client.Valid());
    TOwnedFd server = Accept(listeners[i].Get());
    EXPECT_EQ(PeerAddress(server.Get()), QStringLiteral("127.0.0.1"));
  }
}

TEST(Socket, AConnectionRefusedOrALocalPathTooLongIsAnError) {
  int error = 0;
  uint16_t port;
  {
    TOwnedFd listener = ListenLoopback(0, error);
    // The block exists to learn a port number that was free; once the listener closes, nothing
    // accepts there.
    port = LocalPort(listener.Get());
  }
  EXPECT_FALSE(ConnectLoopback(port, error).Valid());
  EXPECT_EQ(error, ECONNREFUSED);
  // The path has 205 characters, more than the address structure of a local socket can hold.
  EXPECT_FALSE(ConnectLocal(QStringLiteral("/tmp/") + QString(200, u'x'), error).Valid());
  EXPECT_EQ(error, ENAMETOOLONG);
}

}  // namespace

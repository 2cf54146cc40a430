// The DDE conversation over a local socket: the socket's name, the frames' bytes as
// FORMAT.md writes them down (read by a server thread that knows only those bytes),
// the server's answers as the client takes them, and the socket folder kept to its
// user.

#include "platform/DdeConversation.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace {

class DdeConversationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_runtime.isValid());
    m_old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
  }
  void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_old); }
  QString runtime() const { return m_runtime.path(); }

private:
  QTemporaryDir m_runtime;
  QByteArray m_old;
};

// A server of one conversation: answers each frame with the next of `answers` once
// it has all of the frame's bytes (a frame being what the layout says it is), keeps
// every byte it read, and closes when the answers run out.
class ScriptedServer {
public:
  ScriptedServer(const QString& service, const QString& topic, QByteArray answers) {
    QString error;
    m_listener = Dde::Listen(service, topic, error);
    EXPECT_TRUE(m_listener.Valid()) << error.toStdString();
    m_thread = std::thread([this, answers] {
      TOwnedFd client = Sockets::Accept(m_listener.Get());
      if (!client) return;
      const auto take = [&](qsizetype size) {
        QByteArray bytes(size, '\0');
        if (size > 0 && !Sockets::ReceiveExactly(client.Get(), bytes.data(), size, Sockets::DeadlineIn(60000)).Ok())
          return false;
        m_read += bytes;
        return true;
      };
      for (const char answer : answers) {
        if (!take(1)) return;
        for (int field = 0; field < 2; ++field) {
          if (!take(4)) return;
          const uchar* length = reinterpret_cast<const uchar*>(m_read.constData() + m_read.size() - 4);
          if (!take(qsizetype(length[0] | length[1] << 8 | length[2] << 16 | quint32(length[3]) << 24))) return;
        }
        Sockets::SendAll(client.Get(), &answer, 1);
      }
    });
  }
  ~ScriptedServer() { Join(); }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  QByteArray Read() {
    Join();
    return m_read;
  }

private:
  TOwnedFd m_listener;
  std::thread m_thread;
  QByteArray m_read;
};

TEST_F(DdeConversationTest, TheSocketIsNamedAfterServiceAndTopicInTheUsersFolder) {
  const struct {
    const char* service;
    const char* topic;
    const char* name;
  } cases[] = {
      {"SchickCDR", "Xrays", "dde.schickcdr.xrays"},
      {"My App", "a.b/c", "dde.my%20app.a%2eb%2fc"},
      {"Ünï", "_-9", "dde.%c3%bcn%c3%af._-9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dde::SocketPath(QString::fromUtf8(c.service), QString::fromUtf8(c.topic)),
              runtime() + QStringLiteral("/arvale/") + QString::fromLatin1(c.name));
  }
}

TEST_F(DdeConversationTest, TheFramesAreTheWrittenLayout) {
  ScriptedServer server(QStringLiteral("Svc"), QStringLiteral("Top"), QByteArray("\x01\x01", 2));
  TDdeClientConv conversation;
  conversation.SetLink(QStringLiteral("Svc"), QStringLiteral("Top"));
  ASSERT_TRUE(conversation.OpenLink());
  EXPECT_TRUE(conversation.PokeData(QStringLiteral("Item"), QByteArray("ab\0", 3)));
  conversation.CloseLink();
  EXPECT_EQ(server.Read().toHex(' '), QByteArray("49 03 00 00 00 53 76 63 03 00 00 00 54 6f 70 "
                                                 "50 04 00 00 00 49 74 65 6d 03 00 00 00 61 62 00"));
}

// What the client makes of the server's answers.
TEST_F(DdeConversationTest, TheServersAnswersDecideTheLinkAndThePoke) {
  const struct {
    const char* name;
    QByteArray answers;  // to the initiate, then to each poke
    bool opened;
    std::vector<bool> pokes;  // what each poke answers
    bool connectedAfter;
  } cases[] = {
      {"accepted twice", QByteArray("\x01\x01\x01", 3), true, {true, true}, true},
      {"initiate refused", QByteArray("\x00", 1), false, {}, false},
      {"a poke refused keeps the link", QByteArray("\x01\x00\x01", 3), true, {false, true}, true},
      {"a server that closes ends the link", QByteArray("\x01\x01", 2), true, {true, false}, false},
      {"an answer no server gives ends the link", QByteArray("\x01\x07", 2), true, {false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(QStringLiteral("SchickCDR"), QStringLiteral("Xrays"), c.answers);
    TDdeClientConv conversation;
    conversation.SetLink(QStringLiteral("SchickCDR"), QStringLiteral("Xrays"));
    EXPECT_EQ(conversation.OpenLink(), c.opened);
    std::vector<bool> pokes;
    for (size_t i = 0; i < c.pokes.size(); ++i) pokes.push_back(conversation.PokeData("NewExam", "x"));
    EXPECT_EQ(pokes, c.pokes);
    EXPECT_EQ(conversation.Connected(), c.connectedAfter);
    conversation.CloseLink();
    server.Join();
  }
  // Nothing listening and no program to start.
  TDdeClientConv alone;
  alone.SetLink(QStringLiteral("SchickCDR"), QStringLiteral("Xrays"));
  EXPECT_FALSE(alone.OpenLink());
  EXPECT_FALSE(alone.PokeData("NewExam", "x"));
}

TEST_F(DdeConversationTest, TheSocketFolderIsTheUsersAlone) {
  QString error;
  {
    TOwnedFd listener = Dde::Listen(QStringLiteral("A"), QStringLiteral("B"), error);
    ASSERT_TRUE(listener.Valid()) << error.toStdString();
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(runtime() + QStringLiteral("/arvale")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second server of the same service and topic is refused while the first listens.
    EXPECT_FALSE(Dde::Listen(QStringLiteral("a"), QStringLiteral("b"), error).Valid());
    EXPECT_TRUE(error.contains(QStringLiteral("already listens"))) << error.toStdString();
  }
  // The socket the first left behind is replaced.
  EXPECT_TRUE(Dde::Listen(QStringLiteral("A"), QStringLiteral("B"), error).Valid()) << error.toStdString();
  // A folder others can enter is refused.
  ASSERT_EQ(::chmod(QFile::encodeName(runtime() + QStringLiteral("/arvale")).constData(), 0755), 0);
  EXPECT_FALSE(Dde::Listen(QStringLiteral("C"), QStringLiteral("D"), error).Valid());
  EXPECT_TRUE(error.contains(QStringLiteral("refusing"))) << error.toStdString();
}

}  // namespace

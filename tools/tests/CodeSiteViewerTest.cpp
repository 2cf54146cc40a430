/*
 * Runs the viewer program as a child process and checks what it prints, which clients it drops and
 * when it refuses to start. The fixture puts a socket path inside a temporary folder into an
 * environment variable that the child inherits, so viewer, logging client and raw connections meet
 * at one path. Apart from the first line, which shows that the viewer is listening, its output is
 * read only after it has ended.
 */
#include "platform/CSIntf.h"
#include "platform/Socket.h"

#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Connects to the viewer and writes raw bytes, as a broken client would.
void sendRaw(const QString& socketPath, const QByteArray& bytes) {
  int error = 0;
  const TOwnedFd fd = Sockets::ConnectLocal(socketPath, error);
  ASSERT_TRUE(fd.Valid()) << Sockets::ErrorText(error).toStdString();
  ASSERT_TRUE(Sockets::SendAll(fd.Get(), bytes).Ok());
  char answer[4];
  const Sockets::TIoResult got = Sockets::ReceiveExactly(fd.Get(), answer, sizeof answer, Sockets::DeadlineIn(5000));
  EXPECT_EQ(got.Done, 0);  // dropped without an answer
  // Closing a socket with input still unread can reach the peer as a reset instead of an orderly
  // end, so both count as dropped.
  EXPECT_TRUE(got.Closed || got.Error == ECONNRESET);
}

class CodeSiteViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_old = qgetenv("ARVALE_CODESITE_SOCKET");
    // qgetenv gives an empty array for an unset variable as well as an empty one; this flag lets
    // TearDown restore either state.
    m_had = qEnvironmentVariableIsSet("ARVALE_CODESITE_SOCKET");
    qputenv("ARVALE_CODESITE_SOCKET", QFile::encodeName(socketPath()));
  }
  void TearDown() override {
    if (m_had) qputenv("ARVALE_CODESITE_SOCKET", m_old);
    else qunsetenv("ARVALE_CODESITE_SOCKET");
  }
  QString folder() const { return m_dir.filePath(QStringLiteral("viewer")); }
  QString socketPath() const { return folder() + QStringLiteral("/codesite.sock"); }

  QTemporaryDir m_dir;
  QByteArray m_old;
  bool m_had = false;
};

TEST_F(CodeSiteViewerTest, PrintsEveryPacketAndDropsABrokenClient) {
  QProcess viewer;
  viewer.start(QStringLiteral(ARVALE_CODESITE_VIEWER), {QStringLiteral("--exit-after-idle"), QStringLiteral("20")});
  ASSERT_TRUE(viewer.waitForStarted());
  // The folder check and the clients below need the viewer to be listening already.
  ASSERT_TRUE(viewer.waitForReadyRead(5000));
  EXPECT_TRUE(viewer.readLine().startsWith("listening on"));
  struct stat info{};
  ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  {
    TCodeSite site;
    site.LogText(QStringLiteral("hello"));
    site.LogStringList(QStringLiteral("Lines"), {QStringLiteral("one"), QStringLiteral("two")});
    // A client that sends a frame too short to hold a packet is dropped; others go on.
    sendRaw(socketPath(), testsupport::hex("10 00 00 00 00 00 00 00"));
    // An 8-byte header, then a packet of the bare overhead with no text: the frame length is
    // right, but the text length at index 24 claims 5 bytes.
    QByteArray lying(8 + csPacketOverhead, '\0');
    lying[0] = char(csPacketOverhead);
    lying[8 + 16] = 5;  // a text length the packet does not hold
    sendRaw(socketPath(), lying);
    site.LogWarning(QStringLiteral("after"));
    EXPECT_TRUE(site.Enabled());
  }  // disconnects
  viewer.terminate();
  ASSERT_TRUE(viewer.waitForFinished(5000));
  EXPECT_EQ(viewer.exitCode(), 0);
  const QString out = QString::fromLocal8Bit(viewer.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(viewer.readAllStandardError());
  for (const char* expected : {"[connect]", "[message]", " hello\n", "[list]", "TStringList: Lines\n    one\n    two\n",
                               "[warning]", " after\n", "[disconnect]"})
    EXPECT_TRUE(out.contains(QLatin1String(expected))) << expected << "\n" << out.toStdString();
  // The leading bytes 10 00 00 00 of the first broken frame are 16 in little-endian order.
  EXPECT_TRUE(err.contains(QStringLiteral("frame length 16"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("lengths disagree"))) << err.toStdString();
  EXPECT_FALSE(QFile::exists(socketPath()));
}

TEST_F(CodeSiteViewerTest, RefusesAFolderOthersCanEnter) {
  // The umask can narrow the mode given to mkdir, so chmod sets 0755 again.
  ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0755), 0);
  ::chmod(QFile::encodeName(folder()).constData(), 0755);
  QProcess viewer;
  viewer.start(QStringLiteral(ARVALE_CODESITE_VIEWER), {QStringLiteral("--socket"), socketPath()});
  ASSERT_TRUE(viewer.waitForFinished(5000));
  EXPECT_EQ(viewer.exitCode(), 1);
  EXPECT_TRUE(viewer.readAllStandardError().contains("refusing"));
  EXPECT_FALSE(QFile::exists(socketPath()));
}

}  // namespace

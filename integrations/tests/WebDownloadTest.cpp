// Downloads from the loopback servers: progress, the file replaced only when whole,
// failures that name the URL and leave the old file as it was, FTP, Abort from the
// main thread, and a download program killed part way.

#include "integrations/WebDownload.h"
#include "integrations/tests/FakeUpdateServer.h"
#include "platform/testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// Runs TWebDownloader against a scripted server whose routes can be slow, stalled, short, chunked
// or failing. The fixture keeps the server's files in "srv" and the downloads in "out", so a test
// can compare both the target's digest and the folder's listing. Most checks come down to one
// rule: the target changes only after a complete transfer, which goes through a temporary name
// ending in ".$$$". Aborting is tested from a second thread, and sudden death with a separate
// process.
constexpr qint64 FiveMB = 5 * 1024 * 1024;

class WebDownloadTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("srv"));
    QDir(home()).mkpath(QStringLiteral("out"));
    server.Start(path(QStringLiteral("srv")));
  }

  QString out(const QString& name) const { return path(QStringLiteral("out/") + name); }
  // Folders are listed too, so that the folder blocking a temporary name in the failure test
  // counts in the comparison.
  QStringList outFiles() const { return QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

  // A route serving a file of random bytes; answers its SHA-256.
  QByteArray serve(const QString& route, qint64 size, QJsonObject options = {}) {
    // Each route gets a body file of its own: "/big.bin" adds "_big.bin" to the server's "body"
    // name.
    const QString body = server.file("body") + QString(route).replace(u'/', u'_');
    const QByteArray sha = WriteRandomFile(body, size);
    options[QStringLiteral("body_file")] = body;
    // The script gathers the routes of the whole test and is handed over complete each time, so
    // routes added earlier keep working.
    script[route] = options;
    server.SetScript(script);
    return sha;
  }

  FakeUpdateServer server;
  QJsonObject script;
};

// Equal neighbours are accepted, as are lists with fewer than two entries; only a step backwards
// fails.
bool rising(const std::vector<int>& positions) {
  for (size_t i = 1; i < positions.size(); ++i)
    if (positions[i] < positions[i - 1]) return false;
  return true;
}

}  // namespace

TEST_F(WebDownloadTest, AWholeFileWithAndWithoutALengthReportsItsSizeAndRisingProgress) {
  const QByteArray sha = serve(QStringLiteral("/big.bin"), FiveMB);
  // The digest of the first route is used for this one as well: both bodies have the same size and
  // are expected to hold the same bytes.
  serve(QStringLiteral("/chunked.bin"), FiveMB, {{"chunked", true}});
  const struct {
    const char* route;
    // A chunked answer announces no length, so the maximum reported is 0 although the positions
    // still reach the full size.
    int maximum;
  } cases[] = {{"/big.bin", int(FiveMB)}, {"/chunked.bin", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const QString target = out(QStringLiteral("Prog.exe"));
    // 1000 bytes from another seed, so neither its size nor its digest can pass for the new file.
    WriteRandomFile(target, 1000, 99);  // an older file that the download replaces
    auto feedback = std::make_shared<RecordingFeedback>();
    TWebDownloader(feedback).DownloadToFile(server.Https(QString::fromLatin1(c.route)), target);
    EXPECT_EQ(FileSha256(target), sha);
    EXPECT_EQ(feedback->Numbers(QStringLiteral("max")), std::vector<int>{c.maximum});
    const auto positions = feedback->Numbers(QStringLiteral("position"));
    // At least the opening 0 and the final size; front() and back() below need a list that is not
    // empty.
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), int(FiveMB));
    EXPECT_TRUE(rising(positions));
    // About ten reports a second at most: far fewer than the pieces that came.
    EXPECT_LT(positions.size(), 80u);
    // Nothing but the target remains, so the temporary file is gone.
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("Prog.exe")});
  }
}

TEST_F(WebDownloadTest, AFailedDownloadNamesTheURLAndLeavesTheOldFileAsItWas) {
  serve(QStringLiteral("/short.bin"), 200000, {{"short", 1000}});
  // Points at the short route on purpose: a redirect that was followed would fail with the missing
  // bytes in its message and not with 302.
  script[QStringLiteral("/moved")] = QJsonObject{{"status", 302}, {"location", "/short.bin"}, {"body", "moved"}};
  script[QStringLiteral("/error")] = QJsonObject{{"status", 500}, {"body", "server error"}};
  server.SetScript(script);
  QDir(home()).mkpath(QStringLiteral("out/Blocked.exe.$$$"));  // the temporary name cannot be a file
  const struct {
    const char* name;
    QString url;
    const char* target;
    // Set anew for each row, since the server would otherwise keep the setting of the row before.
    bool trusted;
    const char* part;
  } cases[] = {
      {"404", server.Https(QStringLiteral("/missing")), "Prog.exe", true, "404"},
      {"500", server.Https(QStringLiteral("/error")), "Prog.exe", true, "500"},
      {"302 not followed", server.Https(QStringLiteral("/moved")), "Prog.exe", true, "302"},
      {"short body", server.Https(QStringLiteral("/short.bin")), "Prog.exe", true, "1000 bytes remaining"},
      {"untrusted certificate", server.Https(QStringLiteral("/short.bin")), "Prog.exe", false, "certificate"},
      {"unwritable temporary", server.Https(QStringLiteral("/short.bin")), "Blocked.exe", true, "Could not write file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetTrusted(c.trusted);
    const QString target = out(QString::fromLatin1(c.target));
    const QByteArray old = WriteRandomFile(target, 4000, 5);
    // Taken after the old file is written, so any difference afterwards comes from the download;
    // the blocking folder is in both lists.
    const QStringList before = outFiles();
    // No feedback object is passed, so these failures also run through the downloader without one.
    const QString message = testsupport::messageOf([&] { TWebDownloader(nullptr).DownloadToFile(c.url, target); });
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.part))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(" while attempting to download %1 to file %2").arg(c.url, target)))
        << message.toStdString();
    EXPECT_EQ(FileSha256(target), old);
    EXPECT_EQ(outFiles(), before);
  }
}

TEST_F(WebDownloadTest, FtpWithItsSizeInAnyLetterCaseAndAnAddressWithoutAPath) {
  // FTP files lie directly in the server's FTP folder and need no entry in the script.
  const QByteArray sha = WriteRandomFile(server.FtpFolder() + QStringLiteral("/setup.bin"), 300000);
  for (const char* scheme : {"FTP://", "ftp://", "Ftp://"}) {
    SCOPED_TRACE(scheme);
    auto feedback = std::make_shared<RecordingFeedback>();
    const QString target = out(QStringLiteral("setup.bin"));
    TWebDownloader(feedback).DownloadToFile(server.Ftp(QStringLiteral("setup.bin"), QString::fromLatin1(scheme)), target);
    EXPECT_EQ(FileSha256(target), sha);
    EXPECT_EQ(feedback->Numbers(QStringLiteral("max")), std::vector<int>{300000});
    EXPECT_EQ(feedback->Numbers(QStringLiteral("position")).back(), 300000);
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("setup.bin")});
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  // The scheme is recognised in capitals and the missing path is refused with its own message. A
  // download to a stream has no file to name, so the text ends with the URL.
  EXPECT_EQ(testsupport::messageOf([&] { TWebDownloader(nullptr).DownloadToStream(QStringLiteral("FTP://127.0.0.1"), buffer); }),
            QStringLiteral("EWebDownloadError: \"127.0.0.1\" in not a valid FTP address while attempting to download "
                           "FTP://127.0.0.1"));
  EXPECT_TRUE(testsupport::messageOf([&] {
                TWebDownloader(nullptr).DownloadToStream(server.Ftp(QStringLiteral("absent.bin")), buffer);
              }).contains(QStringLiteral("while attempting to download")));
}

TEST_F(WebDownloadTest, AbortFromTheMainThreadEndsASlowOrStalledTransferAndRefusesTheNext) {
  serve(QStringLiteral("/slow.bin"), FiveMB, {{"rate", 200000}});
  serve(QStringLiteral("/stall.bin"), 400000, {{"stall", 600}});
  for (const char* route : {"/slow.bin", "/stall.bin"}) {
    SCOPED_TRACE(route);
    const QString target = out(QStringLiteral("Prog.exe"));
    const QByteArray old = WriteRandomFile(target, 4000, 5);
    auto feedback = std::make_shared<RecordingFeedback>();
    // Written on one thread and polled on another, hence atomic; message is plain because it is
    // read only after join().
    std::atomic<bool> receiving{false}, ended{false};
    // A position above 0 means that part of the body has arrived, so Abort falls within the
    // transfer and not before it.
    feedback->onProgress = [&](int position) {
      if (position > 0) receiving = true;
    };
    // One downloader serves both downloads of a pass, because the second must still find the
    // cancellation of the first.
    TWebDownloader downloader(feedback);
    QString message;
    std::thread worker([&] {
      message = testsupport::messageOf(
          [&] { downloader.DownloadToFile(server.Https(QString::fromLatin1(route)), target); });
      // Set after a failure as well, so a transfer that dies before its first byte cannot leave
      // the main thread waiting.
      ended = true;
    });
    while (!receiving && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader.Abort();
    worker.join();  // the stalled transfer too: the progress callback sees the flag
    EXPECT_TRUE(message.startsWith(QStringLiteral("EWebDownloadError: Download cancelled while attempting"))) << message.toStdString();
    EXPECT_EQ(FileSha256(target), old);
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("Prog.exe")});
    // An Abort between downloads holds for the next one: nothing more is fetched.
    server.ClearRequests();
    EXPECT_TRUE(testsupport::messageOf([&] { downloader.DownloadToFile(server.Https(QStringLiteral("/slow.bin")), target); })
                    .contains(QStringLiteral("Download cancelled")));
    // The refusal comes before any connection; the server saw no request.
    EXPECT_EQ(server.Requests(), QStringList());
  }
}

// A killed process cannot tidy up, so its temporary file stays behind. The second run has to cope
// with that leftover and still put the whole file in place.
TEST_F(WebDownloadTest, ADownloadKilledPartWayLeavesTheOldFileAndTheNextOneReplacesItsTemporary) {
  const QByteArray sha = serve(QStringLiteral("/slow.bin"), FiveMB, {{"rate", 500000}});
  const QString target = out(QStringLiteral("Prog.exe"));
  const QByteArray old = WriteRandomFile(target, 4000, 5);
  QProcess tool;
  // A process of its own, because SIGKILL would otherwise end the test program too.
  tool.start(QStringLiteral(ARVALE_DOWNLOAD_TOOL), {QStringLiteral("--progress"), server.Https(QStringLiteral("/slow.bin")), target});
  ASSERT_TRUE(tool.waitForStarted(60000));
  // Wait until a good part came, then kill it.
  for (;;) {
    ASSERT_TRUE(tool.waitForReadyRead(120000)) << tool.readAllStandardError().toStdString();
    QByteArray lines = tool.readAllStandardOutput();
    // Each progress line starts with the position; the last one received decides. Past 200000 of
    // 5242880 bytes the file is well begun and far from complete.
    if (lines.trimmed().split('\n').constLast().split(' ').constFirst().toLongLong() > 200000) break;
  }
  ::kill(static_cast<pid_t>(tool.processId()), SIGKILL);
  // The files are looked at only once the process has gone.
  tool.waitForFinished(60000);
  EXPECT_EQ(FileSha256(target), old);
  for (const QString& name : outFiles())
    EXPECT_TRUE(name == QLatin1String("Prog.exe") || name == QLatin1String("Prog.exe.$$$")) << name.toStdString();
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".$$$")));

  // The same body without the slow rate: the digest from the start still holds and the second run
  // ends soon.
  script[QStringLiteral("/slow.bin")] = QJsonObject{{"body_file", script[QStringLiteral("/slow.bin")].toObject()[QStringLiteral("body_file")]}};
  server.SetScript(script);
  QProcess again;
  again.start(QStringLiteral(ARVALE_DOWNLOAD_TOOL), {server.Https(QStringLiteral("/slow.bin")), target});
  ASSERT_TRUE(again.waitForFinished(300000));
  EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
  EXPECT_EQ(FileSha256(target), sha);
  EXPECT_EQ(outFiles(), QStringList{QStringLiteral("Prog.exe")});
}

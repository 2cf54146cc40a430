// Draws the update check window after a check that found the program up to date
// (details open) and after one that could not reach the service, and saves the
// pictures as PNG files for people to look at. The up-to-date list comes from a small
// HTTP answerer on loopback in this program.
//   integrations_update_screenshots <folder>

#include "integrations/CheckVersionFrm.h"
#include "platform/Socket.h"
#include "platform/Synchronize.h"
#include "platform/VersionInfo.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Answers every request on a loopback port with the list, until stopped.
class ListAnswerer {
public:
  explicit ListAnswerer(QByteArray list) : m_list(std::move(list)) {
    int error = 0;
    m_listener = Sockets::ListenLoopback(0, error);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~ListAnswerer() {
    m_stop = true;
    int error = 0;
    Sockets::ConnectLoopback(m_port, error);  // wakes the accept
    m_thread.join();
  }
  QString URL() const { return QStringLiteral("http://127.0.0.1:%1/files/arvaleupdate.cgi").arg(m_port); }

private:
  void serve() {
    while (!m_stop) {
      TOwnedFd client = Sockets::Accept(m_listener.Get());
      if (m_stop || !client.Valid()) break;
      QByteArray request;
      char buffer[4096];
      while (!request.contains("\r\n\r\n")) {
        const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, got);
      }
      Sockets::SendAll(client.Get(), QByteArrayLiteral("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ") +
                                          QByteArray::number(m_list.size()) + "\r\n\r\n" + m_list);
    }
  }

  QByteArray m_list;
  TOwnedFd m_listener;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

bool drawAfterCheck(const QString& url, const QString& path, bool details) {
  TCheckVersionForm form(url);
  form.show();
  WaitServingCalls([&] { return !form.Running(); });
  if (details) {
    form.SetLevelFilter(TInternetForm::FilterInformation);
    form.SetDetailsShown(true);
  }
  return SaveWindowPicture(form, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir base;  // the window's log file goes below it, not beside the program
  qputenv("ARVALE_HOME", base.path().toLocal8Bit());
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  bool ok = true;
  {
    const QString version = TVersionInfo().GetStandardValue(2);
    ListAnswerer answerer(QStringLiteral("[Updates]\r\nArvale=\r\n[Arvale]\r\nLocalFile=%ArvaleExe%\r\nVersion=%1\r\n")
                              .arg(version)
                              .toUtf8());
    ok = drawAfterCheck(answerer.URL(), folder.filePath(QStringLiteral("update-check-up-to-date.png")), true) && ok;
  }
  {
    // A port nobody listens on: the service cannot be reached.
    int error = 0;
    int port = 0;
    {
      TOwnedFd probe = Sockets::ListenLoopback(0, error);
      sockaddr_in address{};
      socklen_t length = sizeof address;
      ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
    }
    ok = drawAfterCheck(QStringLiteral("https://127.0.0.1:%1/files/arvaleupdate.cgi").arg(port),
                        folder.filePath(QStringLiteral("update-check-failed.png")), false) && ok;
  }
  return ok ? 0 : 1;
}

/*
 * Compares the server's version with this program's own and, when they differ, replaces the
 * running client by way of an update program. The download uses a socket of its own beside the
 * transport: one request byte goes out, a header of fixed size announces the length, and that many
 * bytes are written to disk. Failures leave as exceptions through CheckServerVersion to the code
 * that logs on. UpdateStarted is set as the last step, so a failed update leaves it unchanged.
 */
#include "dataserver/ClientUpdate.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "platform/VersionInfo.h"
#include "platform/CSIntf.h"
#include "wire/WireProtocol.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>

std::atomic<bool> UpdateStarted{false};

namespace ClientUpdate {

namespace {
// Both settings are read during a download, so set them before it begins.
std::atomic<int> g_timeout{DefaultDownloadTimeout};
std::atomic<Env*> g_env{nullptr};
}

void SetFileEnv(Env* env) { g_env = env; }

void SetDownloadTimeout(int milliseconds) { g_timeout = milliseconds > 0 ? milliseconds : DefaultDownloadTimeout; }

}  // namespace ClientUpdate

// Any difference counts, not just a newer server: a client at 2.1 facing a server at 2.0 downloads
// too.
void CheckServerVersion(IProxyTransport& transport, const QString& serverVersion) {
  const QString own = TVersionInfo().GetStandardValue(2);
  CodeSite().LogText(Format(u"Running version is %s, server has version %s", {own, serverVersion}));
  if (!serverVersion.isEmpty() && serverVersion.compare(own, Qt::CaseInsensitive) != 0)
    DownloadUpdate(transport, serverVersion);
}

namespace {

// Closes the download socket on every way out.
struct SocketHolder {
  // Starts out invalid because the destructor also runs when ConnectSocket throws before a socket
  // is assigned.
  TSocket socket = INVALID_SOCKET;
  ~SocketHolder() { CloseSocket(socket); }
};

[[noreturn]] void updateError(const QString& reason) {
  throw EArvaleError(QStringLiteral("New version update error: ") + reason);
}

}  // namespace

// Rejects a bad size before a file is created. The upper limit, 536870912 bytes, also fits an int,
// which the casts for the progress window rely on; a size of exactly the limit is accepted.
uint32_t ClientUpdate::UpdateSize(QByteArrayView header) {
  const uint32_t size = Wire::DecodeUpdateHeader(header);
  if (size == 0) updateError(QStringLiteral("the server sent an empty update program"));
  if (size > MaxUpdateSize)
    updateError(Format(u"the update program of %d bytes is larger than %d bytes",
                       {static_cast<long long>(size), static_cast<long long>(MaxUpdateSize)}));
  return size;
}

void DownloadUpdate(IProxyTransport& transport, const QString& serverVersion) {
  // Tested before connecting, so a client that was just updated and still differs downloads
  // nothing.
  const QStringList arguments = Application::Arguments();
  if (!arguments.isEmpty() && arguments.first().compare(QStringLiteral("Updated"), Qt::CaseInsensitive) == 0)
    updateError(QStringLiteral("looping"));

  std::unique_ptr<IProgressWindow> progress = UserInteraction::current()->CreateProgressWindow(
      Format(u"Loading update to Arvale version %s from Server", {serverVersion}));

  // The transport itself does not carry the update; it has to supply the server's name, address
  // and base port for the second connection.
  auto* address = dynamic_cast<IServerAddress*>(&transport);
  if (!address) throw EWinsockError(QStringLiteral("Transport does not support IServerAddress interface"));

  SocketHolder download;
  download.socket = ConnectSocket(address->GetServerName(), address->GetServerAddress(), QString(),
                                  ClientUpdate::g_timeout, address->GetPortBase() + Wire::UpdatePortOffset);
  const char request = Wire::UpdateRequestByte;
  SendAll(download.socket, &request, 1);
  QByteArray header(Wire::UpdateHeaderSize, '\0');
  ReceiveAll(download.socket, header.data(), header.size());
  const uint32_t size = ClientUpdate::UpdateSize(header);
  progress->SetMin(0);
  progress->SetMax(static_cast<int>(size));

  // Written under a temporary name, synced and renamed once whole, the folder synced
  // after: a broken transfer or a failed write leaves nothing behind, and a power cut
  // leaves the old program or the new one.
  const QString fileName = AppPaths::inBase(QString::fromLatin1(ClientUpdate::UpdateFileName));
  // File errors get the common update prefix here; an exception of another type, such as a broken
  // transfer, leaves this block as it is.
  try {
    AtomicFile::writeWith(
        fileName,
        [&](const AtomicFile::Append& append) {
          QByteArray piece;
          for (uint32_t received = 0; received < size;) {
            // Asking for no more than what remains keeps the last read from waiting for bytes that
            // will not come: 10000 bytes arrive as 4096, 4096 and 1808.
            const uint32_t count = std::min<uint32_t>(4096, size - received);
            piece.resize(count);
            ReceiveAll(download.socket, piece.data(), count);
            append(piece.constData(), count);
            received += count;
            progress->SetPosition(static_cast<int>(received));
          }
        },
        ClientUpdate::g_env.load());
  } catch (const EFileError& e) {
    updateError(e.message());
  }
  CloseSocket(download.socket);
  // The execute bits are added to the permissions the file already has. If that fails the file is
  // removed, so no program that cannot run stays behind.
  if (!QFile::setPermissions(fileName, QFile::permissions(fileName) | QFileDevice::ExeOwner | QFileDevice::ExeUser)) {
    QFile::remove(fileName);
    updateError(Format(u"cannot make %s executable", {fileName}));
  }

  // Started detached because the update program has to outlive this process, which is about to
  // end.
  if (!QProcess::startDetached(fileName, {fileName}, QFileInfo(fileName).absolutePath())) {
    QFile::remove(fileName);
    updateError(Format(u"the update program %s could not be started", {fileName}));
  }
  CodeSite().LogText(Format(u"Update program %s started", {fileName}));
  Application::Terminate();
  UpdateStarted = true;
}

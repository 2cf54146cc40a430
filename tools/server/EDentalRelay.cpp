#include "tools/server/EDentalRelay.h"

#include "dataserver/TarvisWire.h"
#include "model/JsonUtils.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// The port of an "address:port" text of /proc/net/tcp (hexadecimal) or of a peer name.
uint16_t portOf(const QString& text, int base) { return uint16_t(text.section(u':', -1).toUInt(nullptr, base)); }

}  // namespace

TEDentalRelay::TEDentalRelay(QString program, uint16_t requestPort, TDeliver deliver,
                             std::function<void(const QString&)> log, int silenceMs)
    : m_program(std::move(program)),
      m_requestPort(requestPort),
      m_deliver(std::move(deliver)),
      m_log(std::move(log)),
      m_silenceMs(silenceMs) {}

TEDentalRelay::~TEDentalRelay() {
  std::lock_guard lock(m_lock);
  m_adapters.clear();
}

qint64 TEDentalRelay::ClientProcess(const QString& peer, uint16_t serverPort) {
  const uint16_t clientPort = portOf(peer, 10);
  // The client's end of the connection: from its port to the server's.
  QByteArray inode;
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return 0;
  table.readLine();  // the heading
  while (!table.atEnd()) {
    const QStringList fields = QString::fromLatin1(table.readLine()).simplified().split(u' ');
    if (fields.size() < 10) continue;
    if (portOf(fields[1], 16) == clientPort && portOf(fields[2], 16) == serverPort) {
      inode = fields[9].toLatin1();
      break;
    }
  }
  if (inode.isEmpty() || inode == "0") return 0;
  const QByteArray target = "socket:[" + inode + "]";
  const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& process : processes) {
    bool number = false;
    const qint64 pid = process.toLongLong(&number);
    if (!number) continue;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(process);
    for (const QString& fd : QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
      char link[64];
      const ssize_t n = ::readlink(QFile::encodeName(fdFolder + u'/' + fd).constData(), link, sizeof link);
      if (n > 0 && QByteArray(link, n) == target) return pid;
    }
  }
  return 0;
}

void TEDentalRelay::Request(const QString& peer, const TJsonValue& data) {
  const qint64 client = ClientProcess(peer, m_requestPort);
  if (client == 0) throw EArvaleError(Format(u"The client process of %s cannot be found", {peer}));
  std::lock_guard lock(m_lock);
  std::unique_ptr<CoEDentalInterop>& adapter = m_adapters[client];
  if (!adapter) {
    auto made = std::make_unique<CoEDentalInterop>(m_program, QStringList{}, m_silenceMs);
    made->Initialize(QStringLiteral("{}"), [this, client](const QString& text) {
      TJsonValue answer = TJsonValue::parse(text.toStdString(), nullptr, false);
      if (answer.is_discarded()) {
        if (m_log) m_log(Format(u"eDental answer for client process %d is not JSON: %s", {client, text}));
        return;
      }
      m_deliver(client, Wire::JsonChannelRequestText(QStringLiteral("eDental"), answer));
    });
    adapter = std::move(made);
  }
  const std::optional<QString> refusal = adapter->Send(TJsonUtils::JsonToText(data));
  if (refusal) throw EArvaleError(*refusal);
}

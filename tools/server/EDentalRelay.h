#pragma once
// arvale-server's eDental channel with an adapter program (--edental): each client
// process gets an eDental interop adapter of its own (CoEDentalInterop running the
// program), started at its first request; every answer that adapter gives goes back
// to that client alone as an "eDental" channel notification.

#include "store/JsonSerialization.h"
#include "platform/eDentalInteropProcess.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TEDentalRelay {
public:
  // Called on an adapter's thread with the client's process and the notification's
  // JSON channel text ({"channel":"eDental","data":answer}).
  using TDeliver = std::function<void(qint64 client, const QString& text)>;
  // Answers that are not JSON are not sent; `log` says so.
  TEDentalRelay(QString program, uint16_t requestPort, TDeliver deliver, std::function<void(const QString&)> log,
                int silenceMs = JsonInterop::DefaultSilenceMs);
  ~TEDentalRelay();

  // One request of the client whose request connection comes from `peer`
  // ("address:port") to the adapter of its process. EArvaleError with the adapter's
  // reason when it refuses the request; EComError when the call fails.
  void Request(const QString& peer, const TJsonValue& data);

  // The process on this computer that holds the loopback TCP connection from `peer`
  // to the server's `serverPort` (/proc); 0 when none is found.
  static qint64 ClientProcess(const QString& peer, uint16_t serverPort);

private:
  QString m_program;
  uint16_t m_requestPort;
  TDeliver m_deliver;
  std::function<void(const QString&)> m_log;
  int m_silenceMs;
  std::mutex m_lock;
  std::map<qint64, std::unique_ptr<CoEDentalInterop>> m_adapters;
};

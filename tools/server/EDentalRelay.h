#pragma once
// arvale-server's eDental channel with an adapter program (--edental): one eDental
// interop adapter for the served practice (CoEDentalInterop running the program),
// started at the first request with the practice data document read from the served
// data. Every client's "eDental" channel request goes to it. Of its answers, the ones
// the client program handles go back to the client that asked, as an "eDental"
// channel notification: "patientSearch" and the search's "Acknowledge" (found by the
// search's reference and transaction identifier), "log" (to the client of the latest
// request) and "feeUpdate" (to the client that last started the fee-scale checking).
// Every other answer ("claimSent", "claim", the claims' and schedules' "Acknowledge",
// "schedule", "error") the server applies to its own data with the full program's
// handlers: Apply, on the thread that carries out changes. While a relay lives, the
// process prices courses as the programs do: the legacy NHS rules engine and the NHS
// fee calculator are installed as the programs install them at start-up.

#include "claims/eDentalResponses.h"
#include "platform/eDentalInteropProcess.h"
#include "store/JsonSerialization.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TEDentalRelay {
public:
  // Called on an adapter's thread with the client's process and the notification's
  // JSON channel text ({"channel":"eDental","data":answer}).
  using TDeliver = std::function<void(qint64 client, const QString& text)>;
  // Called on an adapter's thread with an answer the server applies: it is to be
  // handed to Apply on the thread that carries out changes.
  using TQueueAnswer = std::function<void(const QString& type, const TJsonValue& params)>;
  // Answers that are not JSON objects with a "response" and "params", and answers for
  // a client that cannot be told, are dropped; `log` says so.
  TEDentalRelay(QString program, uint16_t requestPort, TDeliver deliver, TQueueAnswer queue,
                std::function<void(const QString&)> log, int silenceMs = JsonInterop::DefaultSilenceMs);
  ~TEDentalRelay();
  TEDentalRelay(const TEDentalRelay&) = delete;
  TEDentalRelay& operator=(const TEDentalRelay&) = delete;

  // One request of the client whose request connection comes from `peer`
  // ("address:port") to the adapter, which is started first when it is not running
  // (with the practice data read from the data server, each read under its lock).
  // Called without the data server's lock, so that the clients' reads go on while
  // the adapter takes its time. EArvaleError with the adapter's reason when it refuses
  // the request; EComError when the call fails.
  void Request(const QString& peer, const TJsonValue& data);

  // Applies an answer to the served data with the full program's handler of its type
  // (under the data server's lock); a failure is logged, never raised.
  void Apply(const QString& type, const TJsonValue& params);

  // The process on this computer that holds the loopback TCP connection from `peer`
  // to the server's `serverPort` (/proc); 0 when none is found.
  static qint64 ClientProcess(const QString& peer, uint16_t serverPort);

private:
  // A patient search waiting for its answer: who asked, under which references.
  struct TSearch {
    qint64 Client = 0;
    QString Reference;      // "searchReference", answered as "requestReference"
    QString TransactionId;  // its header's, answered in an "Acknowledge"
  };
  static constexpr size_t MaxSearches = 256;

  void answered(const QString& text);
  void startAdapter();
  // The client a search's answer goes to (0: none); the search is forgotten.
  qint64 takeSearchClient(const QString& reference, const QString& transactionId);
  void logLine(const QString& text) const;

  QString m_program;
  uint16_t m_requestPort;
  TDeliver m_deliver;
  TQueueAnswer m_queue;
  std::function<void(const QString&)> m_log;
  int m_silenceMs;
  TeDentalResponseHandlerFactory m_handlers;
  bool m_installedRules = false;
  bool m_installedCalculator = false;

  std::mutex m_lock;  // guards what follows (taken on the adapter's threads too)
  std::unique_ptr<CoEDentalInterop> m_adapter;
  qint64 m_lastClient = 0;
  qint64 m_feeClient = 0;
  std::deque<TSearch> m_searches;
};

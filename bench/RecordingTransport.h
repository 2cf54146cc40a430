#pragma once
// The client's transport passed through, with each exchange kept while recording (the
// request as sent and the size of its reply), for a ping-pong peer to play back; or,
// lighter, only the sizes of each round trip, for a sized ping-pong (PingPong.h).

#include "bench/PingPong.h"
#include "dataserver/WinsockTransport.h"
#include "wire/WireProtocol.h"
#include "platform/Coding.h"

#include <memory>
#include <utility>
#include <vector>

namespace bench {

class RecordingTransport final : public virtual IProxyTransport, public virtual IServerAddress {
public:
  explicit RecordingTransport(std::shared_ptr<TWinsockProxyTransport> inner) : m_inner(std::move(inner)) {}

  bool GetConnected() override { return m_inner->GetConnected(); }
  void SetConnected(bool connected) override { m_inner->SetConnected(connected); }
  QString GetHostName() override { return m_inner->GetHostName(); }
  QString GetPeerAddress() override { return m_inner->GetPeerAddress(); }
  TNotificationEvent GetOnNotification() const override { return m_inner->GetOnNotification(); }
  void SetOnNotification(TNotificationEvent handler) override { m_inner->SetOnNotification(std::move(handler)); }
  TNotificationsLostEvent GetOnNotificationsLost() const override { return m_inner->GetOnNotificationsLost(); }
  void SetOnNotificationsLost(TNotificationsLostEvent handler) override {
    m_inner->SetOnNotificationsLost(std::move(handler));
  }
  std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray& block) override {
    auto reply = m_inner->ExchangeBlock(block);
    // What went out: the block up to its header's length.
    if (m_recording)
      m_exchanges.push_back({block.left(Coding::DecodeFixed<uint32_t>(block.constData() + Wire::LengthAt)), reply->GetBlock().size()});
    if (m_tripping) m_trips.push_back({Coding::DecodeFixed<uint32_t>(block.constData() + Wire::LengthAt), reply->GetBlock().size()});
    return reply;
  }
  QString GetServerAddress() const override { return m_inner->GetServerAddress(); }
  void SetServerAddress(const QString& address) override { m_inner->SetServerAddress(address); }
  QString GetServerName() const override { return m_inner->GetServerName(); }
  void SetServerName(const QString& name) override { m_inner->SetServerName(name); }
  uint16_t GetPortBase() const override { return m_inner->GetPortBase(); }

  // Records the exchanges from now until stop(), which answers them.
  void start() {
    m_exchanges.clear();
    m_recording = true;
  }
  std::vector<Exchange> stop() {
    m_recording = false;
    return std::move(m_exchanges);
  }

  // Keeps the sizes of the round trips from now until stopTrips(), which answers them
  // (request, reply) until the next startTrips().
  void startTrips() {
    m_trips.clear();
    m_tripping = true;
  }
  const std::vector<std::pair<qsizetype, qsizetype>>& stopTrips() {
    m_tripping = false;
    return m_trips;
  }

private:
  std::shared_ptr<TWinsockProxyTransport> m_inner;
  bool m_recording = false;
  bool m_tripping = false;
  std::vector<std::pair<qsizetype, qsizetype>> m_trips;
  std::vector<Exchange> m_exchanges;
};

}  // namespace bench

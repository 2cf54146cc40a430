/*
 * Picks a way of getting online and drives it for a caller that sees progress as status text.
 * Registered connection classes wait in the factory's list; a connector asks the factory for a
 * connection on its first Connect, keeps it, and drops it on Disconnect. The list, its sorted flag
 * and the adapter share one mutex.
 */
#include "integrations/InternetConnectionFact.h"

#include "integrations/IE4Connection.h"

#include <algorithm>

QString ConnectResultText(TConnectResult result) {
  switch (result) {
    case crFailed: return QStringLiteral("Connection failed");
    case crCancelled: return QStringLiteral("Connection cancelled");
    case crUnknown: return QStringLiteral("Unknown connection state");
    case crConnected: return QStringLiteral("Connected");
  }
  // Reached only by a value outside the enum, which gives a null string.
  return QString();
}

std::shared_ptr<IWinInetAdapter> TInternetConnectionFactory::GetAdapter() {
  std::lock_guard lock(m_lock);
  if (!m_adapter) m_adapter = std::make_shared<TWinInetAdapter>();
  return m_adapter;
}

void TInternetConnectionFactory::RegisterConnectionClass(const TConnectionClass& connectionClass) {
  std::lock_guard lock(m_lock);
  for (const TConnectionClass& listed : m_classes)
    if (listed.name == connectionClass.name) return;
  m_classes.push_back(connectionClass);
  // Sorting waits for the next CreateConnection, so several registrations cost one sort.
  m_sorted = false;
}

std::shared_ptr<IInternetConnection> TInternetConnectionFactory::CreateConnection(
    const std::shared_ptr<IFeedbackStatus>& feedback) {
  std::vector<TConnectionClass> classes;
  {
    std::lock_guard lock(m_lock);
    if (!m_sorted) {
      std::stable_sort(m_classes.begin(), m_classes.end(),
                       [](const TConnectionClass& a, const TConnectionClass& b) { return a.priority < b.priority; });
      m_sorted = true;
    }
    // Copied so that the lock is free during AttemptCreate: it receives this factory as provider,
    // and GetAdapter takes the same non-recursive mutex.
    classes = m_classes;
  }
  // Walked backwards, so among equal priorities the later registered goes first: A(1), B(5), C(5)
  // are tried as C, B, A.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it)
    if (auto connection = TBaseConnection::AttemptCreate(*it, feedback, *this)) return connection;
  return std::make_shared<TNullConnection>(feedback);
}

std::shared_ptr<IInternetConnectionFactory> GetInternetConnectionFactory() {
  static const std::shared_ptr<TInternetConnectionFactory> factory = [] {
    auto made = std::make_shared<TInternetConnectionFactory>();
    RegisterIE4InternetConnection(*made);
    return made;
  }();
  return factory;
}

TInternetConnector::TInternetConnector(const std::shared_ptr<IFeedbackStatus>& feedback,
                                       std::shared_ptr<IInternetConnectionFactory> factory)
    : TFeedbackStatus(feedback), m_factory(std::move(factory)) {}

void TInternetConnector::status(const QString& text) {
  if (m_status) m_status->SetStatus(text);
}

bool TInternetConnector::Connect() {
  // A failed connection is kept too; repeated calls reuse it until Disconnect.
  if (!m_connection) {
    if (!m_factory) m_factory = GetInternetConnectionFactory();
    m_connection = m_factory->CreateConnection(m_status);
  }
  status(QStringLiteral("Connecting to the Internet"));
  const TConnectResult result = m_connection->Connect();
  status(ConnectResultText(result));
  return result == crUnknown || result == crConnected;
}

void TInternetConnector::Disconnect() {
  status(QStringLiteral("Disconnecting from the Internet"));
  if (m_connection) {
    m_connection->Disconnect();
    m_connection.reset();
  }
  status(QStringLiteral("Disconnected"));
}

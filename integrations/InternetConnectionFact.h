#pragma once
// The connection factory, the WinInet holder, the null connection and the connector.

#include "integrations/BaseConnection.h"

#include <mutex>
#include <vector>

// Holds the WinInet module. This platform has none: GetModule answers nullptr, so the
// dial-up connection class gives no connection and the null connection answers.
class TWinInetAdapter : public IWinInetAdapter {
public:
  std::shared_ptr<IModuleHandle> GetModule() override { return m_module; }

private:
  std::shared_ptr<IModuleHandle> m_module;
};

// Answers crUnknown: the caller goes ahead as if online.
class TNullConnection : public TFeedbackStatus, public IInternetConnection {
public:
  using TFeedbackStatus::TFeedbackStatus;
  TConnectResult Connect() override { return crUnknown; }
  void Disconnect() override {}
};

class TInternetConnectionFactory : public IWinInetAdapterProvider,
                                   public IConnectionClassRegistry,
                                   public IInternetConnectionFactory {
public:
  std::shared_ptr<IWinInetAdapter> GetAdapter() override;
  void RegisterConnectionClass(const TConnectionClass& connectionClass) override;
  // Sorts the classes by priority (stable, ascending) when a class joined since the
  // last call, then asks them from the highest priority down; the first connection
  // wins, else the null connection.
  std::shared_ptr<IInternetConnection> CreateConnection(const std::shared_ptr<IFeedbackStatus>& feedback) override;

private:
  std::mutex m_lock;
  std::vector<TConnectionClass> m_classes;
  bool m_sorted = true;
  std::shared_ptr<IWinInetAdapter> m_adapter;
};

class TInternetConnector : public TFeedbackStatus, public IInternetConnector {
public:
  // `factory` empty: the process's (GetInternetConnectionFactory).
  explicit TInternetConnector(const std::shared_ptr<IFeedbackStatus>& feedback,
                              std::shared_ptr<IInternetConnectionFactory> factory = {});

  // "Connecting to the Internet", then the result's text; true for crUnknown and
  // crConnected.
  bool Connect() override;
  // "Disconnecting from the Internet", the connection's Disconnect, "Disconnected".
  void Disconnect() override;

private:
  void status(const QString& text);

  std::shared_ptr<IInternetConnectionFactory> m_factory;
  std::shared_ptr<IInternetConnection> m_connection;
};

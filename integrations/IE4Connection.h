#pragma once
// The dial-up connection through WinInet's four entry points, found by name in the
// module the adapter holds.

#include "integrations/BaseConnection.h"

#include <cstdint>

class TIE4InternetConnection : public TBaseConnection, public IInternetConnection {
public:
  // WinInet's entry points as this class calls them.
  using TInternetAttemptConnect = uint32_t (*)(uint32_t reserved);
  using TInternetGetConnectedState = int (*)(uint32_t* flags, uint32_t reserved);
  using TInternetAutodial = int (*)(uint32_t flags, void* parentWindow);
  using TInternetAutodialHangup = int (*)(uint32_t reserved);

  static constexpr uint32_t ConnectionModem = 1, ConnectionLan = 2;
  static constexpr uint32_t AutodialForceOnline = 1;
  static constexpr int Priority = 100;

  static TConnectionClass Class();
  // A connection when the adapter's module has all four entry points, else nullptr.
  static std::shared_ptr<IInternetConnection> AttemptCreate(const std::shared_ptr<IFeedbackStatus>& feedback,
                                                            IWinInetAdapterProvider& provider);

  TIE4InternetConnection(const std::shared_ptr<IFeedbackStatus>& feedback, std::shared_ptr<IWinInetAdapter> adapter,
                         TInternetAttemptConnect attemptConnect, TInternetGetConnectedState getConnectedState,
                         TInternetAutodial autodial, TInternetAutodialHangup autodialHangup);

  // Online: crConnected. Offline: dials when the computer is not on a local network,
  // crConnected when that succeeded, else crFailed.
  TConnectResult Connect() override;
  // Hangs up only a connection this object dialled.
  void Disconnect() override;

private:
  void debug(const QString& text);

  std::shared_ptr<IWinInetAdapter> m_adapter;  // keeps the module loaded
  TInternetAttemptConnect m_attemptConnect;
  TInternetGetConnectedState m_getConnectedState;
  TInternetAutodial m_autodial;
  TInternetAutodialHangup m_autodialHangup;
  bool m_dialled = false;
};

// Registers the class with a factory (the process's factory does it when it is made).
void RegisterIE4InternetConnection(IConnectionClassRegistry& registry);

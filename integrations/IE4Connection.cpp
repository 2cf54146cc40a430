/*
 * Connects to the internet through functions looked up by name at run time. AttemptCreate answers
 * nullptr as soon as the adapter, its module or one of the functions is not there, so a
 * constructed object has all its pointers. Connect first asks for the present state and dials only
 * if that reports offline. A successful dial is remembered in m_dialled, and Disconnect acts on
 * that alone.
 */
#include "integrations/IE4Connection.h"

#include "platform/SysUtils.h"

namespace {

template <class T> T entryPoint(IModuleHandle& module, const char* name) {
  // The cast checks nothing, so T has to match the function behind the name.
  return reinterpret_cast<T>(module.GetProcAddress(name));
}

}  // namespace

TConnectionClass TIE4InternetConnection::Class() {
  return {QStringLiteral("TIE4InternetConnection"), &TIE4InternetConnection::AttemptCreate, Priority};
}

std::shared_ptr<IInternetConnection> TIE4InternetConnection::AttemptCreate(
    const std::shared_ptr<IFeedbackStatus>& feedback, IWinInetAdapterProvider& provider) {
  auto adapter = provider.GetAdapter();
  if (!adapter) return nullptr;
  auto module = adapter->GetModule();
  if (!module) return nullptr;
  auto attemptConnect = entryPoint<TInternetAttemptConnect>(*module, "InternetAttemptConnect");
  auto getConnectedState = entryPoint<TInternetGetConnectedState>(*module, "InternetGetConnectedState");
  auto autodial = entryPoint<TInternetAutodial>(*module, "InternetAutodial");
  auto hangup = entryPoint<TInternetAutodialHangup>(*module, "InternetAutodialHangup");
  // A null pointer is refused here because Connect and Disconnect call theirs without a check.
  if (!attemptConnect || !getConnectedState || !autodial || !hangup) return nullptr;
  return std::make_shared<TIE4InternetConnection>(feedback, adapter, attemptConnect, getConnectedState, autodial,
                                                  hangup);
}

TIE4InternetConnection::TIE4InternetConnection(const std::shared_ptr<IFeedbackStatus>& feedback,
                                               std::shared_ptr<IWinInetAdapter> adapter,
                                               TInternetAttemptConnect attemptConnect,
                                               TInternetGetConnectedState getConnectedState,
                                               TInternetAutodial autodial, TInternetAutodialHangup autodialHangup)
    : TBaseConnection(feedback),
      m_adapter(std::move(adapter)),
      m_attemptConnect(attemptConnect),
      m_getConnectedState(getConnectedState),
      m_autodial(autodial),
      m_autodialHangup(autodialHangup) {}

void TIE4InternetConnection::debug(const QString& text) {
  // The log is optional; without one the text is dropped.
  if (m_log) m_log->Log(text, 16);
}

TConnectResult TIE4InternetConnection::Connect() {
  uint32_t flags = 0;
  const bool online = m_getConnectedState(&flags, 0) != 0;
  // The flags are bits and modem is tested first, so a value of 3 is logged as modem. With neither
  // bit set the raw value is logged, 16 as $00000010.
  if (flags & ConnectionModem)
    debug(QStringLiteral("Internet connection uses modem"));
  else if (flags & ConnectionLan)
    debug(QStringLiteral("Internet connection is direct using local area network"));
  else
    debug(Format(u"Unknown internet connection (flags=$%.8x)", {flags}));
  if (online) {
    debug(QStringLiteral("InternetGetConnectedState reports internet already connected"));
    // m_dialled stays false here, so Disconnect leaves a connection that was already up alone.
    return crConnected;
  }
  // Flags of 2 while offline skip the dial and give crFailed; flags of 1 or 0 try it. A result
  // other than 0 means the dial succeeded.
  if (!(flags & ConnectionLan) && m_autodial(AutodialForceOnline, nullptr) != 0) {
    m_dialled = true;
    return crConnected;
  }
  return crFailed;
}

void TIE4InternetConnection::Disconnect() {
  if (m_dialled) m_autodialHangup(0);
}

void RegisterIE4InternetConnection(IConnectionClassRegistry& registry) {
  registry.RegisterConnectionClass(TIE4InternetConnection::Class());
}

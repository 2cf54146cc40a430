#pragma once
// Getting online before fetching anything: the ways of getting online are connection
// classes registered with one process-wide factory and tried by priority; a connector
// wraps them for a worker and reports each step on its status line.

#include "model/decl/FeedbackIntf.h"
#include "platform/Exceptions.h"

#include <QString>

#include <functional>
#include <memory>

enum TConnectResult { crFailed = 0, crCancelled = 1, crUnknown = 2, crConnected = 3 };

// "Connection failed", "Connection cancelled", "Unknown connection state", "Connected".
QString ConnectResultText(TConnectResult result);

ARVALE_DECLARE_EXCEPTION(EInternetConnectionError, Exception);

class IInternetConnection {
public:
  virtual ~IInternetConnection() = default;
  virtual TConnectResult Connect() = 0;
  virtual void Disconnect() = 0;
};

// A loaded system module whose entry points are found by name (a Windows DLL's
// stand-in).
class IModuleHandle {
public:
  virtual ~IModuleHandle() = default;
  // The entry point of the name; nullptr when the module has none.
  virtual void* GetProcAddress(const char* name) = 0;
};

class IWinInetAdapter {
public:
  virtual ~IWinInetAdapter() = default;
  // The module; nullptr when it could not be loaded.
  virtual std::shared_ptr<IModuleHandle> GetModule() = 0;
};

class IInternetConnector {
public:
  virtual ~IInternetConnector() = default;
  // True when online or when it cannot be told (the caller goes ahead).
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
};

class IWinInetAdapterProvider {
public:
  virtual ~IWinInetAdapterProvider() = default;
  // The shared adapter, made on first request.
  virtual std::shared_ptr<IWinInetAdapter> GetAdapter() = 0;
};

// A connection class as the factory lists it: its name, its AttemptCreate (which
// answers nullptr when the class cannot serve here) and its priority (higher is tried
// first).
struct TConnectionClass {
  using TAttemptCreate = std::function<std::shared_ptr<IInternetConnection>(
      const std::shared_ptr<IFeedbackStatus>& feedback, IWinInetAdapterProvider& provider)>;

  QString name;
  TAttemptCreate attemptCreate;  // empty: the base's, which raises
  int priority = 0;
};

class IConnectionClassRegistry {
public:
  virtual ~IConnectionClassRegistry() = default;
  // A class already listed (by name) is not added again.
  virtual void RegisterConnectionClass(const TConnectionClass& connectionClass) = 0;
};

class IInternetConnectionFactory {
public:
  virtual ~IInternetConnectionFactory() = default;
  // Never nullptr: the null connection when no class gives one.
  virtual std::shared_ptr<IInternetConnection> CreateConnection(const std::shared_ptr<IFeedbackStatus>& feedback) = 0;
};

// The process-wide factory, made on first call (thread-safely) with the dial-up
// connection class registered.
std::shared_ptr<IInternetConnectionFactory> GetInternetConnectionFactory();

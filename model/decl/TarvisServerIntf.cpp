#include "model/decl/TarvisServerIntf.h"

#include <mutex>

namespace {

std::mutex& serverMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<IDataServer>& currentServer() {
  static std::shared_ptr<IDataServer> server;
  return server;
}

}  // namespace

std::shared_ptr<IDataServer> DataServer() {
  std::lock_guard lock(serverMutex());
  return currentServer();
}

std::shared_ptr<IDataServer> SetDataServer(std::shared_ptr<IDataServer> server) {
  std::lock_guard lock(serverMutex());
  std::swap(currentServer(), server);
  return server;
}

std::shared_ptr<ITarvisServer> TarvisServer() { return std::dynamic_pointer_cast<ITarvisServer>(DataServer()); }

#include "claims/EdiProcessorIntf.h"

#include <utility>

#include <QMutex>

#include <array>

namespace {

// Set at start-up and read by the run's worker too; guarded so a test main's reset
// never races a reader.
QMutex& registryMutex() {
  static QMutex mutex;
  return mutex;
}

std::shared_ptr<IEdiProcessorFactory>& factoryReference() {
  static std::shared_ptr<IEdiProcessorFactory> factory;
  return factory;
}

std::array<TEdiTransportMaker, 3>& transportMakers() {
  static std::array<TEdiTransportMaker, 3> makers;
  return makers;
}

}  // namespace

TEdiMessageHandler::TEdiMessageHandler(std::shared_ptr<IDpdReportBuilder> builder) : m_builder(std::move(builder)) {}

TEdiMessageHandler::~TEdiMessageHandler() = default;

std::shared_ptr<IEdiProcessorFactory> EdiProcessorFactory() {
  std::shared_ptr<IEdiProcessorFactory> factory;
  {
    QMutexLocker lock(&registryMutex());
    factory = factoryReference();
  }
  if (!factory)
    throw EEdiProcessorError(QStringLiteral("No EdiProcessorFactory registered."));
  return factory;
}

void SetEdiProcessorFactory(std::shared_ptr<IEdiProcessorFactory> factory) {
  std::shared_ptr<IEdiProcessorFactory> previous;
  {
    QMutexLocker lock(&registryMutex());
    previous = std::exchange(factoryReference(), std::move(factory));
  }
  // The previous factory (and its handlers' clean-up) goes outside the lock.
}

void RegisterEdiTransport(TEdiTransportKind kind, TEdiTransportMaker maker) {
  QMutexLocker lock(&registryMutex());
  transportMakers()[size_t(kind)] = std::move(maker);
}

TEdiTransportMaker EdiTransportMaker(TEdiTransportKind kind) {
  QMutexLocker lock(&registryMutex());
  return transportMakers()[size_t(kind)];
}

#include "model/decl/PricingServicesIntf.h"

#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

#include <QCoreApplication>
#include <QThread>

std::shared_ptr<IPricingServices> MediatorPricingServices() {
  const std::shared_ptr<IMediator> mediator = Mediator();
  std::shared_ptr<IPricingServices> services = mediator ? mediator->GetPricingServices() : nullptr;
  if (!services) throw EArvaleError(QStringLiteral("The NHS fee calculator's pricing services are not available"));
  return services;
}

namespace {

thread_local int holdDepth = 0;

// The failure that holds the calculator for the rest of the running action.
std::exception_ptr& heldFailure() {
  thread_local std::exception_ptr failure;
  return failure;
}

// Deleted once control is back in the event loop the action came from (Qt runs a
// deferred delete only there, not in a box's loop within the action): the action is
// over.
class TActionEnd : public QObject {
public:
  ~TActionEnd() override { heldFailure() = nullptr; }
};

bool onActionThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread() && QThread::currentThread()->loopLevel() > 0;
}

}  // namespace

TCalculatorHold::TCalculatorHold() { ++holdDepth; }

TCalculatorHold::~TCalculatorHold() { --holdDepth; }

bool CalculatorHeld() { return holdDepth > 0 || (heldFailure() && onActionThread()); }

void HoldCalculatorForThisAction(std::exception_ptr failure) {
  if (!failure || heldFailure() || !onActionThread()) return;
  heldFailure() = std::move(failure);
  (new TActionEnd)->deleteLater();
}

void RaiseCalculatorFailureOfThisAction() {
  if (!heldFailure() || !onActionThread()) return;
  std::rethrow_exception(heldFailure());
}

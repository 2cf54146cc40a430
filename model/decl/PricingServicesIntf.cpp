#include "model/decl/PricingServicesIntf.h"

#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

std::shared_ptr<IPricingServices> MediatorPricingServices() {
  const std::shared_ptr<IMediator> mediator = Mediator();
  std::shared_ptr<IPricingServices> services = mediator ? mediator->GetPricingServices() : nullptr;
  if (!services) throw EArvaleError(QStringLiteral("The NHS fee calculator's pricing services are not available"));
  return services;
}

namespace {
thread_local int holdDepth = 0;
}  // namespace

TCalculatorHold::TCalculatorHold() { ++holdDepth; }

TCalculatorHold::~TCalculatorHold() { --holdDepth; }

bool CalculatorHeld() { return holdDepth > 0; }

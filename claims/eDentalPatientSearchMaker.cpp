/*
 * Keeps the registered maker in a function-local static, so it exists before its first use, even
 * during start-up. Setting a maker returns the old one, which a caller can put back later.
 */
#include "claims/eDentalPatientSearchMaker.h"

#include <utility>

namespace {
TeDentalPatientSearchServiceMaker& Maker() {
  static TeDentalPatientSearchServiceMaker maker;
  return maker;
}
}  // namespace

TeDentalPatientSearchServiceMaker SeteDentalPatientSearchServiceMaker(TeDentalPatientSearchServiceMaker maker) {
  return std::exchange(Maker(), std::move(maker));
}

std::shared_ptr<IeDentalPatientSearchService> MakeeDentalPatientSearchService(
    const std::shared_ptr<IeDentalTransport>& transport) {
  return Maker() ? Maker()(transport) : nullptr;
}

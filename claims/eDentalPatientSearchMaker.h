#pragma once
// Where the eDental services get their CHI patient search service: the search
// registers its maker at start-up; the services make one over their transport.

#include "model/decl/eDentalIntf.h"

#include <functional>
#include <memory>

using TeDentalPatientSearchServiceMaker =
    std::function<std::shared_ptr<IeDentalPatientSearchService>(const std::shared_ptr<IeDentalTransport>& transport)>;

// Registers the maker (an empty one removes it); answers the maker registered before.
TeDentalPatientSearchServiceMaker SeteDentalPatientSearchServiceMaker(TeDentalPatientSearchServiceMaker maker);

// A search service over the transport; null while no maker is registered.
std::shared_ptr<IeDentalPatientSearchService> MakeeDentalPatientSearchService(
    const std::shared_ptr<IeDentalTransport>& transport);

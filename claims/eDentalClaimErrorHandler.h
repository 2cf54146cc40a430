#pragma once
// An eDental "Acknowledge" that names a claim's transaction: the claim came back in
// exception, and its course becomes esDeliveryFailed with the service's description
// and details. Main thread only.

#include "claims/eDentalResponses.h"

class TClaimErrorHandler : public IAcknowledgeHandler {
public:
  // False when no stored course has the transaction identifier (a text that is not a
  // GUID names none).
  bool HandleAcknowledge(const QString& transactionId, int32_t code, const QString& description,
                         const QString& details) override;
};

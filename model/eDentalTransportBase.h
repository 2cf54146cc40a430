#pragma once
// The base of the eDental request transports: the request envelope is built here, and
// each transport passes the whole text on in its own way (Send).

#include "model/decl/eDentalIntf.h"

#include <functional>

// A response for the eDental services: its type and its "params" value.
using TeDentalResponseEvent = std::function<void(const QString& responseType, const TJsonValue& params)>;

class TeDentalTransportBase : public virtual IeDentalTransport {
public:
  explicit TeDentalTransportBase(TeDentalResponseEvent onResponse = {}) : m_onResponse(std::move(onResponse)) {}

  // {"request": name, "params": params} as indented JSON text, handed to Send.
  void Request(const QString& name, std::optional<TJsonValue> params) override;

  const TeDentalResponseEvent& OnResponse() const { return m_onResponse; }

protected:
  TeDentalResponseEvent m_onResponse;
};

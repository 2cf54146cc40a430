/*
 * Wraps a request's name and optional parameters in one JSON object and hands its text to Send.
 */
#include "model/eDentalTransportBase.h"

#include "model/JsonUtils.h"

void TeDentalTransportBase::Request(const QString& name, std::optional<TJsonValue> params) {
  TJsonValue envelope = TJsonValue::object();
  envelope["request"] = name.toStdString();
  if (params) envelope["params"] = std::move(*params);
  Send(TJsonUtils::JsonToText(envelope));
}

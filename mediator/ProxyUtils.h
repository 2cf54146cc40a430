#pragma once
// A JSON request to the network data server over its "FeeFiles" channel: only the
// client program's data server (the proxy) has the channel.

#include "model/decl/PricingServicesIntf.h"
#include "store/JsonSerialization.h"

#include <memory>

struct TProxyUtils {
  // The process's data server as a JSON channel (EInvalidCast "Interface not
  // supported" when it is none), the request sent on "FeeFiles", and the answer read
  // (TJsonServices::ParseResponse) with its error raised.
  static void Request(const TJsonValue& request, std::shared_ptr<IJsonResult>& result);
};

/*
 * Passes one JSON request to the data server and parses the reply.
 */
#include "mediator/ProxyUtils.h"

#include "dataserver/ProxyServer.h"
#include "model/JsonServices.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"

void TProxyUtils::Request(const TJsonValue& request, std::shared_ptr<IJsonResult>& result) {
  const auto channel = std::dynamic_pointer_cast<IJsonChannel>(DataServer());
  if (!channel) throw EInvalidCast(QStringLiteral("Interface not supported"));
  QString reply;
  channel->Request(QStringLiteral("FeeFiles"), request, reply);
  // When the send or the parse throws, the caller's result keeps its old value.
  result = TJsonServices::ParseResponse(reply, true);
}

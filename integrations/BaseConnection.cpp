/*
 * Creates a connection through the function its connection class carries; a class without that
 * function ends in a logged EInternetConnectionError, so this fallback never hands the caller an
 * empty pointer.
 */
#include "integrations/BaseConnection.h"

#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

std::shared_ptr<IInternetConnection> TBaseConnection::AttemptCreate(const TConnectionClass& connectionClass,
                                                                    const std::shared_ptr<IFeedbackStatus>& feedback,
                                                                    IWinInetAdapterProvider& provider) {
  if (connectionClass.attemptCreate) return connectionClass.attemptCreate(feedback, provider);
  CodeSite().LogText(Format(u"%s.AttemptCreate", {connectionClass.name}));
  throw EInternetConnectionError(
      Format(u"%s does not have a valid AttemptCreate function", {connectionClass.name}));
}

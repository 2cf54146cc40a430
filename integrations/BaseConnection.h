#pragma once
// The base of the connection classes.

#include "integrations/InternetConnectionIntf.h"
#include "model/decl/Feedback.h"

class TBaseConnection : public TFeedbackStatus {
public:
  using TFeedbackStatus::TFeedbackStatus;

  // The class's AttemptCreate; for a class without one of its own, the base's: logs
  // "%s.AttemptCreate" to the debug log and raises EInternetConnectionError
  // "%s does not have a valid AttemptCreate function" (the class's name).
  static std::shared_ptr<IInternetConnection> AttemptCreate(const TConnectionClass& connectionClass,
                                                            const std::shared_ptr<IFeedbackStatus>& feedback,
                                                            IWinInetAdapterProvider& provider);
  static constexpr int Priority = 0;
};

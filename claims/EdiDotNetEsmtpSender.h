#pragma once
// The fallback sender of claim files: the outside e-mail sender component, handed
// each file in turn. Files it fails are counted; the send fails when any did.

#include "claims/EdiEmailSenderParameters.h"

#include <memory>

class TEdiDotNetEsmtpSender : public TEdiEmailer {
public:
  explicit TEdiDotNetEsmtpSender(std::shared_ptr<IEdiEmailSenderParameters> parameters);
  ~TEdiDotNetEsmtpSender() override;

  void Execute() override;

private:
  std::shared_ptr<IEdiEmailSenderParameters> m_parameters;
  int m_failed = 0;
};

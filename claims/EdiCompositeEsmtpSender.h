#pragma once
// The send of claim files by e-mail: the SMTP sender first, then the e-mail sender
// component for the files the first did not report sent ("SendUsingDotNetOnly", a
// boolean of the current user's Software\Arvale\EDI, makes it the only one). The
// send fails with "Send files failed." when neither succeeded. A server the SMTP
// sender refused on trust (EEdiServerNotTrusted) ends the send with that error: the
// component is not asked.

#include "claims/EdiEmailSenderParameters.h"

#include <QSet>

#include <memory>

class TEdiCompositeEsmtpSender : public IEdiEmailer {
public:
  explicit TEdiCompositeEsmtpSender(std::shared_ptr<TEdiEmailSenderParameters> parameters);
  ~TEdiCompositeEsmtpSender() override;

  void Execute() override;

  // The setting's key and value.
  static constexpr char16_t SettingsKey[] = u"Software\\Arvale\\EDI";
  static constexpr char16_t DotNetOnlyValue[] = u"SendUsingDotNetOnly";

private:
  // Runs one sender over the files not yet reported; true when it returned.
  bool tryOne(const std::function<std::unique_ptr<IEdiEmailer>(std::shared_ptr<IEdiEmailSenderParameters>)>& make);

  std::shared_ptr<TEdiEmailSenderParameters> m_parameters;
  QSet<QString> m_reported;
  bool m_succeeded = false;
};

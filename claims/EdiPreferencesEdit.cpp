/*
 * Holds an editable copy of the EDI preferences. Load fetches the preferences object and copies
 * its values into plain fields; Store writes the fields back into that same object and saves it,
 * so Load must come first. The serial numbers are counters on the data server, read by Load but
 * written only by their own Store.
 */
#include "claims/EdiPreferencesEdit.h"

#include "model/claims/EdiHelper.h"
#include "platform/Exceptions.h"

namespace {

// Raises instead of returning null, so callers can use the result unchecked.
std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

}  // namespace

TEdiSerialNumbers TEdiSerialNumbers::Current() {
  TEdiSerialNumbers numbers;
  numbers.LastCourse = TCountersHelper::GetCounterValue(ctEdiRef);
  numbers.LastTransmission = TCountersHelper::GetCounterValue(ctEdiTransmissionSerialNo);
  numbers.LastFile = TCountersHelper::GetCounterValue(ctEdiFileNumber);
  return numbers;
}

void TEdiSerialNumbers::Store() const {
  // The server is looked up once before the first write, so without one no counter is touched.
  const std::shared_ptr<ITarvisServer> server = practiceServer();
  server->SetCounterValue(ctEdiRef, LastCourse);
  server->SetCounterValue(ctEdiTransmissionSerialNo, LastTransmission);
  server->SetCounterValue(ctEdiFileNumber, LastFile);
}

int TEdiPreferencesEdit::ProviderOf(TEdiTransport transport) {
  return transport == TEdiTransport::etEDental ? EDentalProvider : LegacyEdifactProvider;
}

// Any number other than EDentalProvider means etN3. ProviderOf likewise gives
// LegacyEdifactProvider for every transport but etEDental.
TEdiTransport TEdiPreferencesEdit::TransportOf(int provider) {
  return provider == EDentalProvider ? TEdiTransport::etEDental : TEdiTransport::etN3;
}

void TEdiPreferencesEdit::Load() {
  // The object is kept for Store, which changes and saves this one rather than fetching another.
  m_preferences = TEdiHelper::GetOrCreateEdiPreferences();
  IEdiPreferences& preferences = *m_preferences;
  Provider = ProviderOf(preferences.GetEdiTransport());
  // One number per line; Store hands the edited text back for parsing.
  PhoneNumbersText = preferences.GetPhoneNumbers().ToStringList().join(u'\n');
  NetworkUID = preferences.GetNetworkUID();
  Mailbox = preferences.GetMailbox();
  LegacyPassword = preferences.GetPassword();
  const TN3Preferences& n3 = preferences.GetN3Preferences();
  EmailServer = n3.EmailServer;
  SmtpPort = n3.SmtpPort;
  ImapPort = n3.ImapPort;
  RecipientEmail = n3.RecipientEmail;
  SenderEmail = n3.SenderEmail;
  Username = n3.Username;
  N3Password = n3.Password;
  SiteNumber = preferences.GetSiteNumber();
  CourseIdOffset = preferences.GetCourseIdOffset();
  TransmissionIdOffset = preferences.GetTransmissionIdOffset();
  LoadSerialNumbers();
}

void TEdiPreferencesEdit::LoadSerialNumbers() { SerialNumbers = TEdiSerialNumbers::Current(); }

void TEdiPreferencesEdit::Store() {
  if (!m_preferences) throw EArvaleError(QStringLiteral("The EDI preferences were not loaded"));
  IEdiPreferences& preferences = *m_preferences;
  preferences.SetEdiTransport(TransportOf(Provider));
  preferences.GetPhoneNumbers().SetText(PhoneNumbersText);
  // Identifiers lose surrounding blanks, while passwords are stored exactly as typed, since a
  // blank may belong to them.
  preferences.SetNetworkUID(NetworkUID.trimmed());
  preferences.SetMailbox(Mailbox.trimmed());
  preferences.SetPassword(LegacyPassword);
  TN3Preferences& n3 = preferences.GetN3Preferences();
  n3.EmailServer = EmailServer;
  n3.SmtpPort = SmtpPort;
  n3.ImapPort = ImapPort;
  n3.RecipientEmail = RecipientEmail;
  n3.SenderEmail = SenderEmail;
  n3.Username = Username;
  n3.Password = N3Password;
  preferences.SetSiteNumber(SiteNumber.trimmed());
  preferences.SetCourseIdOffset(CourseIdOffset);
  preferences.SetTransmissionIdOffset(TransmissionIdOffset);
  // The setters above change only the loaded object; this call passes it to the server to be
  // saved.
  practiceServer()->SaveDirect(m_preferences, true);
}

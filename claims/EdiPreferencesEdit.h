#pragma once
// What the EDI settings windows edit: the stored EDI preferences with their N3 mail
// settings, and the three EDI running numbers of the data server (the last ones used).

#include "model/claims/EdiPrefs.h"

#include <QString>

#include <memory>

// The last EDI numbers used: the next one issued is one greater.
struct TEdiSerialNumbers {
  static constexpr int32_t MaxSerial = 99999999;
  static constexpr int32_t MaxFileNumber = 999;

  int32_t LastCourse = 0;        // ctEdiRef
  int32_t LastTransmission = 0;  // ctEdiTransmissionSerialNo
  int32_t LastFile = 0;          // ctEdiFileNumber

  // The data server's counters as they stand.
  static TEdiSerialNumbers Current();
  // Sets the three counters.
  void Store() const;
};

class TEdiPreferencesEdit {
public:
  // The items of the " EDI Service Provider " group.
  static constexpr int LegacyEdifactProvider = 0;
  static constexpr int EDentalProvider = 1;
  // The pages of the provider's notebook; the legacy dial-up page is never chosen by
  // the provider, but its settings are loaded and stored with the rest.
  static constexpr int N3Page = 0;
  static constexpr int EDentalPage = 1;
  static constexpr int GlobalCrossingPage = 2;
  static constexpr int MaxFileNumberOffset = 999;

  // The provider shown for a stored transport: eDental for etEDental, "Legacy
  // EDIFACT" for etN3, etGlobalCrossing and any value outside the type.
  static int ProviderOf(TEdiTransport transport);
  // The transport the provider stores: etN3 for "Legacy EDIFACT", etEDental for eDental.
  static TEdiTransport TransportOf(int provider);

  // The stored preferences (made and stored when there are none; EInvalidCast when
  // their ID holds another class), their N3 settings (made with their starting values
  // when missing) and the running numbers.
  void Load();
  // Only the running numbers again (after they were set).
  void LoadSerialNumbers();
  // Stores the preferences loaded with the values below (site number, NUI and mailbox
  // trimmed, the passwords and the N3 values as typed) through the data server's
  // direct save with notification, so that every observer of them follows.
  void Store();

  int Provider = LegacyEdifactProvider;
  // The legacy dial-up mailbox; the phone numbers one a line.
  QString PhoneNumbersText;
  QString NetworkUID;
  QString Mailbox;
  QString LegacyPassword;
  // The N3 mail settings.
  QString EmailServer;
  int32_t SmtpPort = 0;
  int32_t ImapPort = 0;
  QString RecipientEmail;
  QString SenderEmail;
  QString Username;
  QString N3Password;
  QString SiteNumber;
  int32_t CourseIdOffset = 0;
  int32_t TransmissionIdOffset = 0;
  TEdiSerialNumbers SerialNumbers;

private:
  std::shared_ptr<IEdiPreferences> m_preferences;
};

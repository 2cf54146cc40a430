#pragma once
// The practice's electronic-claim settings: one stored object shared by every
// workstation, under a fixed ID. It holds the EDI site number, how claims leave
// (transport), the legacy dial-up mailbox settings, two numbering offsets and, nested
// in it, the mail settings of the N3 transport.

#include "model/decl/ScopedEnum.h"
#include "model/decl/TarvisIntf.h"
#include "store/DataObjects.h"
#include "store/JsonSerialization.h"

// How claims are sent.
ARVALE_SCOPED_ENUM(TEdiTransport, etGlobalCrossing, etN3, etEDental)

class IEdiPreferences : public virtual IDataObject {
public:
  virtual int32_t PhoneNumberCount() const = 0;
  // EListError for an index outside the list.
  virtual QString GetPhoneNumber(int32_t index) const = 0;
  // The list itself; callers may change it.
  virtual TStrings& GetPhoneNumbers() = 0;
  virtual QString GetSiteNumber() const = 0;
  virtual void SetSiteNumber(const QString& siteNumber) = 0;
  virtual QString GetNetworkUID() const = 0;
  virtual void SetNetworkUID(const QString& uid) = 0;
  virtual QString GetMailbox() const = 0;
  virtual void SetMailbox(const QString& mailbox) = 0;
  virtual QString GetPassword() const = 0;
  virtual void SetPassword(const QString& password) = 0;
  virtual TEdiTransport GetEdiTransport() const = 0;
  virtual void SetEdiTransport(TEdiTransport transport) = 0;
  // The nested mail settings, made with their starting values on first use.
  virtual TN3Preferences& GetN3Preferences() = 0;
  virtual int32_t GetCourseIdOffset() const = 0;
  virtual int32_t GetTransmissionIdOffset() const = 0;
  virtual void SetCourseIdOffset(int32_t offset) = 0;
  virtual void SetTransmissionIdOffset(int32_t offset) = 0;
};

class TEdiPreferences : public TDataObject, public virtual IEdiPreferences {
  ARVALE_CLASS(TEdiPreferences, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFF7;
  // The legacy EDI service's two dial-up numbers that a newly made record is given
  // (settings of the installation).
  static QStringList DefaultPhoneNumbers();

  int32_t GetID() const override { return FixedID; }

  int32_t PhoneNumberCount() const override { return m_phoneNumbers.Count(); }
  QString GetPhoneNumber(int32_t index) const override { return m_phoneNumbers.Get(index); }
  TStrings& GetPhoneNumbers() override { return m_phoneNumbers; }
  const TStrings& PhoneNumbers() const { return m_phoneNumbers; }
  // Copies the list.
  void SetPhoneNumbers(const TStrings& numbers) { m_phoneNumbers.Assign(&numbers); }
  QString GetSiteNumber() const override { return m_siteNumber; }
  void SetSiteNumber(const QString& siteNumber) override { m_siteNumber = siteNumber; }
  QString GetNetworkUID() const override { return m_networkUID; }
  void SetNetworkUID(const QString& uid) override { m_networkUID = uid; }
  QString GetMailbox() const override { return m_mailbox; }
  void SetMailbox(const QString& mailbox) override { m_mailbox = mailbox; }
  QString GetPassword() const override { return m_password; }
  void SetPassword(const QString& password) override { m_password = password; }
  TEdiTransport GetEdiTransport() const override { return m_ediTransport; }
  void SetEdiTransport(TEdiTransport transport) override { m_ediTransport = transport; }
  TN3Preferences& GetN3Preferences() override;
  // The nested mail settings when they exist (read or made), else nullptr.
  const TN3Preferences* N3PreferencesIfAny() const { return m_n3Preferences.get(); }
  int32_t GetCourseIdOffset() const override { return m_courseIdOffset; }
  int32_t GetTransmissionIdOffset() const override { return m_transmissionIdOffset; }
  void SetCourseIdOffset(int32_t offset) override { m_courseIdOffset = offset; }
  void SetTransmissionIdOffset(int32_t offset) override { m_transmissionIdOffset = offset; }

  // "N3Preferences": the nested mail settings as a component stream of their own,
  // written only when they exist (see FORMAT.md).
  void DefineProperties(TFiler& filer) override;

private:
  void readN3Preferences(QByteArrayView bytes);
  void writeN3Preferences(QByteArray& bytes) const;

  QString m_siteNumber;
  QString m_networkUID;
  QString m_mailbox;
  QString m_password;
  TStringList m_phoneNumbers;
  TEdiTransport m_ediTransport = TEdiTransport::etGlobalCrossing;
  int32_t m_courseIdOffset = 0;
  int32_t m_transmissionIdOffset = 0;
  std::shared_ptr<TN3Preferences> m_n3Preferences;
};

// The object as EDI preferences, or EInvalidCast "Interface not supported" for any
// other stored object (a damaged file may hold another class under their ID).
std::shared_ptr<IEdiPreferences> AsEdiPreferences(const std::shared_ptr<IDataObject>& object);

// The JSON form of the EDI preferences: a component's, then "N3Preferences" with the
// form of the nested mail settings.
class TEdiPreferencesSerializer : public TComponentSerializer {
public:
  TEdiPreferencesSerializer() : TComponentSerializer(TEdiPreferences::StaticClass()) {}
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;
};

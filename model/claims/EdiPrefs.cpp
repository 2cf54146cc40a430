#include "model/claims/EdiPrefs.h"

#include "platform/Windows1252.h"

ARVALE_DEFINE_CLASS(TEdiPreferences,
  prop<&TEdiPreferences::GetSiteNumber, &TEdiPreferences::SetSiteNumber>("SiteNumber"),
  prop<&TEdiPreferences::GetNetworkUID, &TEdiPreferences::SetNetworkUID>("NetworkUID"),
  prop<&TEdiPreferences::GetMailbox, &TEdiPreferences::SetMailbox>("Mailbox"),
  prop<&TEdiPreferences::GetPassword, &TEdiPreferences::SetPassword>("Password"),
  prop<&TEdiPreferences::m_phoneNumbers>("PhoneNumbers"),
  prop<&TEdiPreferences::GetEdiTransport, &TEdiPreferences::SetEdiTransport>("EdiTransport"),
  prop<&TEdiPreferences::GetCourseIdOffset, &TEdiPreferences::SetCourseIdOffset>("CourseIdOffset").Default(0),
  prop<&TEdiPreferences::GetTransmissionIdOffset, &TEdiPreferences::SetTransmissionIdOffset>("TransmissionIdOffset").Default(0))

QStringList TEdiPreferences::DefaultPhoneNumbers() {
  return {QStringLiteral("0131 496 0000"), QStringLiteral("0131 496 0001")};
}

TN3Preferences& TEdiPreferences::GetN3Preferences() {
  if (!m_n3Preferences) m_n3Preferences = TN3Preferences::CreateNew();
  return *m_n3Preferences;
}

void TEdiPreferences::DefineProperties(TFiler& filer) {
  TDataObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "N3Preferences", [this](QByteArrayView bytes) { readN3Preferences(bytes); },
      [this](QByteArray& bytes) { writeN3Preferences(bytes); }, m_n3Preferences != nullptr);
}

void TEdiPreferences::writeN3Preferences(QByteArray& bytes) const {
  TWriter writer(bytes);
  writer.WriteRootComponent(*m_n3Preferences);
}

// The block is a root component stream of its own. It is read into a new object that
// holds the declared defaults, which then replaces any settings held before. Only
// the mail settings class is accepted, with no components of its own: the block comes
// from the data file, and nothing in it may make the reader nest without end.
void TEdiPreferences::readN3Preferences(QByteArrayView bytes) {
  auto n3 = std::make_shared<TN3Preferences>();
  try {
    TReader reader(bytes);
    reader.ReadSignature();
    const auto prefix = static_cast<uint8_t>(reader.NextValue());
    if ((prefix & 0xF0) == 0xF0) {  // filer flags: read and ignored
      reader.SetPosition(reader.Position() + 1);
      if (prefix & 0x02) reader.ReadInteger();
    }
    const QByteArray className = reader.ReadStr().toByteArray();
    if (className.compare(TN3Preferences::StaticClass().Name(), Qt::CaseInsensitive) != 0)
      throw EReadError(QStringLiteral("%1 found where %2 belongs")
                           .arg(Windows1252::decode(className),
                                QString::fromLatin1(TN3Preferences::StaticClass().Name())));
    n3->SetName(Windows1252::decode(reader.ReadStr()));
    ResetToDefaults(*n3);
    reader.ReadProperties(*n3);
    if (!reader.EndOfList()) throw EReadError(QStringLiteral("Unexpected owned components"));
    reader.ReadListEnd();
  } catch (const Exception& e) {
    // The outer reader names this object, the property and where its block starts.
    throw EPropertyDataError(e.message());
  }
  m_n3Preferences = std::move(n3);
}

std::shared_ptr<IEdiPreferences> AsEdiPreferences(const std::shared_ptr<IDataObject>& object) {
  auto preferences = std::dynamic_pointer_cast<IEdiPreferences>(object);
  if (!preferences) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return preferences;
}

TJsonValue TEdiPreferencesSerializer::Serialize(const TPersistent& object,
                                                IJsonSerializerFactory& factory) const {
  TJsonValue json = TComponentSerializer::Serialize(object, factory);
  // Settings not made yet are written as they would start; the object is not changed.
  const auto& preferences = static_cast<const TEdiPreferences&>(object);
  std::shared_ptr<TN3Preferences> fresh;
  const TN3Preferences* n3 = preferences.N3PreferencesIfAny();
  if (!n3) {
    fresh = TN3Preferences::CreateNew();
    n3 = fresh.get();
  }
  json["N3Preferences"] = factory.GetSerializer(*n3)->Serialize(*n3, factory);
  return json;
}

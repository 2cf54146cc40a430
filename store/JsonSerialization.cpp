/*
 * Turns persistent objects into JSON trees by walking their property tables. A factory picks an
 * object serializer by the object's run-time class, and that serializer runs the property
 * serializers it built in its constructor. Nested objects, collection items and child components
 * go back to the same factory, which is why it is passed down through the calls. A process-wide
 * list of registrations, guarded by a mutex, fills each new factory; the factory's own cache has
 * no lock and changes even during a lookup.
 */
#include "store/JsonSerialization.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// ---------------------------------------------------------------------------
// Property serializers

std::shared_ptr<TPropertySerializer> TPropertySerializer::ForProperty(const TPropInfo& prop) {
  // A nullptr result makes the object serializer drop the property, so it gets no member at all,
  // not a null one.
  switch (prop.Kind) {
    case TPropKind::Int8:
    case TPropKind::UInt8:
    case TPropKind::Int16:
    case TPropKind::UInt16:
    case TPropKind::Int32:
    case TPropKind::UInt32:
      return std::make_shared<TIntegerSerializer>(prop);
    case TPropKind::Int64:
      return nullptr;
    case TPropKind::Bool:
      return std::make_shared<TBooleanSerializer>(prop);
    case TPropKind::Enum:
      return std::make_shared<TEnumerationSerializer>(prop);
    case TPropKind::Set:
      return std::make_shared<TSetSerializer>(prop);
    case TPropKind::String:
      return std::make_shared<TStringSerializer>(prop);
    case TPropKind::DateTime:
      return std::make_shared<TDateTimeSerializer>(prop);
    case TPropKind::Single:
    case TPropKind::Double:
    case TPropKind::Extended:
    case TPropKind::Currency:
      return std::make_shared<TFloatSerializer>(prop);
    case TPropKind::Class:
      return std::make_shared<TObjectPropertySerializer>(prop);
  }
  return nullptr;
}

void TStringSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                  IJsonSerializerFactory&) const {
  // Raw bytes are decoded as Windows-1252 first, because the JSON library accepts only valid UTF-8
  // when it writes text out.
  const QString text = m_prop.RawBytes ? Windows1252::decode(m_prop.GetBytes(&object))
                                       : m_prop.GetStr(&object);
  json[m_prop.Name.toStdString()] = utf8(text);
}

void TIntegerSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                   IJsonSerializerFactory&) const {
  json[m_prop.Name.toStdString()] = m_prop.GetOrd(&object);
}

void TFloatSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                 IJsonSerializerFactory&) const {
  // Currency is read as a whole number of ten-thousandths: 125000 becomes 12.5. The other kinds
  // are read as floating point.
  const double value = m_prop.Kind == TPropKind::Currency
                           ? static_cast<double>(m_prop.GetOrd(&object)) / 10000.0
                           : static_cast<double>(m_prop.GetFloat(&object));
  if (std::isfinite(value))
    json[m_prop.Name.toStdString()] = value;
  else
    json[m_prop.Name.toStdString()] = nullptr;
}

void TDateTimeSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                    IJsonSerializerFactory&) const {
  const double value = static_cast<double>(m_prop.GetFloat(&object));
  json[m_prop.Name.toStdString()] =
      utf8(std::isfinite(value) ? TJsonHelpers::FormatDate(value) : QString());
}

void TEnumerationSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                       IJsonSerializerFactory&) const {
  json[m_prop.Name.toStdString()] = GetEnumName(m_prop, m_prop.GetOrd(&object)).toStdString();
}

void TBooleanSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                   IJsonSerializerFactory&) const {
  json[m_prop.Name.toStdString()] = m_prop.GetOrd(&object) != 0;
}

void TSetSerializer::Serialize(const TPersistent& object, TJsonValue& json,
                               IJsonSerializerFactory&) const {
  // Bit n of the mask stands for the enumeration's value n, so a mask of 5 gives the names of
  // values 0 and 2. The mask is unsigned to keep the shift up to bit 31 well defined.
  const auto bits = static_cast<std::uint32_t>(m_prop.GetOrd(&object));
  TJsonValue names = TJsonValue::array();
  for (int member = 0; member < 32; ++member) {
    if (!(bits & (std::uint32_t{1} << member))) continue;
    const QByteArray name = m_prop.EnumType ? m_prop.EnumType->Name(member) : QByteArray();
    // A bit without a name is left out, and a set without an enumeration type gives an empty list.
    if (!name.isEmpty()) names.push_back(name.toStdString());
  }
  json[m_prop.Name.toStdString()] = std::move(names);
}

void TObjectPropertySerializer::Serialize(const TPersistent& object, TJsonValue& json,
                                          IJsonSerializerFactory& factory) const {
  const TPersistent* value = m_prop.GetObject(&object);
  if (!value) {
    json[m_prop.Name.toStdString()] = nullptr;
    return;
  }
  // The lookup uses the class of the object found, not the declared type of the property, so a
  // descendant is written with its own properties.
  json[m_prop.Name.toStdString()] = factory.GetSerializer(*value)->Serialize(*value, factory);
}

// ---------------------------------------------------------------------------
// Object serializers

TObjectSerializer::TObjectSerializer(const TClassInfo& cls)
    : TObjectSerializer(cls, QStringList{QStringLiteral("Tag")}) {}

// Resolves the property table once, so that each Serialize call just runs the finished list. The
// class and its property descriptions are kept by reference and must outlive the serializer.
TObjectSerializer::TObjectSerializer(const TClassInfo& cls, const QStringList& excluded)
    : m_class(cls), m_excluded(excluded) {
  const QString className = QString::fromLatin1(cls.Name());
  CodeSite().EnterMethod(QStringLiteral("Creating object serializer for ") + className);
  // The destructor writes the closing log entry even when an exception leaves the constructor,
  // which keeps enter and exit paired.
  struct ExitLog {
    ~ExitLog() { CodeSite().ExitMethod(QStringLiteral("Creating object serializer")); }
  } exitLog;
  for (const TPropInfo* prop : cls.Properties()) {
    const QString name = QString::fromLatin1(prop->Name);
    if (m_excluded.contains(name, Qt::CaseInsensitive)) continue;
    std::shared_ptr<TPropertySerializer> serializer = TPropertySerializer::ForProperty(*prop);
    if (!serializer) continue;
    CodeSite().LogFormat(QStringLiteral("Adding %s serializer for %s.%s"),
                         QString::fromLatin1(serializer->SerializerClassName()), className, name);
    m_properties.push_back(std::move(serializer));
  }
}

TJsonValue TObjectSerializer::SerializeProperties(const TPersistent& object,
                                                  IJsonSerializerFactory& factory) const {
  // The property getters are applied to the object as an instance of m_class, so another class is
  // refused before the first read. Descendants pass, which lets a serializer registered for a
  // parent serve them.
  if (!object.InheritsFrom(m_class))
    throw EInvalidOperation(Format(u"Instance of %s is not compatible with registered class %s.",
                                   {QString::fromLatin1(object.ClassName()),
                                    QString::fromLatin1(m_class.Name())}));
  TJsonValue json = TJsonValue::object();
  for (const auto& property : m_properties) property->Serialize(object, json, factory);
  return json;
}

TJsonValue TObjectSerializer::Serialize(const TPersistent& object,
                                        IJsonSerializerFactory& factory) const {
  return SerializeProperties(object, factory);
}

TJsonValue TCollectionSerializer::Serialize(const TPersistent& object,
                                            IJsonSerializerFactory& factory) const {
  // This test must come before the static_cast, which checks nothing itself. It is enough as long
  // as the class given to the constructor is TCollection or a descendant.
  if (!object.InheritsFrom(Class()))
    throw EInvalidOperation(Format(u"Instance of %s is not compatible with registered class %s.",
                                   {QString::fromLatin1(object.ClassName()),
                                    QString::fromLatin1(Class().Name())}));
  const auto& collection = static_cast<const TCollection&>(object);
  // The result holds the items alone; the collection's own properties are not written. An empty
  // collection gives an empty list.
  TJsonValue list = TJsonValue::array();
  // Each item through its own class's serializer: a collection may hold items of
  // several classes.
  for (int i = 0; i < collection.Count(); ++i) {
    const TCollectionItem& item = *collection.Items(i);
    list.push_back(factory.GetSerializer(item)->Serialize(item, factory));
  }
  return list;
}

TComponentSerializer::TComponentSerializer(const TClassInfo& cls)
    : TObjectSerializer(cls, QStringList{QStringLiteral("Name"), QStringLiteral("Tag")}) {}

TJsonValue TComponentSerializer::Serialize(const TPersistent& object,
                                           IJsonSerializerFactory& factory) const {
  TJsonValue json = SerializeProperties(object, factory);
  const auto* component = dynamic_cast<const TComponent*>(&object);
  // The member is absent, not an empty list, when the component owns nothing. It is added after
  // the properties and so comes last.
  if (component && component->ComponentCount() > 0) {
    TJsonValue children = TJsonValue::array();
    for (int i = 0; i < component->ComponentCount(); ++i) {
      const TComponent& child = *component->Components(i);
      // A child whose class has no registration gets the default serializer, which writes "Name"
      // and does not go down into that child's own components.
      children.push_back(factory.GetSerializer(child)->Serialize(child, factory));
    }
    json["Children"] = std::move(children);
  }
  return json;
}

TJsonValue TStringsSerializer::Serialize(const TPersistent& object, IJsonSerializerFactory&) const {
  // This serializer holds no class description, so the C++ type is tested instead; the failure
  // raises the same message as the other serializers.
  const auto* strings = dynamic_cast<const TStrings*>(&object);
  if (!strings)
    throw EInvalidOperation(Format(u"Instance of %s is not compatible with registered class %s.",
                                   {QString::fromLatin1(object.ClassName()),
                                    QString::fromLatin1(TStrings::StaticClass().Name())}));
  TJsonValue list = TJsonValue::array();
  for (int i = 0; i < strings->Count(); ++i) list.push_back(utf8(strings->Get(i)));
  return list;
}

// ---------------------------------------------------------------------------
// Factory

void TJsonObjectSerializerFactory::Register(const TClassInfo& cls,
                                            std::shared_ptr<IJsonObjectSerializer> serializer) {
  // Replaces a default made earlier for this class, but descendants that already cached an
  // inherited serializer keep it. Registrations therefore belong before the first GetSerializer
  // call.
  add(cls, std::move(serializer), false);
}

void TJsonObjectSerializerFactory::add(const TClassInfo& cls,
                                       std::shared_ptr<IJsonObjectSerializer> serializer,
                                       bool madeByDefault) {
  // Replacing in place leaves the sort key alone, so the order stays valid. A new class is
  // appended and the sorting is left to the next find.
  if (TSerializerItem* item = find(cls)) {
    item->Serializer = std::move(serializer);
    item->MadeByDefault = madeByDefault;
    return;
  }
  m_items.push_back({&cls, std::move(serializer), madeByDefault});
  m_sorted = false;
}

// Binary search over the items, sorted first when something was appended. The pointer returned
// goes into the vector and holds only until the next add, which may move the items.
TJsonObjectSerializerFactory::TSerializerItem* TJsonObjectSerializerFactory::find(
    const TClassInfo& cls) {
  const auto byClass = [](const TSerializerItem& a, const TSerializerItem& b) {
    // std::less gives a total order for pointers to unrelated objects, which the plain operator
    // does not promise.
    return std::less<const TClassInfo*>()(a.Class, b.Class);
  };
  if (!m_sorted) {
    std::sort(m_items.begin(), m_items.end(), byClass);
    m_sorted = true;
  }
  const TSerializerItem key{&cls, nullptr, false};
  auto it = std::lower_bound(m_items.begin(), m_items.end(), key, byClass);
  // lower_bound gives the first entry not below the key, which may belong to another class, hence
  // the second test.
  return it != m_items.end() && it->Class == &cls ? &*it : nullptr;
}

std::shared_ptr<IJsonObjectSerializer> TJsonObjectSerializerFactory::GetSerializer(
    const TPersistent& object) {
  const TClassInfo& cls = object.ClassType();
  if (TSerializerItem* exact = find(cls)) return exact->Serializer;

  std::shared_ptr<IJsonObjectSerializer> serializer;
  // A component class does not take over a parent's serializer; without an entry of its own it
  // goes straight to the default.
  if (!cls.InheritsFrom(TComponent::StaticClass())) {
    // A parent's default serializer knows only the parent's properties: the class
    // gets a default of its own instead.
    for (const TClassInfo* parent = cls.Parent(); parent && !serializer; parent = parent->Parent())
      if (TSerializerItem* item = find(*parent); item && !item->MadeByDefault)
        serializer = item->Serializer;
  }
  // An inherited serializer is stored as not made by default, so a further descendant can take it
  // from this entry. Say A is registered, B derives from A and C from B: once B has been asked
  // for, C finds A's serializer under B.
  const bool madeByDefault = !serializer;
  if (madeByDefault) serializer = std::make_shared<TObjectSerializer>(cls);
  add(cls, serializer, madeByDefault);
  return serializer;
}

// ---------------------------------------------------------------------------
// Registrations of the program's classes

namespace {

struct Registration {
  const TClassInfo* cls;
  TJsonSerializationUtils::SerializerMaker make;
};

// Function-local statics are built on first use, so a registration made during static
// initialisation works whatever the order of the source files.
std::mutex& registrationsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold registrationsMutex while they use the list.
std::vector<Registration>& registrations() {
  static std::vector<Registration> list;
  return list;
}

}  // namespace

void TJsonSerializationUtils::AddSerializerRegistration(const TClassInfo& cls, SerializerMaker make) {
  std::lock_guard lock(registrationsMutex());
  registrations().push_back({&cls, std::move(make)});
}

std::shared_ptr<IJsonSerializerFactory> TJsonSerializationUtils::CreateSerializerFactory() {
  auto factory = std::make_shared<TJsonObjectSerializerFactory>();
  // The built-in entries go in first, so a registration added for the same class replaces them.
  factory->Register(TCollection::StaticClass(), std::make_shared<TCollectionSerializer>());
  factory->Register(TStrings::StaticClass(), std::make_shared<TStringsSerializer>());
  // The lock is held while the makers run, and the mutex is not recursive: a maker must not add
  // registrations or create a factory itself.
  std::lock_guard lock(registrationsMutex());
  for (const Registration& r : registrations()) factory->Register(*r.cls, r.make());
  return factory;
}

#pragma once
// JSON form of stored objects: a reflective writer over the property tables. Each
// published property becomes one member, in property order (base class first);
// objects, collections and string lists nest; a component registered with a
// component serializer adds its owned components under "Children".
//
// Serializers are found per class through a factory that caches them, falls back to
// a parent class's serializer for classes that are not components, and makes a
// default one (every property but "Tag") when nothing is registered. Each layer adds
// the registrations for its own classes at start-up (AddSerializerRegistration);
// CreateSerializerFactory makes a factory holding them all.
//
// Members keep their order (nlohmann::ordered_json): the text is read by people and
// by the maker's support desk, which expect the order of the class's properties.

#include "store/Classes.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

using TJsonValue = nlohmann::ordered_json;

class IJsonSerializerFactory;

// Serializes one class of objects.
class IJsonObjectSerializer {
public:
  virtual ~IJsonObjectSerializer() = default;
  // A new JSON value for the object.
  virtual TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const = 0;
};

// Adds one property of an object to a JSON object, under the property's name.
class IJsonPropertySerializer {
public:
  virtual ~IJsonPropertySerializer() = default;
  virtual void Serialize(const TPersistent& object, TJsonValue& json,
                         IJsonSerializerFactory& factory) const = 0;
};

class IJsonSerializerFactory {
public:
  virtual ~IJsonSerializerFactory() = default;
  // Registers the serializer of a class; a later registration for the class replaces it.
  virtual void Register(const TClassInfo& cls, std::shared_ptr<IJsonObjectSerializer> serializer) = 0;
  // The serializer for the object's class (see TJsonObjectSerializerFactory).
  virtual std::shared_ptr<IJsonObjectSerializer> GetSerializer(const TPersistent& object) = 0;
};

// ---------------------------------------------------------------------------
// Property serializers, one per JSON form

class TJsonSerializer : public IJsonPropertySerializer {};

// Holds one property's description.
class TPropertySerializer : public TJsonSerializer {
public:
  explicit TPropertySerializer(const TPropInfo& prop) : m_prop(prop) {}
  const TPropInfo& PropInfo() const { return m_prop; }
  // The serializer class's name, as the debug log shows it.
  virtual const char* SerializerClassName() const = 0;
  // The serializer for a property, or nullptr for a kind that has no JSON form
  // (64-bit integers).
  static std::shared_ptr<TPropertySerializer> ForProperty(const TPropInfo& prop);

protected:
  const TPropInfo& m_prop;
};

#define ARVALE_JSON_PROPERTY_SERIALIZER(Name)                                           \
  class Name : public TPropertySerializer {                                             \
  public:                                                                               \
    using TPropertySerializer::TPropertySerializer;                                     \
    const char* SerializerClassName() const override { return #Name; }                 \
    void Serialize(const TPersistent& object, TJsonValue& json,                         \
                   IJsonSerializerFactory& factory) const override;                     \
  }

// Text: a string.
ARVALE_JSON_PROPERTY_SERIALIZER(TStringSerializer);
// Integers up to 32 bits: a number.
ARVALE_JSON_PROPERTY_SERIALIZER(TIntegerSerializer);
// Single, double, extended and currency: a number (null for NaN and infinities).
ARVALE_JSON_PROPERTY_SERIALIZER(TFloatSerializer);
// Dates: "" for 0, "yyyy-mm-dd" without a time part, else "yyyy-mm-ddThh:nn:ss.zzzZ".
ARVALE_JSON_PROPERTY_SERIALIZER(TDateTimeSerializer);
// Enumerations: the value's name with its prefix ("esOpen").
ARVALE_JSON_PROPERTY_SERIALIZER(TEnumerationSerializer);
// Booleans: true or false.
ARVALE_JSON_PROPERTY_SERIALIZER(TBooleanSerializer);
// Sets: the names of the members present, ascending.
ARVALE_JSON_PROPERTY_SERIALIZER(TSetSerializer);
// Objects: whatever the serializer of the object's class gives; null for no object.
ARVALE_JSON_PROPERTY_SERIALIZER(TObjectPropertySerializer);

#undef ARVALE_JSON_PROPERTY_SERIALIZER

// ---------------------------------------------------------------------------
// Object serializers

// Serializes one class: a JSON object with a member per published property, except
// the excluded names (case ignored).
class TObjectSerializer : public IJsonObjectSerializer {
public:
  // Excludes "Tag".
  explicit TObjectSerializer(const TClassInfo& cls);
  TObjectSerializer(const TClassInfo& cls, const QStringList& excluded);

  const TClassInfo& Class() const { return m_class; }
  // Raises EInvalidOperation "Instance of %s is not compatible with registered class
  // %s." for an object of another class.
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;

protected:
  // The members of the object's properties, in order.
  TJsonValue SerializeProperties(const TPersistent& object, IJsonSerializerFactory& factory) const;

private:
  const TClassInfo& m_class;
  QStringList m_excluded;
  std::vector<std::shared_ptr<TPropertySerializer>> m_properties;
};

// A collection: a JSON list, each item through the factory's serializer for it.
class TCollectionSerializer : public TObjectSerializer {
public:
  explicit TCollectionSerializer(const TClassInfo& cls = TCollection::StaticClass())
      : TObjectSerializer(cls) {}
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;
};

// A component: its properties except "Name" and "Tag", then "Children" when it owns
// components.
class TComponentSerializer : public TObjectSerializer {
public:
  explicit TComponentSerializer(const TClassInfo& cls);
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;
};

// A string list: a JSON list of its lines.
class TStringsSerializer : public IJsonObjectSerializer {
public:
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;
};

// ---------------------------------------------------------------------------
// The factory

class TJsonObjectSerializerFactory : public IJsonSerializerFactory {
public:
  void Register(const TClassInfo& cls, std::shared_ptr<IJsonObjectSerializer> serializer) override;
  // The serializer registered for the object's exact class; else, for a class that is
  // not a component, the one registered for the nearest parent class (not a default
  // made for a parent, which would leave the class's own properties out); else a new
  // default TObjectSerializer for the exact class. Whatever was not found under the
  // exact class is registered under it, so the next request finds it directly.
  std::shared_ptr<IJsonObjectSerializer> GetSerializer(const TPersistent& object) override;

private:
  struct TSerializerItem {
    const TClassInfo* Class;
    std::shared_ptr<IJsonObjectSerializer> Serializer;
    bool MadeByDefault;  // a default made by GetSerializer, not a registration
  };
  void add(const TClassInfo& cls, std::shared_ptr<IJsonObjectSerializer> serializer,
           bool madeByDefault);
  TSerializerItem* find(const TClassInfo& cls);
  std::vector<TSerializerItem> m_items;
  bool m_sorted = true;
};

namespace TJsonSerializationUtils {

// Makes a serializer for a registered class; called once per new factory.
using SerializerMaker = std::function<std::shared_ptr<IJsonObjectSerializer>()>;

// Adds a registration that every factory made by CreateSerializerFactory receives,
// after those added before it (so a later one for the same class wins). Each layer
// adds those of its own classes at start-up.
void AddSerializerRegistration(const TClassInfo& cls, SerializerMaker make);

// A new factory: the store's own registrations (collections, string lists), then
// those added so far, in the order they were added.
std::shared_ptr<IJsonSerializerFactory> CreateSerializerFactory();

}  // namespace TJsonSerializationUtils

/*
 * Reads single members out of a JSON object by expected type, giving a neutral value instead of an
 * exception. Each reader fetches the member through one helper, which treats absent and null
 * alike, then checks the type and logs a warning on a mismatch. Object and List return pointers
 * into the caller's JSON, so that must outlive them.
 */
#include "model/JsonMembers.h"

#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

namespace JsonMembers {

namespace {

// The names carry their article because they are set straight into the sentence of the warning.
const char* typeName(const TJsonValue& value) {
  switch (value.type()) {
    case TJsonValue::value_t::null: return "null";
    case TJsonValue::value_t::object: return "an object";
    case TJsonValue::value_t::array: return "a list";
    case TJsonValue::value_t::string: return "a string";
    case TJsonValue::value_t::boolean: return "a boolean";
    case TJsonValue::value_t::number_integer:
    case TJsonValue::value_t::number_unsigned:
    case TJsonValue::value_t::number_float: return "a number";
    default: return "another value";
  }
}

// The member, or nullptr when the object is none or lacks it (or it is null).
const TJsonValue* member(const TJsonValue& object, const char* name) {
  // Lets a reader be called on any JSON value: on a list or a number every member is simply
  // missing.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  // A null member is as good as none.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

void WarnWrongType(const char* name, const QString& where, const TJsonValue& value, const char* expected) {
  // Leaves before any text is put together when the log is off.
  if (!CodeSite().Enabled()) return;
  CodeSite().LogWarning(Format(u"JSON member \"%s\" of the %s is %s where %s was expected; read as missing",
                               {QString::fromUtf8(name), where, QString::fromUtf8(typeName(value)),
                                QString::fromUtf8(expected)}));
}

QString String(const TJsonValue& object, const char* name, const QString& where) {
  const TJsonValue* value = member(object, name);
  if (!value) return {};
  if (!value->is_string()) {
    WarnWrongType(name, where, *value, "a string");
    return {};
  }
  // The reference saves a copy of the string; fromStdString decodes it as UTF-8.
  return QString::fromStdString(value->get_ref<const std::string&>());
}

double Number(const TJsonValue& object, const char* name, const QString& where) {
  const TJsonValue* value = member(object, name);
  if (!value) return 0;
  // Integers pass as well as fractions, so 5 reads as 5.0; a number in quotes does not.
  if (!value->is_number()) {
    WarnWrongType(name, where, *value, "a number");
    return 0;
  }
  return value->get<double>();
}

bool Boolean(const TJsonValue& object, const char* name, const QString& where) {
  const TJsonValue* value = member(object, name);
  if (!value) return false;
  // Only true and false pass: 0 and 1 are numbers and read as false, with a warning.
  if (!value->is_boolean()) {
    WarnWrongType(name, where, *value, "a boolean");
    return false;
  }
  return value->get<bool>();
}

const TJsonValue* Object(const TJsonValue& object, const char* name, const QString& where) {
  const TJsonValue* value = member(object, name);
  if (!value) return nullptr;
  if (!value->is_object()) {
    WarnWrongType(name, where, *value, "an object");
    return nullptr;
  }
  return value;
}

const TJsonValue* List(const TJsonValue& object, const char* name, const QString& where) {
  const TJsonValue* value = member(object, name);
  if (!value) return nullptr;
  if (!value->is_array()) {
    WarnWrongType(name, where, *value, "a list");
    return nullptr;
  }
  return value;
}

}  // namespace JsonMembers

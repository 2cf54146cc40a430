#pragma once
// Members of JSON answers from outside the program (the JSON services component, the
// data server's JSON channels), read so that a member of the wrong type reads as
// missing (0, false, empty, none) with a warning in the debug log naming it, and never
// raises a JSON exception. A missing member reads the same without a warning.

#include "store/JsonSerialization.h"

#include <QString>

namespace JsonMembers {

// `where` names the answer in the warning ("pricing answer").
QString String(const TJsonValue& object, const char* name, const QString& where);
double Number(const TJsonValue& object, const char* name, const QString& where);
bool Boolean(const TJsonValue& object, const char* name, const QString& where);
// The member when it is an object (a list); nullptr otherwise.
const TJsonValue* Object(const TJsonValue& object, const char* name, const QString& where);
const TJsonValue* List(const TJsonValue& object, const char* name, const QString& where);

// The warning for a value of the wrong type: "JSON member \"name\" of the where is a
// number where a string was expected; read as missing".
void WarnWrongType(const char* name, const QString& where, const TJsonValue& value, const char* expected);

}  // namespace JsonMembers

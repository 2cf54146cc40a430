#pragma once
// JSON texts as the program writes them to its peers: the readable (indented) text of a
// JSON value, the request texts of the JSON services and of the data server's JSON
// channel, and conversions between JSON lists and lists of strings.
//
// The readable text: scalars as compact JSON; a non-empty object as "{", CR LF, one
// line per member ("key":value, the value's text starting on the same line), joined by
// "," CR LF, then CR LF and "}"; a list the same with "[" and "]"; empty ones as "{}"
// and "[]". The lines of the members of a value rendered at level n start with
// 2 x (n + 1) blanks and its closing brace with 2 x n; the opening brace follows
// whatever precedes it. Characters outside ASCII are written as \uXXXX escapes, so the
// text is the same in every 8-bit code page.

#include "platform/SysUtils.h"
#include "store/JsonSerialization.h"

#include <QString>
#include <QStringList>

struct TJsonUtils {
  // "yyyy-mm-dd".
  static QString FormatDate(TDateTime date);
  // JsonToTextAt at level 0.
  static QString JsonToText(const TJsonValue& value);
  // "null" for no value (a JSON null); otherwise the readable text of the value at
  // the nesting level.
  static QString JsonToTextAt(const TJsonValue& value, int level);
  // The deepest nesting of objects and lists that ParseObject reads.
  static constexpr int MaxDepth = 64;
  // The text as a JSON object: EConvertError for text that is not JSON or that nests
  // deeper than MaxDepth, EInvalidCast "Invalid class typecast" for JSON that is not an
  // object.
  static TJsonValue ParseObject(const QString& text);
  // pad{ CR LF, pad + 2 blanks "firstKey":"firstValue", CR LF, pad + 2 blanks
  // "secondKey":valueText CR LF pad} CR LF, where pad is `indent` pairs of blanks and an
  // empty value text is written as "". The keys and the first value are written as
  // JSON strings.
  static QString ServiceRequestText(const QString& firstKey, const QString& firstValue, const QString& secondKey,
                                    const QString& valueText, int indent);
  // As ServiceRequestText, the value rendered at level indent + 1.
  static QString ServiceRequestTextFromJson(const QString& firstKey, const QString& firstValue,
                                            const QString& secondKey, const TJsonValue& value, int indent);
  // The items of a JSON list: strings as they are, other values as their JSON text.
  // EInvalidCast for a value that is not a list.
  static QStringList ListToStrings(const TJsonValue& list);
  // As ListToStrings (the value must be a list).
  static QStringList ChildToStrings(const TJsonValue& value);
  static TJsonValue StringsToList(const QStringList& strings);
  // {key: value, "params": params}.
  static TJsonValue MakeRequest(const QString& key, const QString& value, const TJsonValue& params);
  // "[" + the strings as comma text (TCommaStrings) + "]".
  static QString StringArrayToText(const QStringList& strings);
};

/*
 * Writes JSON values as indented text, builds request texts around them, and reads objects and
 * lists back. The indented text comes from render, which appends to one string and calls itself
 * for nested values; keys and scalars go through the library's compact writer, so escaping happens
 * in one place. Reading limits the nesting during the parse, before a deep value exists. No state
 * is kept between calls.
 */
#include "model/JsonUtils.h"

#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

namespace {

const QString CrLf = QStringLiteral("\r\n");

QString blanks(int level) { return QString(2 * std::max(level, 0), u' '); }

// A scalar as compact JSON, every character outside ASCII escaped.
QString scalarText(const TJsonValue& value) { return QString::fromStdString(value.dump(-1, ' ', true)); }

QString quoted(const QString& text) { return scalarText(TJsonValue(text.toStdString())); }

void render(const TJsonValue& value, int level, QString& out) {
  if (!value.is_structured()) {
    out += scalarText(value);
    return;
  }
  const bool object = value.is_object();
  if (value.empty()) {
    out += object ? QStringLiteral("{}") : QStringLiteral("[]");
    return;
  }
  out += object ? u'{' : u'[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out += first ? CrLf : QStringLiteral(",") + CrLf;
    first = false;
    out += blanks(level + 1);
    // Only object iterators have a key; the library throws when a list iterator is asked for one.
    if (object) out += quoted(QString::fromStdString(it.key())) + u':';
    render(*it, level + 1, out);
  }
  out += CrLf + blanks(level) + (object ? u'}' : u']');
}

}  // namespace

QString TJsonUtils::FormatDate(TDateTime date) { return FormatDateTime(u"yyyy-mm-dd", date); }

QString TJsonUtils::JsonToText(const TJsonValue& value) { return JsonToTextAt(value, 0); }

QString TJsonUtils::JsonToTextAt(const TJsonValue& value, int level) {
  QString text;
  render(value, level, text);
  return text;
}

TJsonValue TJsonUtils::ParseObject(const QString& text) {
  TJsonValue value;
  // The parser itself keeps no stack, but copying, writing and freeing a value recurse
  // once per level: a text from outside may not nest deeper than MaxDepth.
  const auto limitDepth = [](int depth, TJsonValue::parse_event_t event, TJsonValue&) {
    // The outermost object or list starts at depth 0, so with MaxDepth 64 the depths 0 to 63 pass
    // and the 65th nested start throws.
    if (depth >= MaxDepth &&
        (event == TJsonValue::parse_event_t::object_start || event == TJsonValue::parse_event_t::array_start))
      throw EConvertError(QStringLiteral("Invalid JSON text: nested deeper than %1 levels").arg(MaxDepth));
    // Returning false would make the parser drop the value instead of keeping it.
    return true;
  };
  try {
    value = TJsonValue::parse(text.toStdString(), limitDepth);
  } catch (const nlohmann::json::exception& e) {
    throw EConvertError(QStringLiteral("Invalid JSON text: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!value.is_object()) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return value;
}

// The value text goes in unescaped, so it must already be JSON.
QString TJsonUtils::ServiceRequestText(const QString& firstKey, const QString& firstValue, const QString& secondKey,
                                       const QString& valueText, int indent) {
  const QString pad = blanks(indent);
  return pad + u'{' + CrLf + pad + QStringLiteral("  ") + quoted(firstKey) + u':' + quoted(firstValue) + u',' + CrLf +
         pad + QStringLiteral("  ") + quoted(secondKey) + u':' + (valueText.isEmpty() ? QStringLiteral("\"\"") : valueText) +
         CrLf + pad + u'}' + CrLf;
}

// The value follows a key that is already one level in, hence indent + 1: at indent 0 its members
// start with 4 blanks and its closing brace with 2, in line with the key.
QString TJsonUtils::ServiceRequestTextFromJson(const QString& firstKey, const QString& firstValue,
                                               const QString& secondKey, const TJsonValue& value, int indent) {
  return ServiceRequestText(firstKey, firstValue, secondKey, JsonToTextAt(value, indent + 1), indent);
}

QStringList TJsonUtils::ListToStrings(const TJsonValue& list) {
  if (!list.is_array()) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  QStringList strings;
  for (const TJsonValue& item : list)
    strings << (item.is_string() ? QString::fromStdString(item.get<std::string>()) : scalarText(item));
  return strings;
}

QStringList TJsonUtils::ChildToStrings(const TJsonValue& value) { return ListToStrings(value); }

// Not a full inverse of ListToStrings: a list holding the number 5 comes back holding the string
// "5".
TJsonValue TJsonUtils::StringsToList(const QStringList& strings) {
  TJsonValue list = TJsonValue::array();
  for (const QString& s : strings) list.push_back(s.toStdString());
  return list;
}

TJsonValue TJsonUtils::MakeRequest(const QString& key, const QString& value, const TJsonValue& params) {
  TJsonValue request = TJsonValue::object();
  request[key.toStdString()] = value.toStdString();
  // Set last, so if the key is itself "params" the parameters replace its value.
  request["params"] = params;
  return request;
}

QString TJsonUtils::StringArrayToText(const QStringList& strings) {
  return u'[' + TCommaStrings(strings).GetCommaText() + u']';
}

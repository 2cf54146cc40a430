#include "store/StreamDump.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"
#include "store/ComponentStream.h"
#include "store/PersistentList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

std::vector<std::shared_ptr<TComponent>> ReadRootComponents(QByteArrayView bytes) {
  std::vector<std::shared_ptr<TComponent>> objects;
  TReader reader(bytes);
  do {
    objects.push_back(reader.ReadRootComponent());
  } while (reader.Position() < reader.Size());
  return objects;
}

QByteArray RootComponentsToBytes(const std::vector<std::shared_ptr<TComponent>>& objects) {
  QByteArray out;
  TWriter writer(out);
  for (const auto& object : objects) writer.WriteRootComponent(*object);
  return out;
}

namespace {

// Writes the JSON text, two blanks of indentation per level; the caller gives keys
// and values in the order they are to appear.
class JsonOut {
public:
  QByteArray& Text() { return m_out; }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }

  void Key(QByteArrayView key) {
    item();
    string(QString::fromLatin1(key.data(), key.size()));
    m_out.append(": ");
    m_afterKey = true;
  }

  void String(const QString& text) { item(); string(text); }
  void Raw(QByteArrayView literal) { item(); m_out.append(literal.data(), literal.size()); }
  void Integer(int64_t value) { Raw(QByteArray::number(static_cast<qlonglong>(value))); }
  void Unsigned(uint64_t value) { Raw(QByteArray::number(static_cast<qulonglong>(value))); }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Null() { Raw("null"); }

  // The shortest text that reads back as the same value; NaN and the infinities,
  // which JSON has no number for, as the strings "NaN", "Infinity", "-Infinity".
  template <class F>
  void Number(F value) {
    if (std::isnan(value)) return String(QStringLiteral("NaN"));
    if (std::isinf(value)) return String(value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity"));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    Raw(QByteArrayView(buffer, result.ptr - buffer));
  }

private:
  void open(char bracket) {
    item();
    m_out.append(bracket);
    m_first.push_back(true);
  }
  void close(char bracket) {
    const bool empty = m_first.back();
    m_first.pop_back();
    if (!empty) newline();
    m_out.append(bracket);
  }
  // Before a value or key: the comma and line break it needs.
  void item() {
    if (m_afterKey) {
      m_afterKey = false;
      return;
    }
    if (m_first.empty()) return;
    if (!m_first.back()) m_out.append(',');
    m_first.back() = false;
    newline();
  }
  void newline() {
    m_out.append('\n');
    m_out.append(QByteArray(2 * static_cast<qsizetype>(m_first.size()), ' '));
  }
  void string(const QString& text) {
    m_out.append('"');
    for (const QChar c : text) {
      const char16_t u = c.unicode();
      switch (u) {
        case u'"': m_out.append("\\\""); break;
        case u'\\': m_out.append("\\\\"); break;
        case u'\n': m_out.append("\\n"); break;
        case u'\r': m_out.append("\\r"); break;
        case u'\t': m_out.append("\\t"); break;
        default:
          if (u < 0x20 || (u >= 0xD800 && u <= 0xDFFF)) {
            // Control characters, and each UTF-16 unit of a pair (or a lone one,
            // which a wide string may hold) escaped as it is.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
            m_out.append(escaped);
          } else {
            m_out.append(QString(c).toUtf8());
          }
      }
    }
    m_out.append('"');
  }

  QByteArray m_out;
  std::vector<bool> m_first;  // per open bracket: nothing written in it yet
  bool m_afterKey = false;
};

// Days from 1 January 0001 to 31 December 9999, the dates the text form can show.
constexpr double kFirstDate = -693593.0;
constexpr double kLastDate = 2958466.0;

// Collects the properties a class defines itself, with the bytes the writer would
// write for each, as DefineProperties hands them over.
class DefinedProperties final : public TFiler {
public:
  struct Property {
    QByteArray name;
    bool binary = false;
    QByteArray bytes;  // binary: the block; otherwise the value as the writer writes it
  };
  std::vector<Property> found;

  void DefineProperty(const char* name, const std::function<void(TReader&)>&,
                      const std::function<void(TWriter&)>& write, bool hasData) override {
    if (!hasData || !write) return;
    Property p{name, false, {}};
    TWriter writer(p.bytes);
    write(writer);
    found.push_back(std::move(p));
  }
  void DefineBinaryProperty(const char* name, const std::function<void(QByteArrayView)>&,
                            const std::function<void(QByteArray&)>& write, bool hasData) override {
    if (!hasData || !write) return;
    Property p{name, true, {}};
    write(p.bytes);
    found.push_back(std::move(p));
  }
};

class PropertyDumper {
public:
  explicit PropertyDumper(JsonOut& json) : m_json(json) {}

  void Component(const TComponent& component) {
    enter();
    m_json.BeginObject();
    m_json.Key("class");
    m_json.String(QString::fromLatin1(component.ClassName()));
    if (!component.GetName().isEmpty()) {
      m_json.Key("name");
      m_json.String(component.GetName());
    }
    m_json.Key("properties");
    Properties(component);
    bool any = false;
    component.GetChildren([&](TComponent& child) {
      if (!any) {
        m_json.Key("children");
        m_json.BeginArray();
        any = true;
      }
      Component(child);
    });
    if (any) m_json.EndArray();
    m_json.EndObject();
    leave();
  }

private:
  void enter() {
    if (++m_depth > kMaxStreamDepth)
      throw EWriteError(QStringLiteral("Objects nest deeper than %1 levels").arg(kMaxStreamDepth));
  }
  void leave() { --m_depth; }

  // Every published property in table order, a re-declared one once, at the place
  // of its first declaration with the last declaration's value, as the class
  // library's property list keeps it (the stream writer writes a stored one at the
  // last declaration's place); then those the class defines itself that it would
  // write now. A string list's lines are always there, an empty list too.
  void Properties(const TPersistent& object) {
    m_json.BeginObject();
    const TClassInfo& cls = object.ClassType();
    const auto& props = cls.Properties();
    std::vector<const TPropInfo*> redeclared;  // listed already, at an earlier place
    for (size_t i = 0; i < props.size(); ++i) {
      const TPropInfo* p = cls.IsShadowed(i) ? cls.FindProperty(props[i]->Name) : props[i];
      if (std::find(redeclared.begin(), redeclared.end(), p) != redeclared.end()) continue;
      if (cls.IsShadowed(i)) redeclared.push_back(p);
      m_json.Key(p->Name);
      Value(object, *p);
    }
    DefinedProperties defined;
    const_cast<TPersistent&>(object).DefineProperties(defined);
    const auto* strings = dynamic_cast<const TStrings*>(&object);
    const auto* list = dynamic_cast<const TPersistentList*>(&object);
    const auto lines = [&] {
      m_json.Key("Strings");
      m_json.BeginArray();
      for (int i = 0; i < strings->Count(); ++i) m_json.String(strings->Get(i));
      m_json.EndArray();
    };
    bool linesListed = false;
    for (const auto& p : defined.found) {
      if (strings && !p.binary && p.name == "Strings") {
        lines();
        linesListed = true;
        continue;
      }
      m_json.Key(p.name);
      if (list && !p.binary && p.name == "Data") {
        // A persistent list's items, each a component of its own.
        m_json.BeginArray();
        for (int i = 0; i < list->Count(); ++i) Component(*list->Items(i));
        m_json.EndArray();
      } else {
        m_json.String(QString::fromLatin1(p.bytes.toHex()));
      }
    }
    // An empty list is not written, but its lines are listed all the same.
    if (strings && !linesListed) lines();
    m_json.EndObject();
  }

  void Object(const TPersistent& object) {
    enter();
    m_json.BeginObject();
    m_json.Key("class");
    m_json.String(QString::fromLatin1(object.ClassName()));
    if (const auto* component = dynamic_cast<const TComponent*>(&object)) {
      // A reference to a component elsewhere, which the stream does not hold.
      m_json.Key("name");
      m_json.String(component->GetName());
    } else {
      m_json.Key("properties");
      Properties(object);
      if (const auto* collection = dynamic_cast<const TCollection*>(&object)) {
        m_json.Key("items");
        m_json.BeginArray();
        for (int i = 0; i < collection->Count(); ++i) Object(*collection->Items(i));
        m_json.EndArray();
      }
    }
    m_json.EndObject();
    leave();
  }

  void Value(const TPersistent& object, const TPropInfo& p) {
    switch (p.Kind) {
      case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Int16:
      case TPropKind::UInt16: case TPropKind::Int32: case TPropKind::Int64:
        return m_json.Integer(p.GetOrd(&object));
      case TPropKind::UInt32:
        return m_json.Unsigned(static_cast<uint32_t>(p.GetOrd(&object)));
      case TPropKind::Bool:
        return m_json.Bool(p.GetOrd(&object) != 0);
      case TPropKind::Enum: {
        const int64_t ordinal = p.GetOrd(&object);
        m_json.BeginObject();
        m_json.Key("ordinal");
        m_json.Integer(ordinal);
        m_json.Key("name");
        const QByteArray name = p.EnumType->Name(ordinal);
        if (name.isEmpty()) m_json.Null();
        else m_json.String(QString::fromLatin1(name));
        m_json.EndObject();
        return;
      }
      case TPropKind::Set: {
        const auto bits = static_cast<uint32_t>(p.GetOrd(&object));
        m_json.BeginArray();
        for (int i = 0; i < 32; ++i) {
          if (!(bits & (uint32_t{1} << i))) continue;
          const QByteArray name = p.EnumType->Name(i);
          if (name.isEmpty()) m_json.Integer(i);  // a member the type does not name
          else m_json.String(QString::fromLatin1(name));
        }
        m_json.EndArray();
        return;
      }
      case TPropKind::String:
        return m_json.String(p.RawBytes ? Windows1252::decode(p.GetBytes(&object)) : p.GetStr(&object));
      case TPropKind::Single:
        return m_json.Number(static_cast<float>(p.GetFloat(&object)));
      case TPropKind::Double:
        return m_json.Number(static_cast<double>(p.GetFloat(&object)));
      case TPropKind::Extended: {
        const long double value = p.GetFloat(&object);
        unsigned char bytes[Extended80::Size];
        Extended80::Encode(value, bytes);
        m_json.BeginObject();
        m_json.Key("value");
        m_json.Number(ToDoubleSafe(value));
        m_json.Key("bytes");
        m_json.String(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), Extended80::Size).toHex()));
        m_json.EndObject();
        return;
      }
      case TPropKind::DateTime: {
        const auto days = static_cast<double>(p.GetFloat(&object));
        m_json.BeginObject();
        m_json.Key("days");
        m_json.Number(days);
        m_json.Key("text");
        if (std::isfinite(days) && days >= kFirstDate && days < kLastDate)
          m_json.String(FormatDateTime(u"yyyy-mm-dd'T'hh:nn:ss.zzz", days));
        else
          m_json.Null();
        m_json.EndObject();
        return;
      }
      case TPropKind::Currency:
        return Money(p.GetOrd(&object));
      case TPropKind::Class: {
        const TPersistent* inner = p.GetObject(&object);
        if (!inner) return m_json.Null();
        return Object(*inner);
      }
    }
  }

  // Ten-thousandths as the exact decimal, no trailing zeros.
  void Money(int64_t ticks) {
    const bool negative = ticks < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
    QByteArray text = negative ? "-" : "";
    text += QByteArray::number(static_cast<qulonglong>(magnitude / 10000));
    QByteArray fraction = QByteArray::number(static_cast<qulonglong>(magnitude % 10000)).rightJustified(4, '0');
    while (fraction.endsWith('0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += '.' + fraction;
    m_json.Raw(text);
  }

  JsonOut& m_json;
  int m_depth = 0;
};

}  // namespace

QByteArray PropertyDumpJson(const std::vector<std::shared_ptr<TComponent>>& objects) {
  JsonOut json;
  json.BeginArray();
  PropertyDumper dumper(json);
  for (const auto& object : objects) dumper.Component(*object);
  json.EndArray();
  json.Text().append('\n');
  return json.Text();
}

/*
 * Turns an object's property table into indented text lines and hands them to the debug log as one
 * message. ObjectPropertyDump starts a recursive walk at level 0, and the walk appends to a single
 * shared list, so a nested object's lines follow directly after the line that names it.
 * TCodeSite::LogObject joins those lines into the detail text of its message.
 */
#include "store/CSObjectDump.h"

#include "platform/Windows1252.h"
#include "platform/CSIntf.h"
#include "store/Classes.h"
#include "store/ComponentStream.h"

namespace {

// Objects nest at most this deep in a dump (a property tree that loops stops here).
constexpr int kMaxDumpDepth = 16;

// Each level indents by two blanks. The switch on the property kind decides which getter is used,
// since the value must be fetched in the form its kind is held in.
void dump(const TPersistent& object, const QString& dateTimeFormat, int level, QStringList& lines) {
  const QString indent(2 * level, QLatin1Char(' '));
  for (const TPropInfo* p : object.ClassType().Properties()) {
    const QString head = indent + QString::fromLatin1(p->Name) + QLatin1Char('=');
    switch (p->Kind) {
      case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Int16:
      case TPropKind::UInt16: case TPropKind::Int32: case TPropKind::UInt32:
        lines.append(head + QString::number(p->GetOrd(&object)));
        break;
      case TPropKind::Int64:
        lines.append(head + QStringLiteral("<<Not Implemented Yet>>"));
        break;
      case TPropKind::Bool: case TPropKind::Enum:
        lines.append(head + QString::fromLatin1(GetEnumName(*p, p->GetOrd(&object))));
        break;
      case TPropKind::Set: {
        lines.append(head + QLatin1Char('[') + QString::fromLatin1(p->TypeName) + QLatin1Char(']'));
        const int64_t bits = p->GetOrd(&object);
        // Bit i of the ordinal stands for member i of the set's element type: with bits = 5,
        // members 0 and 2 print True and member 1 prints False. At most 32 members are listed.
        for (int i = 0; i < p->EnumType->Count() && i < 32; ++i)
          lines.append(indent + QStringLiteral("  ") + QString::fromLatin1(p->EnumType->Name(i)) +
                       ((bits >> i) & 1 ? QStringLiteral("=True") : QStringLiteral("=False")));
        break;
      }
      case TPropKind::String: {
        const QString text = p->RawBytes ? Windows1252::decode(p->GetBytes(&object)) : p->GetStr(&object);
        lines.append(text.isEmpty() ? head : head + QLatin1Char('\'') + text + QLatin1Char('\''));
        break;
      }
      case TPropKind::DateTime:
        lines.append(head + FormatDateTime(dateTimeFormat.isEmpty() ? QStringLiteral("c") : dateTimeFormat,
                                           ToDoubleSafe(p->GetFloat(&object))));
        break;
      case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended:
        lines.append(head + FloatToStr(ToDoubleSafe(p->GetFloat(&object))));
        break;
      case TPropKind::Currency:
        lines.append(head + FloatToStr(Currency{p->GetOrd(&object)}.toDouble()));
        break;
      case TPropKind::Class: {
        // A component is shown by name and not entered, so the walk does not run on through
        // references between components.
        const TPersistent* inner = p->GetObject(&object);
        if (!inner) {
          lines.append(head + QStringLiteral("nil"));
        } else if (auto* component = dynamic_cast<const TComponent*>(inner)) {
          lines.append(head + component->GetName());
        } else {
          lines.append(head + QLatin1Char('(') + QString::fromLatin1(inner->ClassName()) + QLatin1Char(')'));
          // The line naming the inner object is already out, so at the limit only its contents are
          // left out: levels 0 to 15 are dumped, and an object found at level 15 gets its class
          // name alone.
          if (level + 1 < kMaxDumpDepth) dump(*inner, dateTimeFormat, level + 1, lines);
        }
        break;
      }
    }
  }
}

}  // namespace

QStringList ObjectPropertyDump(const TPersistent& object, const QString& dateTimeFormat) {
  QStringList lines;
  dump(object, dateTimeFormat, 0, lines);
  return lines;
}

void TCodeSite::LogObject(const QString& text, const TPersistent* object) {
  // Leaving first spares the whole property walk when logging is off.
  if (!Enabled()) return;
  if (!object) {
    SendMsg(csmError, text + QStringLiteral(": Call to SendObject with nil object"));
    return;
  }
  QString details;
  for (const QString& line : ObjectPropertyDump(*object, DateTimeFormat())) details += line + QStringLiteral("\r\n");
  SendMsg(csmObject, text, QString::fromLatin1(object->ClassName()), details);
}

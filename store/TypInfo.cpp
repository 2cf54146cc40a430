/*
 * Gives access to an object's published properties by table, so that callers need not know its
 * class. TClassInfo joins a class's own TPropInfo entries to its parent's, and the free functions
 * at the end walk that table to reset, compare or copy values. Kind decides which accessors serve
 * a property: ordinals (Currency's ticks among them), floats, text or bytes, or an inner object. A
 * class's table points into its parent's entries, so the parent must be constructed first and
 * outlive it. HoldsDefaults tests what ResetToDefaults sets, so the two must change together.
 */
#include "store/TypInfo.h"

#include "platform/Exceptions.h"
#include "store/Classes.h"
#include "platform/SharedRoutines.h"

#include <cstring>
#include <limits>

// Scales to ten-thousandths, so 1.25 gives 12500 ticks. When it answers false (NaN, an infinity or
// a value out of range), out keeps its old value.
bool CurrencyFromFloat(long double value, Currency& out) {
  if (!std::isfinite(value)) return false;
  const long double scaled = value * 10000.0L;
  // 2^63 and beyond do not fit; the bound itself is exactly representable.
  constexpr long double limit = 9223372036854775808.0L;
  // Both bounds are exclusive, so -2^63 ticks is refused although int64_t could hold it.
  if (!(scaled > -limit && scaled < limit)) return false;
  // Round half to even, as the floating-point unit does by default.
  long double r = std::nearbyint(scaled);
  // Rounding can reach the bound: with a 64-bit significand, scaled may be 2^63 - 0.5, which
  // passes the first check and rounds to the even 2^63. Casting that to int64_t would be
  // undefined.
  if (!(r > -limit && r < limit)) return false;
  out.ticks = static_cast<int64_t>(r);
  return true;
}

// A name's place in the comma-separated list is its ordinal. Blank parts are dropped without using
// up an ordinal, so "a, ,b" gives a = 0 and b = 1.
TEnumInfo::TEnumInfo(const char* typeName, const char* names) : m_typeName(typeName) {
  QByteArray all(names);
  for (const QByteArray& part : all.split(',')) {
    QByteArray name = part.trimmed();
    if (!name.isEmpty()) m_names.push_back(name);
  }
}

QByteArray TEnumInfo::Name(int64_t ordinal) const {
  if (ordinal < 0 || ordinal >= static_cast<int64_t>(m_names.size())) return {};
  return m_names[static_cast<size_t>(ordinal)];
}

// Two passes, so that an exact spelling anywhere in the list wins over an earlier name that
// differs only in case.
int TEnumInfo::Ordinal(QByteArrayView name) const {
  for (size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i].size() == name.size() &&
        std::memcmp(m_names[i].constData(), name.data(), static_cast<size_t>(name.size())) == 0)
      return static_cast<int>(i);
  for (size_t i = 0; i < m_names.size(); ++i)
    if (QByteArrayView(m_names[i]).compare(name, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

QString EnumNameWithoutPrefix(const TEnumInfo& type, int64_t value) {
  const QByteArray name = type.Name(value);
  return name.isEmpty() ? QString() : StripLowerPrefix(QString::fromLatin1(name));
}

const char* PropKindName(TPropKind kind) {
  switch (kind) {
    case TPropKind::Int8: return "Int8";
    case TPropKind::UInt8: return "UInt8";
    case TPropKind::Int16: return "Int16";
    case TPropKind::UInt16: return "UInt16";
    case TPropKind::Int32: return "Int32";
    case TPropKind::UInt32: return "UInt32";
    case TPropKind::Int64: return "Int64";
    case TPropKind::Bool: return "Boolean";
    case TPropKind::Enum: return "Enumeration";
    case TPropKind::Set: return "Set";
    case TPropKind::String: return "String";
    case TPropKind::Single: return "Single";
    case TPropKind::Double: return "Double";
    case TPropKind::Extended: return "Extended";
    case TPropKind::DateTime: return "TDateTime";
    case TPropKind::Currency: return "Currency";
    case TPropKind::Class: return "Class";
  }
  // Reached for a value that no case names. Leaving out a default label lets the compiler warn
  // when a kind is added without a name.
  return "?";
}

// Currency answers true here and in IsFloat: its ticks travel through GetOrd and SetOrd, yet it
// stands for a fractional number. Code that tests both must mind which it asks first.
bool TPropInfo::IsOrdinal() const {
  return IsInteger() || Kind == TPropKind::Bool || Kind == TPropKind::Enum ||
         Kind == TPropKind::Set || Kind == TPropKind::Currency;
}

bool TPropInfo::IsInteger() const {
  switch (Kind) {
    case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Int16:
    case TPropKind::UInt16: case TPropKind::Int32: case TPropKind::UInt32:
    case TPropKind::Int64:
      return true;
    default:
      return false;
  }
}

bool TPropInfo::IsFloat() const {
  return Kind == TPropKind::Single || Kind == TPropKind::Double ||
         Kind == TPropKind::Extended || Kind == TPropKind::DateTime ||
         Kind == TPropKind::Currency;
}

bool TPropInfo::IsReadOnly() const { return !Writable; }

int TPropInfo::OrdSize() const {
  switch (Kind) {
    case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Bool: return 1;
    case TPropKind::Int16: case TPropKind::UInt16: return 2;
    case TPropKind::Int32: case TPropKind::UInt32: return 4;
    case TPropKind::Int64: case TPropKind::Currency: return 8;
    case TPropKind::Enum: return EnumType ? EnumType->OrdSize() : 1;
    // One bit per member, rounded up to 1, 2 or 4 bytes: 8 members take 1, 9 take 2, 17 take 4. A
    // set without a type counts as 32 members.
    case TPropKind::Set: {
      const int n = EnumType ? EnumType->Count() : 32;
      return n <= 8 ? 1 : n <= 16 ? 2 : 4;
    }
    default: return 0;
  }
}

// Must agree with MinValue, where the same kinds have a bound below zero.
bool TPropInfo::IsSigned() const {
  switch (Kind) {
    case TPropKind::Int8: case TPropKind::Int16: case TPropKind::Int32:
    case TPropKind::Int64: case TPropKind::Currency:
      return true;
    default:
      return false;
  }
}

int64_t TPropInfo::MinValue() const {
  switch (Kind) {
    case TPropKind::Int8: return std::numeric_limits<int8_t>::min();
    case TPropKind::Int16: return std::numeric_limits<int16_t>::min();
    case TPropKind::Int32: return std::numeric_limits<int32_t>::min();
    case TPropKind::Int64: case TPropKind::Currency: return std::numeric_limits<int64_t>::min();
    default: return 0;
  }
}

int64_t TPropInfo::MaxValue() const {
  switch (Kind) {
    case TPropKind::Int8: return std::numeric_limits<int8_t>::max();
    case TPropKind::UInt8: return std::numeric_limits<uint8_t>::max();
    case TPropKind::Int16: return std::numeric_limits<int16_t>::max();
    case TPropKind::UInt16: return std::numeric_limits<uint16_t>::max();
    case TPropKind::Int32: return std::numeric_limits<int32_t>::max();
    case TPropKind::UInt32: return std::numeric_limits<uint32_t>::max();
    case TPropKind::Int64: case TPropKind::Currency: return std::numeric_limits<int64_t>::max();
    case TPropKind::Bool: return 1;
    case TPropKind::Enum: return EnumType ? EnumType->Count() - 1 : 0;
    case TPropKind::Set: {
      const int n = EnumType ? EnumType->Count() : 32;
      // The bit mask of all members: 3 members give 7. The cap at 32 keeps a long name list from
      // shifting past the width of int64_t.
      return n >= 32 ? int64_t{0xFFFFFFFF} : (int64_t{1} << n) - 1;
    }
    default: return 0;
  }
}

// The fixed conditions are settled first, and StoredFn is asked about the instance only after
// them. The value is not compared with its default here.
bool TPropInfo::IsStored(const TPersistent* instance) const {
  if (!Stored || IsReadOnly()) return false;
  return StoredFn == nullptr || StoredFn(instance);
}

// Inherited entries come first, then the class's own, so a re-declared property stands in the
// table twice.
TClassInfo::TClassInfo(const char* name, const TClassInfo* parent, Creator create,
                       std::vector<TPropInfo> ownProps, const std::type_info* type)
    : m_name(name), m_parent(parent), m_create(create), m_own(std::move(ownProps)), m_type(type) {
  if (m_parent) m_props = m_parent->m_props;
  m_props.reserve(m_props.size() + m_own.size());
  // These pointers aim into m_own, and derived classes copy them, so m_own must not change after
  // construction.
  for (const TPropInfo& p : m_own) m_props.push_back(&p);
  m_shadowed.assign(m_props.size(), false);
  // An entry is shadowed when a later one has the same name, ignoring case: with Tag at 0 and
  // again at 3, entry 0 is marked and lookups answer entry 3.
  for (size_t i = 0; i < m_props.size(); ++i)
    for (size_t j = i + 1; j < m_props.size(); ++j)
      if (QByteArrayView(m_props[i]->Name).compare(m_props[j]->Name, Qt::CaseInsensitive) == 0)
        m_shadowed[i] = true;
}

// The hint is the index of the property found last; -1 starts at the first entry. Success moves it
// to the match, so names asked for in table order are found at the first comparison. A failed
// search leaves it alone.
const TPropInfo* TClassInfo::FindProperty(QByteArrayView name, int& hint) const {
  const size_t count = m_props.size();
  // Exact spelling first, from the property after the hint on (properties mostly
  // come in table order, some left out); a shadowed one gives way to the later one.
  size_t start = static_cast<size_t>(hint + 1);
  if (start >= count) start = 0;
  // Counts n apart from i so that one full round is made from any start: with 5 entries and a hint
  // of 3 the order is 4, 0, 1, 2, 3. An empty table skips the loop.
  for (size_t n = 0, i = start; n < count; ++n, i = (i + 1 == count ? 0 : i + 1)) {
    const QByteArray& candidate = m_props[i]->Name;
    if (!m_shadowed[i] && candidate.size() == name.size() &&
        std::memcmp(candidate.constData(), name.data(), static_cast<size_t>(name.size())) == 0) {
      hint = static_cast<int>(i);
      return m_props[i];
    }
  }
  // Then ignoring case; own properties shadow the base's, so from the end.
  for (size_t i = count; i-- > 0;) {
    if (m_props[i]->Name.size() == name.size() &&
        QByteArrayView(m_props[i]->Name).compare(name, Qt::CaseInsensitive) == 0) {
      hint = static_cast<int>(i);
      return m_props[i];
    }
  }
  return nullptr;
}

std::shared_ptr<TPersistent> TClassInfo::Create() const {
  if (!m_create)
    throw EInvalidOperation(QStringLiteral("Cannot create an instance of the abstract class %1")
                                .arg(QString::fromLatin1(m_name)));
  return m_create();
}

const TPropInfo* TClassInfo::FindProperty(QByteArrayView name) const {
  // Own properties shadow the base's; search from the end.
  int hint = static_cast<int>(m_props.size());
  // A hint past the end makes the exact pass start at entry 0. The start does not affect the
  // result, since at most one unshadowed entry has a given name.
  return FindProperty(name, hint);
}

// Compares the object's dynamic type, so an instance of a further derived C++ class does not
// match. Without a recorded type the answer is true for any object.
bool TClassInfo::Describes(const TPersistent& object) const {
  return m_type == nullptr || typeid(object) == *m_type;
}

// A class inherits from itself here. Identity is the address of the TClassInfo, so a class must
// have a single one.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c; c = c->m_parent)
    if (c == &other) return true;
  return false;
}

const TPropInfo* GetPropInfo(const TPersistent& instance, QByteArrayView name) {
  return instance.ClassType().FindProperty(name);
}

QByteArray GetEnumName(const TPropInfo& prop, int64_t ordinal) {
  if (prop.Kind == TPropKind::Bool) return ordinal ? "True" : "False";
  return prop.EnumType ? prop.EnumType->Name(ordinal) : QByteArray();
}

// Works through the setters, in table order. Properties that are not stored, not writable or
// governed by a StoredFn keep their values.
void ResetToDefaults(TPersistent& instance) {
  for (const TPropInfo* p : instance.ClassType().Properties()) {
    if (!p->Stored || p->StoredFn || !p->Writable) continue;
    switch (p->Kind) {
      case TPropKind::Class:
        if (TPersistent* o = p->GetObject(&instance)) {
          // Collections and string lists are emptied, and their own published properties stay as
          // they are. Other inner objects are reset through their own tables.
          if (auto* c = dynamic_cast<TCollection*>(o)) c->Clear();
          else if (auto* s = dynamic_cast<TStrings*>(o)) s->Clear();
          else ResetToDefaults(*o);
        }
        break;
      case TPropKind::String:
        if (p->SetBytes) p->SetBytes(&instance, QByteArray());
        else if (p->SetStr) p->SetStr(&instance, QString());
        break;
      case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended:
      case TPropKind::DateTime:
        if (p->SetFloat) p->SetFloat(&instance, 0);
        break;
      default:
        // Covers the ordinal kinds, Currency included; without a declared default the value
        // becomes 0, which for a set means no members.
        if (p->SetOrd) p->SetOrd(&instance, p->HasDefault ? p->Default : 0);
        break;
    }
  }
}

// Applies the same skips as ResetToDefaults but changes nothing, and stops at the first value that
// differs.
bool HoldsDefaults(const TPersistent& instance) {
  for (const TPropInfo* p : instance.ClassType().Properties()) {
    if (!p->Stored || p->StoredFn || !p->Writable) continue;
    switch (p->Kind) {
      case TPropKind::Class:
        if (const TPersistent* o = p->GetObject(&instance)) {
          if (auto* c = dynamic_cast<const TCollection*>(o)) {
            if (c->Count() != 0) return false;
          } else if (auto* l = dynamic_cast<const TStrings*>(o)) {
            if (l->Count() != 0) return false;
          } else if (!HoldsDefaults(*o)) {
            return false;
          }
        }
        break;
      case TPropKind::String:
        if (p->RawBytes ? !p->GetBytes(&instance).isEmpty() : !p->GetStr(&instance).isEmpty()) return false;
        break;
      case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended:
      case TPropKind::DateTime: {
        const long double v = p->GetFloat(&instance);
        // Negative zero compares equal to 0, so the sign bit is tested too: -0.0 counts as
        // changed. NaN differs from 0 and counts as changed as well.
        if (v != 0 || std::signbit(v)) return false;
        break;
      }
      default:
        if (p->GetOrd(&instance) != (p->HasDefault ? p->Default : 0)) return false;
        break;
    }
  }
  return true;
}

// The first object passed decides for the whole class, so it must be newly made and unaltered. A
// negative cached value means not yet known. Relaxed order is enough because nothing but this
// number is shared; two threads may both do the comparison.
bool TClassInfo::NewInstancesHoldDefaults(const TPersistent& fresh) const {
  int known = m_newHoldsDefaults.load(std::memory_order_relaxed);
  if (known < 0) {
    known = HoldsDefaults(fresh) ? 1 : 0;
    m_newHoldsDefaults.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

// Walks the table of dest's class, so source must be of that class or one derived from it; what a
// derived source adds is not copied. Unlike a reset, this copies writable properties whether they
// are stored or not.
void CopyProperties(const TPersistent& source, TPersistent& dest) {
  if (!source.InheritsFrom(dest.ClassType()))
    throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  for (const TPropInfo* p : dest.ClassType().Properties()) {
    if (p->IsReadOnly()) continue;
    switch (p->Kind) {
      case TPropKind::Class: {
        TPersistent* from = p->GetObject(&source);
        TPersistent* to = p->GetObject(&dest);
        // Contents are copied into the object dest already holds, so the two never come to share
        // one through this call. A null on either side leaves dest's property as it was.
        if (from && to && from != to) to->Assign(from);
        break;
      }
      case TPropKind::String:
        if (p->RawBytes) p->SetBytes(&dest, p->GetBytes(&source));
        else p->SetStr(&dest, p->GetStr(&source));
        break;
      case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended:
      case TPropKind::DateTime:
        p->SetFloat(&dest, p->GetFloat(&source));
        break;
      default:
        // Currency passes here as whole ticks, so no floating-point rounding touches it.
        p->SetOrd(&dest, p->GetOrd(&source));
        break;
    }
  }
}

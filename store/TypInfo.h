#pragma once
// Property tables: what each stored class publishes, declared once per class.
//
// A stored class lists its published properties in one table: name, exact kind,
// declared default, stored flag and typed accessors. The component stream, the JSON
// serialisation, the index keys, the importers and the object dump all walk this
// table; base-class properties come first, in declaration order. Name look-up
// ignores case.
//
// Declaring a class:
//
//   // Staff.h
//   ARVALE_ENUM(TStaffRole, srDentist, srHygienist, srNurse)
//   ARVALE_SET(TStaffRoles, TStaffRole)
//
//   class TStaff : public TDataObject {
//     ARVALE_CLASS(TStaff, TDataObject)
//   public:
//     QString Initials;
//     TStaffRole Role = srDentist;        // the declared default, see below
//     TDateTime Started;                  // a double: declared .AsDateTime()
//     int32_t GetChairs() const;  void SetChairs(int32_t);
//   };
//
//   // Staff.cpp
//   ARVALE_DEFINE_CLASS(TStaff,
//     prop<&TStaff::Initials>("Initials"),
//     prop<&TStaff::Role>("Role").Default(srDentist),
//     prop<&TStaff::GetChairs, &TStaff::SetChairs>("Chairs"),
//     prop<&TStaff::Started>("Started").AsDateTime())
//
// The kind comes from the C++ type, so it cannot disagree with the field:
//   int8_t uint8_t int16_t uint16_t int32_t uint32_t int64_t bool
//   an ARVALE_ENUM enumeration, an ARVALE_SET set (or TSet<E>)
//   QString (text, Windows-1252 in the stream), QByteArray (text kept as raw bytes)
//   float (single), double, long double (extended), Currency; a TDateTime is a
//   double, so a date property says so with .AsDateTime() (written as a date)
//   a TPersistent subclass held by value, by pointer or by shared_ptr (class-typed:
//   written under dotted names; a TCollection as a collection; a TStrings as
//   "Name.Strings")
// A property is either a field (`prop<&C::Field>`) or a getter and a setter
// (`prop<&C::Get, &C::Set>`, either may be a field); `nullptr` as the setter makes it
// read-only (listed in dumps, never streamed). Modifiers:
//   .Default(v)    declared default of an ordinal property: written only when different
//   .AsDateTime()  a double that holds a TDateTime
//   .NotStored()   never written (the class library's `stored False`)
//   .StoredIf<&C::IsXStored>()   written only when the const member function says so
//
// Every stored class, subclasses included, has its own ARVALE_CLASS and
// ARVALE_DEFINE_CLASS (with no properties when it adds none); writing an object whose
// class lacks them raises EWriteError. Classes that streams name are registered with
// RegisterClasses (Classes.h). ARVALE_ENUM and ARVALE_SET go at namespace scope.
//
// A constructor may give a new record its starting values. The reader first sets
// every stored property to its declared default (zero, empty, or the `.Default`), so
// that a value left out for being equal to its default reads back as that value
// (a class whose new instances already hold their defaults is not reset).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "platform/SysUtils.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

class TPersistent;
class TClassInfo;

// Currency (ten-thousandths in an int64) and TDateTime (days since 30 December 1899,
// a double) are the runtime's (platform/SysUtils.h).

// Rounds to the nearest ten-thousandth (half to even); false when out of range.
bool CurrencyFromFloat(long double value, Currency& out);

// ---------------------------------------------------------------------------
// Enumerations

// The names of an enumeration's values, in ordinal order (0, 1, ...).
class TEnumInfo {
public:
  // `names` is the comma-separated list as written in the declaration.
  TEnumInfo(const char* typeName, const char* names);

  const QByteArray& TypeName() const { return m_typeName; }
  int Count() const { return static_cast<int>(m_names.size()); }
  // The name of a value; empty when out of range.
  QByteArray Name(int64_t ordinal) const;
  // The value of a name, ignoring case; -1 when none.
  int Ordinal(QByteArrayView name) const;
  // Bytes an ordinal of this type takes (1 up to 256 values, else 2).
  int OrdSize() const { return m_names.size() <= 256 ? 1 : 2; }

private:
  QByteArray m_typeName;
  std::vector<QByteArray> m_names;
};

// Declares an enumeration with its names at namespace scope:
//   ARVALE_ENUM(TEdiStatus, esDontSend, esOpen, esSent)
#define ARVALE_ENUM(Name, ...)                                              \
  enum Name : uint8_t { __VA_ARGS__ };                                      \
  inline const TEnumInfo& ArvaleEnumInfo(Name) {                            \
    static const TEnumInfo& info = *new TEnumInfo(#Name, #__VA_ARGS__);     \
    return info;                                                            \
  }

template <class E>
concept StoredEnum = std::is_enum_v<E> && requires(E e) {
  { ArvaleEnumInfo(e) } -> std::same_as<const TEnumInfo&>;
};

template <StoredEnum E>
const TEnumInfo& EnumInfoOf() { return ArvaleEnumInfo(E{}); }

// A value's name without its leading run of lower-case letters and underscores
// (etUnder18 -> Under18); empty for a value outside the type.
QString EnumNameWithoutPrefix(const TEnumInfo& type, int64_t value);
template <StoredEnum E>
QString EnumNameWithoutPrefix(E value) { return EnumNameWithoutPrefix(EnumInfoOf<E>(), static_cast<int64_t>(value)); }

// ---------------------------------------------------------------------------
// Sets: up to 32 members of a stored enumeration, as the class library publishes them

template <class E>
class TSet {
public:
  using Element = E;
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> elements) {
    for (E e : elements) m_bits |= bit(e);
  }
  static constexpr TSet FromBits(uint32_t bits) { TSet s; s.m_bits = bits; return s; }
  constexpr uint32_t Bits() const { return m_bits; }

  constexpr bool Contains(E e) const { return (m_bits & bit(e)) != 0; }
  constexpr bool Empty() const { return m_bits == 0; }
  constexpr void Include(E e) { m_bits |= bit(e); }
  constexpr void Exclude(E e) { m_bits &= ~bit(e); }

  friend constexpr TSet operator|(TSet a, TSet b) { return FromBits(a.m_bits | b.m_bits); }
  friend constexpr TSet operator&(TSet a, TSet b) { return FromBits(a.m_bits & b.m_bits); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.m_bits & ~b.m_bits); }
  friend constexpr bool operator==(TSet a, TSet b) { return a.m_bits == b.m_bits; }

private:
  static constexpr uint32_t bit(E e) {
    const auto n = static_cast<unsigned>(e);
    return n < 32 ? (uint32_t{1} << n) : 0;
  }
  uint32_t m_bits = 0;
};

// Declares a named set type (the name shows in object dumps):
//   ARVALE_SET(TTreatmentStates, TTreatmentState)
#define ARVALE_SET(Name, Enum)                                              \
  struct Name : TSet<Enum> {                                                \
    using TSet<Enum>::TSet;                                                 \
    constexpr Name(TSet<Enum> s) : TSet<Enum>(s) {}                         \
    static const char* SetTypeName() { return #Name; }                      \
  };

template <class S>
concept StoredSet = requires { typename S::Element; } &&
    std::is_base_of_v<TSet<typename S::Element>, S> && StoredEnum<typename S::Element>;

// ---------------------------------------------------------------------------
// Property descriptions

enum class TPropKind : uint8_t {
  Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64,
  Bool, Enum, Set,
  String,
  Single, Double, Extended, DateTime, Currency,
  Class,
};

// The kind's name for messages and dumps ("Int32", "Enum", ...).
const char* PropKindName(TPropKind kind);

struct TPropInfo {
  QByteArray Name;
  TPropKind Kind = TPropKind::Int32;
  // Enumerations: the type; sets: the element type.
  const TEnumInfo* EnumType = nullptr;
  // Sets: the set type's name; enumerations: the enumeration's name.
  QByteArray TypeName;
  // Text kept as raw bytes (QByteArray), never through the code page.
  bool RawBytes = false;
  // Has a setter (class-typed: is assigned into), so the stream reads and writes it.
  bool Writable = true;

  bool HasDefault = false;
  int64_t Default = 0;  // ordinals: the value as GetOrd gives it

  bool Stored = true;
  bool (*StoredFn)(const TPersistent*) = nullptr;

  // Class-typed properties: the declared class.
  const TClassInfo& (*PropClass)() = nullptr;

  // Typed accessors; only those of the property's kind are set. Ordinals (integers,
  // booleans 0/1, enumerations, sets as their bits, currency as ten-thousandths)
  // go through GetOrd/SetOrd; floating-point kinds through GetFloat/SetFloat; text
  // through GetStr/SetStr (QString) or GetBytes/SetBytes (raw); class-typed
  // properties hand out the object they hold.
  int64_t (*GetOrd)(const TPersistent*) = nullptr;
  void (*SetOrd)(TPersistent*, int64_t) = nullptr;
  long double (*GetFloat)(const TPersistent*) = nullptr;
  void (*SetFloat)(TPersistent*, long double) = nullptr;
  QString (*GetStr)(const TPersistent*) = nullptr;
  void (*SetStr)(TPersistent*, const QString&) = nullptr;
  QByteArray (*GetBytes)(const TPersistent*) = nullptr;
  void (*SetBytes)(TPersistent*, const QByteArray&) = nullptr;
  TPersistent* (*GetObject)(const TPersistent*) = nullptr;

  bool IsOrdinal() const;      // integers, Int64, booleans, enumerations, sets, currency
  bool IsInteger() const;      // the eight- to 64-bit integer kinds
  bool IsFloat() const;        // single, double, extended, date, currency
  bool IsReadOnly() const;     // no setter (class-typed: no object)
  // Width in bytes of an ordinal as an index key stores it.
  int OrdSize() const;
  bool IsSigned() const;
  // Lowest and highest value an integer of this kind holds.
  int64_t MinValue() const;
  int64_t MaxValue() const;
  // Whether the stream writer considers the property at all for this object (its
  // stored flag or function; read-only properties are never written).
  bool IsStored(const TPersistent* instance) const;
};

// ---------------------------------------------------------------------------
// Class descriptions

class TClassInfo {
public:
  using Creator = std::shared_ptr<TPersistent> (*)();

  TClassInfo(const char* name, const TClassInfo* parent, Creator create,
             std::vector<TPropInfo> ownProps, const std::type_info* type = nullptr);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const QByteArray& Name() const { return m_name; }
  const TClassInfo* Parent() const { return m_parent; }
  // Makes a new instance; nullptr for an abstract class.
  Creator CreateFn() const { return m_create; }
  std::shared_ptr<TPersistent> Create() const;

  // Every published property, base class first, in declaration order.
  const std::vector<const TPropInfo*>& Properties() const { return m_props; }
  // Whether Properties()[index] is declared again further on (a subclass re-declares
  // a base property, for instance as not stored): writers take the later one only.
  bool IsShadowed(size_t index) const { return m_shadowed[index]; }
  const std::vector<TPropInfo>& OwnProperties() const { return m_own; }
  // Look-up by name, ignoring case; nullptr when none.
  const TPropInfo* FindProperty(QByteArrayView name) const;
  // The same, trying the property after index `hint` first; sets `hint` to the
  // index found (for reading properties that come in table order).
  const TPropInfo* FindProperty(QByteArrayView name, int& hint) const;

  bool InheritsFrom(const TClassInfo& other) const;
  // False when the object's C++ class is a subclass that lacks its own ARVALE_CLASS
  // (it would be written under this class's name, without its own properties).
  bool Describes(const TPersistent& object) const;

  // Whether a new instance, like `fresh`, already holds the declared defaults (then
  // the reader need not reset it); worked out once per class from the first one.
  bool NewInstancesHoldDefaults(const TPersistent& fresh) const;

  template <class C>
  static TClassInfo Make(const char* name, std::vector<TPropInfo> props);

private:
  QByteArray m_name;
  const TClassInfo* m_parent;
  Creator m_create;
  std::vector<TPropInfo> m_own;
  std::vector<const TPropInfo*> m_props;
  std::vector<bool> m_shadowed;  // a later property has the same name
  mutable std::atomic<int> m_newHoldsDefaults{-1};
  const std::type_info* m_type;
};

// Put first in the class body of every stored class (leaves access public):
//   class TStaff : public TDataObject { ARVALE_CLASS(TStaff, TDataObject) ... };
#define ARVALE_CLASS(Class, Base)                                           \
public:                                                                     \
  using inherited = Base;                                                   \
  static const TClassInfo& StaticClass();                                   \
  const TClassInfo& ClassType() const override { return StaticClass(); }

// In the class's .cpp: its own published properties, in declaration order.
// Type information is never destroyed (nor is the class registry): an object that
// goes at the very end of the process, after exit() from anywhere, still streams.
#define ARVALE_DEFINE_CLASS(Class, ...)                                     \
  const TClassInfo& Class::StaticClass() {                                  \
    static const TClassInfo& info = *new TClassInfo(TClassInfo::Make<Class>(#Class, {__VA_ARGS__})); \
    return info;                                                            \
  }

// ---------------------------------------------------------------------------
// Generic access by property (used by everything that walks the tables)

const TPropInfo* GetPropInfo(const TPersistent& instance, QByteArrayView name);
QByteArray GetEnumName(const TPropInfo& prop, int64_t ordinal);
// Resets every stored, writable property to its declared default (zero, empty,
// or the `.Default`); class-typed properties are reset inside (collections and
// string lists emptied).
void ResetToDefaults(TPersistent& instance);
// Whether every stored, writable property holds its declared default.
bool HoldsDefaults(const TPersistent& instance);
// Copies every published, writable property of `dest`'s class from `source`, which
// must be of that class or a subclass (else EInvalidCast); class-typed properties
// are copied with their Assign.
void CopyProperties(const TPersistent& source, TPersistent& dest);

// ---------------------------------------------------------------------------
// Implementation of the declarations above

namespace typinfo_detail {

template <class T> struct MemberTraits;
template <class C, class V> struct MemberTraits<V C::*> {
  using Class = C;
  using Value = V;
  static constexpr bool IsField = !std::is_function_v<V>;
};
template <class C, class R> struct MemberTraits<R (C::*)() const> {
  using Class = C; using Value = std::remove_cvref_t<R>; static constexpr bool IsField = false;
};
template <class C, class R> struct MemberTraits<R (C::*)() const noexcept> {
  using Class = C; using Value = std::remove_cvref_t<R>; static constexpr bool IsField = false;
};
template <class C, class A> struct MemberTraits<void (C::*)(A)> {
  using Class = C; using Value = std::remove_cvref_t<A>; static constexpr bool IsField = false;
};
template <class C, class A> struct MemberTraits<void (C::*)(A) noexcept> {
  using Class = C; using Value = std::remove_cvref_t<A>; static constexpr bool IsField = false;
};

template <class T> struct SmartPointee { using Type = void; };
template <class T> struct SmartPointee<T*> { using Type = T; };
template <class T> struct SmartPointee<std::shared_ptr<T>> { using Type = T; };
template <class T> struct SmartPointee<std::unique_ptr<T>> { using Type = T; };

template <class V>
constexpr bool IsObjectValue =
    std::is_base_of_v<TPersistent, V> ||
    std::is_base_of_v<TPersistent, typename SmartPointee<V>::Type>;

template <class V>
struct ObjectClass {
  using Type = std::conditional_t<std::is_base_of_v<TPersistent, V>, V, typename SmartPointee<V>::Type>;
};

template <class V>
constexpr TPropKind KindOf() {
  if constexpr (std::is_same_v<V, bool>) return TPropKind::Bool;
  else if constexpr (std::is_same_v<V, int8_t>) return TPropKind::Int8;
  else if constexpr (std::is_same_v<V, uint8_t>) return TPropKind::UInt8;
  else if constexpr (std::is_same_v<V, int16_t>) return TPropKind::Int16;
  else if constexpr (std::is_same_v<V, uint16_t>) return TPropKind::UInt16;
  else if constexpr (std::is_same_v<V, int32_t>) return TPropKind::Int32;
  else if constexpr (std::is_same_v<V, uint32_t>) return TPropKind::UInt32;
  else if constexpr (std::is_same_v<V, int64_t>) return TPropKind::Int64;
  else if constexpr (StoredEnum<V>) return TPropKind::Enum;
  else if constexpr (StoredSet<V>) return TPropKind::Set;
  else if constexpr (std::is_same_v<V, QString> || std::is_same_v<V, QByteArray>) return TPropKind::String;
  else if constexpr (std::is_same_v<V, float>) return TPropKind::Single;
  else if constexpr (std::is_same_v<V, double>) return TPropKind::Double;
  else if constexpr (std::is_same_v<V, long double>) return TPropKind::Extended;
  else if constexpr (std::is_same_v<V, Currency>) return TPropKind::Currency;
  else if constexpr (IsObjectValue<V>) return TPropKind::Class;
  else static_assert(sizeof(V) == 0, "this type cannot be a published property");
}

template <class V>
int64_t ToOrd(const V& v) {
  if constexpr (std::is_same_v<V, bool>) return v ? 1 : 0;
  else if constexpr (std::is_integral_v<V>) return static_cast<int64_t>(v);
  else if constexpr (std::is_enum_v<V>) return static_cast<int64_t>(v);
  else if constexpr (std::is_same_v<V, Currency>) return v.ticks;
  else return static_cast<int64_t>(v.Bits());
}

template <class V>
V FromOrd(int64_t o) {
  if constexpr (std::is_same_v<V, bool>) return o != 0;
  else if constexpr (std::is_integral_v<V>) return static_cast<V>(o);
  else if constexpr (std::is_enum_v<V>) return static_cast<V>(o);
  else if constexpr (std::is_same_v<V, Currency>) return Currency{o};
  else return V(TSet<typename V::Element>::FromBits(static_cast<uint32_t>(o)));
}

// Reads the value through a field or a getter.
template <auto Get, class C>
decltype(auto) Read(const C* o) {
  if constexpr (MemberTraits<decltype(Get)>::IsField) return (o->*Get);
  else return (o->*Get)();
}

template <auto Set, class C, class V>
void Write(C* o, V&& v) {
  if constexpr (MemberTraits<decltype(Set)>::IsField) o->*Set = std::forward<V>(v);
  else (o->*Set)(std::forward<V>(v));
}

}  // namespace typinfo_detail

// One property declaration; converts to TPropInfo.
template <class V>
class TPropDecl {
public:
  explicit TPropDecl(TPropInfo info) : m_info(std::move(info)) {}

  // The declared default of an ordinal property.
  TPropDecl&& Default(const V& value) && {
    static_assert(typinfo_detail::KindOf<V>() != TPropKind::Class &&
                  !std::is_floating_point_v<V> &&
                  !std::is_same_v<V, QString> && !std::is_same_v<V, QByteArray>,
                  "only ordinal properties declare a default");
    m_info.HasDefault = true;
    m_info.Default = typinfo_detail::ToOrd<V>(value);
    return std::move(*this);
  }
  // A double property that holds a TDateTime: written as a date, shown as one.
  TPropDecl&& AsDateTime() && {
    static_assert(std::is_same_v<V, double>, "only a double property holds a TDateTime");
    m_info.Kind = TPropKind::DateTime;
    return std::move(*this);
  }
  TPropDecl&& NotStored() && {
    m_info.Stored = false;
    return std::move(*this);
  }
  template <auto Fn>
  TPropDecl&& StoredIf() && {
    using C = typename typinfo_detail::MemberTraits<decltype(Fn)>::Class;
    m_info.StoredFn = [](const TPersistent* o) -> bool {
      return (static_cast<const C*>(o)->*Fn)();
    };
    return std::move(*this);
  }

  operator TPropInfo() && { return std::move(m_info); }

private:
  TPropInfo m_info;
};

// A published property: a field (`prop<&C::Field>`), or getter and setter.
template <auto Get, auto Set = Get>
TPropDecl<typename typinfo_detail::MemberTraits<decltype(Get)>::Value> prop(const char* name) {
  using namespace typinfo_detail;
  using C = typename MemberTraits<decltype(Get)>::Class;
  using V = typename MemberTraits<decltype(Get)>::Value;
  constexpr TPropKind kind = KindOf<V>();
  constexpr bool readOnly = std::is_same_v<decltype(Set), std::nullptr_t>;
  if constexpr (!readOnly) {
    static_assert(std::is_same_v<typename MemberTraits<decltype(Set)>::Value, V>,
                  "getter and setter disagree on the property's type");
  }

  TPropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Writable = !readOnly;
  if constexpr (kind == TPropKind::Enum) {
    p.EnumType = &EnumInfoOf<V>();
    p.TypeName = p.EnumType->TypeName();
  } else if constexpr (kind == TPropKind::Set) {
    p.EnumType = &EnumInfoOf<typename V::Element>();
    if constexpr (requires { V::SetTypeName(); }) p.TypeName = V::SetTypeName();
    else p.TypeName = "set of " + p.EnumType->TypeName();
  }

  if constexpr (kind == TPropKind::Class) {
    using O = typename ObjectClass<V>::Type;
    p.PropClass = &O::StaticClass;
    p.GetObject = [](const TPersistent* o) -> TPersistent* {
      C* c = const_cast<C*>(static_cast<const C*>(o));
      if constexpr (MemberTraits<decltype(Get)>::IsField) {
        if constexpr (std::is_base_of_v<TPersistent, V>) return &(c->*Get);
        else if constexpr (std::is_pointer_v<V>) return c->*Get;
        else return (c->*Get).get();
      } else {
        auto&& v = (c->*Get)();
        if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(v)>>) return v;
        else return v.get();
      }
    };
  } else if constexpr (kind == TPropKind::String) {
    if constexpr (std::is_same_v<V, QByteArray>) {
      p.RawBytes = true;
      p.GetBytes = [](const TPersistent* o) -> QByteArray { return Read<Get>(static_cast<const C*>(o)); };
      if constexpr (!readOnly)
        p.SetBytes = [](TPersistent* o, const QByteArray& v) { Write<Set>(static_cast<C*>(o), v); };
    } else {
      p.GetStr = [](const TPersistent* o) -> QString { return Read<Get>(static_cast<const C*>(o)); };
      if constexpr (!readOnly)
        p.SetStr = [](TPersistent* o, const QString& v) { Write<Set>(static_cast<C*>(o), v); };
    }
  } else if constexpr (kind == TPropKind::Single || kind == TPropKind::Double ||
                       kind == TPropKind::Extended) {
    p.GetFloat = [](const TPersistent* o) -> long double {
      return static_cast<long double>(Read<Get>(static_cast<const C*>(o)));
    };
    if constexpr (!readOnly) {
      // The caller has brought the value into the property's range.
      p.SetFloat = [](TPersistent* o, long double v) { Write<Set>(static_cast<C*>(o), static_cast<V>(v)); };
    }
  } else {
    p.GetOrd = [](const TPersistent* o) -> int64_t { return ToOrd<V>(Read<Get>(static_cast<const C*>(o))); };
    if constexpr (!readOnly)
      p.SetOrd = [](TPersistent* o, int64_t v) { Write<Set>(static_cast<C*>(o), FromOrd<V>(v)); };
  }
  return TPropDecl<V>(std::move(p));
}

template <class C>
TClassInfo TClassInfo::Make(const char* name, std::vector<TPropInfo> props) {
  const TClassInfo* parent = nullptr;
  if constexpr (requires { typename C::inherited; }) parent = &C::inherited::StaticClass();
  Creator create = nullptr;
  if constexpr (!std::is_abstract_v<C> && std::is_default_constructible_v<C>)
    create = []() -> std::shared_ptr<TPersistent> { return std::make_shared<C>(); };
  return TClassInfo(name, parent, create, std::move(props), &typeid(C));
}

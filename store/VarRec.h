#pragma once
// Typed constants: the class library's "array of const", as the index keys take the
// values that bound a query (and as the client protocol carries them). Each value
// carries its type tag; the tag numbers are the class library's and travel on the
// wire, so they never change.

#include "store/TypInfo.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

enum TVarType : uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
};

// One typed constant. Only the member of its tag is meaningful: Int for vtInteger,
// vtBoolean (0 or 1), vtChar (the Windows-1252 byte), vtCurrency (ten-thousandths)
// and vtInt64; Float for vtExtended; Text for the string tags; Var for vtVariant.
struct TVarRec {
  TVarType VType = vtInteger;
  int64_t Int = 0;
  long double Float = 0;
  QString Text;
  QVariant Var;

  TVarRec() = default;
  TVarRec(int value) : VType(vtInteger), Int(value) {}
  TVarRec(bool value) : VType(vtBoolean), Int(value ? 1 : 0) {}
  TVarRec(char value) : VType(vtChar), Int(static_cast<unsigned char>(value)) {}
  TVarRec(double value) : VType(vtExtended), Float(value) {}
  TVarRec(long double value) : VType(vtExtended), Float(value) {}
  TVarRec(const char* text) : VType(vtAnsiString), Text(QString::fromUtf8(text)) {}
  TVarRec(const QString& text) : VType(vtAnsiString), Text(text) {}
  TVarRec(Currency value) : VType(vtCurrency), Int(value.ticks) {}
  TVarRec(const QVariant& value) : VType(vtVariant), Var(value) {}

  static TVarRec Int64(int64_t value) {
    TVarRec r;
    r.VType = vtInt64;
    r.Int = value;
    return r;
  }
  // A value under any tag, as a decoder of outside bytes builds it.
  static TVarRec Tagged(TVarType type, int64_t value, long double floatValue = 0, const QString& text = {}) {
    TVarRec r;
    r.VType = type;
    r.Int = value;
    r.Float = floatValue;
    r.Text = text;
    return r;
  }

  // Same tag and same value under it (the members another tag leaves unused are not
  // compared).
  friend bool operator==(const TVarRec& a, const TVarRec& b) {
    if (a.VType != b.VType) return false;
    switch (a.VType) {
      case vtExtended: return a.Float == b.Float;
      case vtString: case vtPChar: case vtAnsiString: case vtWideString: case vtPWideChar: return a.Text == b.Text;
      case vtVariant: return a.Var == b.Var;
      default: return a.Int == b.Int;
    }
  }
};

using TConstArray = std::vector<TVarRec>;

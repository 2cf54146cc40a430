#pragma once
// Stored classes used only by the store's tests: one property of every kind, a
// collection item, an owned child, and a record shaped like the practice's records.

#include "store/DataObjects.h"

ARVALE_ENUM(TTestColour, tcRed, tcGreen, tcBlue)
ARVALE_SET(TTestColours, TTestColour)

class TTestItem : public TIDItem {
  ARVALE_CLASS(TTestItem, TIDItem)
public:
  QString Text;
  double Amount = 0;
  TTestColour Colour = tcRed;
};

class TTestSub : public TPersistent {
  ARVALE_CLASS(TTestSub, TPersistent)
public:
  int32_t Size = 0;
  QString Face;
};

// One published property of each kind, with and without defaults.
class TKinds : public TDataObject {
  ARVALE_CLASS(TKinds, TDataObject)
public:
  int8_t I8 = 0;
  uint8_t U8 = 0;
  int16_t I16 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  bool Flag = false;
  bool FlagDef = true;              // default true
  TTestColour Colour = tcRed;
  TTestColour ColourDef = tcGreen;  // default tcGreen
  TTestColours Colours;
  TTestColours ColoursDef{tcRed};   // default [tcRed]
  QString Text;
  QByteArray Raw;
  float Single = 0;
  double Dbl = 0;
  long double Ext = 0;
  TDateTime When = 0;
  Currency Money;
  int32_t Hidden = 0;               // not stored
  int32_t Limit = 7;                // default 7
  TStringList Lines;
  TTestSub Sub;
  TCollection Items{TTestItem::StaticClass()};
};

class TTestChild : public TStreamingContainer {
  ARVALE_CLASS(TTestChild, TStreamingContainer)
public:
  int32_t Value = 0;
};

// A linked record with a few common kinds (the hand-built fixtures use it).
ARVALE_ENUM(TTestStatus, tsDontSend, tsOpen, tsSent)

class TTestRecord : public TLinkedObject {
  ARVALE_CLASS(TTestRecord, TLinkedObject)
public:
  int32_t Count = 0;
  QString Name;
  double Amount = 0;
  TTestStatus Status = tsOpen;  // default tsOpen
};

// A record whose constructor gives a new record its starting values, which differ
// from the declared defaults (as a new course starts open, dated today).
class TTestNewRecord : public TDataObject {
  ARVALE_CLASS(TTestNewRecord, TDataObject)
public:
  TTestNewRecord() : Status(tsOpen), Date(45000), Visit(1), Note("new") {}
  TTestStatus Status;  // default tsDontSend
  TDateTime Date;
  int32_t Visit;       // default 0
  QString Note;
};

// A single-instance class with a fixed ID.
class TTestSingleton : public TDataObject {
  ARVALE_CLASS(TTestSingleton, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFF0;
  int32_t GetID() const override { return FixedID; }
};

// A stored component that is not a data object.
class TTestPlain : public TComponent {
  ARVALE_CLASS(TTestPlain, TComponent)
public:
  int32_t Value = 0;
};

// A plain component with the properties of a data object.
class TTestLookalike : public TComponent {
  ARVALE_CLASS(TTestLookalike, TComponent)
public:
  int32_t ID = 0, Revision = 0;
};

// Registers the classes above (and the store's); once per process.
void RegisterTestClasses();

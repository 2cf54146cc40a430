#pragma once
// The practice's running numbers: one stored single-instance object under a fixed
// ID holding five int32 counters, stored as the binary property "Counters" (its byte
// count, 20, then the counters; store/FORMAT.md).

#include "store/DataObjects.h"

ARVALE_ENUM(TCounterType, ctPatient, ctEdiRef, ctEdiFileNumber, ctEdiTransmissionSerialNo,
            ctPatientDetailsRequestRef)

class ICounters : public virtual IDataObject {
public:
  // When the counter is below the value it becomes the value and the result is true.
  virtual bool RaiseCounter(TCounterType type, int32_t value) = 0;
  // Adds one and returns the new value.
  virtual int32_t NextValue(TCounterType type) = 0;
  virtual int32_t GetValue(TCounterType type) const = 0;
  virtual void SetValue(TCounterType type, int32_t value) = 0;
};

class TCounters : public TDataObject, public virtual ICounters {
  ARVALE_CLASS(TCounters, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFFB;
  static constexpr int CounterCount = 5;

  TCounters();
  // Always the fixed ID, like every single-instance record (also after Reset).
  int32_t GetID() const override { return FixedID; }

  // A counter type outside the five raises ERangeError (it may come off the wire).
  bool RaiseCounter(TCounterType type, int32_t value) override;
  int32_t NextValue(TCounterType type) override;
  int32_t GetValue(TCounterType type) const override;
  void SetValue(TCounterType type, int32_t value) override;

  void DefineProperties(TFiler& filer) override;

private:
  int32_t& counter(TCounterType type);
  void readCounters(QByteArrayView bytes);
  void writeCounters(QByteArray& bytes) const;
  int32_t m_counters[CounterCount] = {};
};

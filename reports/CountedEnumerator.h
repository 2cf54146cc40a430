#pragma once
// Enumerators over the object IDs of a report's rows: a forward-only cursor that
// starts before the first entry.

#include "store/DataObjects.h"

#include <cstdint>

class IIDEnumerator : public virtual IInterface {
public:
  virtual int32_t Count() = 0;
  // The object ID of the current entry; EArvaleError "Enumerator before start or
  // after end" before the first MoveNext or once past the end.
  virtual int32_t Current() = 0;
  // Steps to the next entry; false once past the end (where it stays).
  virtual bool MoveNext() = 0;
};

class TCountedEnumerator : public IIDEnumerator {
public:
  int32_t Current() override;
  bool MoveNext() override;

protected:
  // The entry at an index between 0 and Count() - 1.
  virtual int32_t CurrentValue() = 0;

  int32_t m_index = -1;
};

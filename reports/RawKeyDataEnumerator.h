#pragma once
// The object IDs of a key query's rows, in row order. The result is held by reference;
// reading an entry makes its row the result's current one.

#include "reports/CountedEnumerator.h"

#include <memory>

class IRawKeyData;

class TRawKeyDataEnumerator : public TCountedEnumerator {
public:
  explicit TRawKeyDataEnumerator(std::shared_ptr<IRawKeyData> rows) : m_rows(std::move(rows)) {}
  int32_t Count() override;

protected:
  int32_t CurrentValue() override;

private:
  std::shared_ptr<IRawKeyData> m_rows;
};

#pragma once
// The entries of a list of object IDs that the caller keeps alive while the
// enumerator is in use.

#include "reports/CountedEnumerator.h"

#include <vector>

class TIDListEnumerator : public TCountedEnumerator {
public:
  explicit TIDListEnumerator(const std::vector<int32_t>& ids) : m_ids(ids) {}
  int32_t Count() override { return static_cast<int32_t>(m_ids.size()); }

protected:
  int32_t CurrentValue() override { return m_ids[static_cast<size_t>(m_index)]; }

private:
  const std::vector<int32_t>& m_ids;
};

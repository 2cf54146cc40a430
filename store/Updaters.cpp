#include "store/Updaters.h"

#include <algorithm>
#include <functional>

TUpdaters::TUpdaters() : m_null(std::make_shared<TNullUpdater>()) {}

void TUpdaters::Add(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) {
  m_items.push_back({&cls, updater});
  m_sorted = false;
}

std::shared_ptr<IUpdater> TUpdaters::Find(const TClassInfo& cls) {
  const auto before = [](const Item& a, const Item& b) { return std::less<const TClassInfo*>()(a.cls, b.cls); };
  if (!m_sorted) {
    std::stable_sort(m_items.begin(), m_items.end(), before);
    m_sorted = true;
  }
  const Item probe{&cls, nullptr};
  const auto it = std::lower_bound(m_items.begin(), m_items.end(), probe, before);
  return it != m_items.end() && it->cls == &cls ? it->updater : m_null;
}

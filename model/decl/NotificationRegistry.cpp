/*
 * Keeps an ordered list of plain pointers, without nulls or duplicates, and broadcasts to it. The
 * list owns nothing, so a target has to be removed before it is destroyed.
 */
#include "model/decl/NotificationRegistry.h"

#include <algorithm>

namespace {

std::vector<INotificationTarget*>& targets() {
  static std::vector<INotificationTarget*> list;
  return list;
}

bool listed(INotificationTarget* target) {
  const auto& list = targets();
  return std::find(list.begin(), list.end(), target) != list.end();
}

}  // namespace

namespace NotificationRegistry {

void Add(INotificationTarget* target) {
  if (target && !listed(target)) targets().push_back(target);
}

void Remove(INotificationTarget* target) {
  auto& list = targets();
  list.erase(std::remove(list.begin(), list.end(), target), list.end());
}

std::vector<INotificationTarget*> Targets() { return targets(); }

void NotifyAll(uint8_t kind) {
  // Targets() answers a copy, so handlers may change the list during the loop.
  for (INotificationTarget* target : Targets())
    if (listed(target)) target->Notify(kind);
}

}  // namespace NotificationRegistry

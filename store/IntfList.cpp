/*
 * Keeps shared references in one vector and changes it by position or by pointer. Methods given a
 * position test it before they touch the vector, and Remove is built from IndexOf and Delete.
 * Where an entry leaves through SetItem, Delete or Clear, a local holds its reference until the
 * vector is whole again, so a destructor that calls back into the list meets a consistent state.
 */
#include "store/IntfList.h"

#include <algorithm>

TInterfaceList::~TInterfaceList() { Clear(); }

void TInterfaceList::checkIndex(int index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
}

std::shared_ptr<IInterface> TInterfaceList::GetItem(int index) const {
  checkIndex(index);
  return m_items[static_cast<size_t>(index)];
}

void TInterfaceList::SetItem(int index, std::shared_ptr<IInterface> item) {
  checkIndex(index);
  // `item` already holds its reference; the old entry is released by the swap's end.
  std::swap(m_items[static_cast<size_t>(index)], item);
}

int TInterfaceList::Add(std::shared_ptr<IInterface> item) {
  m_items.push_back(std::move(item));
  return GetCount() - 1;
}

void TInterfaceList::Clear() {
  // Emptiness is tested anew on each pass, so entries added by a destructor during the clearing
  // are released too.
  while (!m_items.empty()) {
    std::shared_ptr<IInterface> last = std::move(m_items.back());
    m_items.pop_back();
  }
}

void TInterfaceList::Delete(int index) {
  checkIndex(index);
  std::shared_ptr<IInterface> old = std::move(m_items[static_cast<size_t>(index)]);
  m_items.erase(m_items.begin() + index);
}

void TInterfaceList::Exchange(int index1, int index2) {
  checkIndex(index1);
  checkIndex(index2);
  std::swap(m_items[static_cast<size_t>(index1)], m_items[static_cast<size_t>(index2)]);
}

int TInterfaceList::IndexOf(const std::shared_ptr<IInterface>& item) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].get() == item.get()) return static_cast<int>(i);
  return -1;
}

void TInterfaceList::Insert(int index, std::shared_ptr<IInterface> item) {
  // An index equal to the count is accepted here and appends.
  if (index < 0 || index > GetCount()) ListIndexError(index);
  m_items.insert(m_items.begin() + index, std::move(item));
}

void TInterfaceList::Move(int currentIndex, int newIndex) {
  checkIndex(currentIndex);
  checkIndex(newIndex);
  if (currentIndex == newIndex) return;
  std::shared_ptr<IInterface> item = std::move(m_items[static_cast<size_t>(currentIndex)]);
  m_items.erase(m_items.begin() + currentIndex);
  // newIndex is the final position: in A B C D, Move(0, 2) leaves B C D, then B C A D.
  m_items.insert(m_items.begin() + newIndex, std::move(item));
}

void TInterfaceList::Pack() {
  m_items.erase(std::remove(m_items.begin(), m_items.end(), nullptr), m_items.end());
}

void TInterfaceList::Remove(const std::shared_ptr<IInterface>& item) {
  const int index = IndexOf(item);
  // Just the first match goes; a null item matches the first empty entry.
  if (index >= 0) Delete(index);
}

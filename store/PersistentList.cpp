/*
 * Keeps an ordered list of shared components and streams it as nested components. Copying from
 * another list runs the same writer and reader over a memory buffer, so a copy holds what the
 * stream carries.
 */
#include "store/PersistentList.h"

#include "store/ComponentStream.h"

ARVALE_DEFINE_CLASS(TUncountedComponent)
ARVALE_DEFINE_CLASS(TPersistentList)

TComponent* TPersistentList::Items(int index) const { return ItemPtr(index).get(); }

std::shared_ptr<TComponent> TPersistentList::ItemPtr(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return m_items[static_cast<size_t>(index)];
}

void TPersistentList::Add(const std::shared_ptr<TComponent>& item) {
  // A null item is dropped without an error, so Count() may stay the same; writeData dereferences
  // the items unchecked.
  if (item) m_items.push_back(item);
}

void TPersistentList::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TPersistentList*>(source);
  if (!other) {
    TUncountedComponent::Assign(source);
    return;
  }
  // Going on would replace the list's own items with copies, and pointers got from Items() could
  // dangle.
  if (other == this) return;
  // Through the stream, so that each item is a new component with its own children.
  QByteArray buffer;
  buffer.reserve(8192);
  TWriter writer(buffer);
  other->writeData(writer);
  TReader reader(buffer);
  readData(reader);
}

void TPersistentList::DefineProperties(TFiler& filer) {
  TUncountedComponent::DefineProperties(filer);
  filer.DefineProperty(
      "Data", [this](TReader& reader) { readData(reader); },
      [this](TWriter& writer) { writeData(writer); }, !m_items.empty());
}

void TPersistentList::readData(TReader& reader) {
  // Read into a new list first: a damaged stream leaves the current items alone.
  std::vector<std::shared_ptr<TComponent>> items;
  reader.ReadListBegin();
  while (!reader.EndOfList()) items.push_back(reader.ReadComponent());
  reader.ReadListEnd();
  // The old items are released with the local vector; one still held through ItemPtr lives on.
  m_items.swap(items);
}

void TPersistentList::writeData(TWriter& writer) const {
  writer.WriteListBegin();
  for (const auto& item : m_items) writer.WriteComponent(*item);
  writer.WriteListEnd();
}

#pragma once
// TPersistentList: a streamable component that owns a list of other components and
// stores them as its property "Data", a list of nested components written only
// when the list is not empty.

#include "store/Classes.h"

// A component that its owner, or whoever made it, frees; it answers interface
// queries but its references do not count.
class TUncountedComponent : public TComponent {
  ARVALE_CLASS(TUncountedComponent, TComponent)
};

class TPersistentList : public TUncountedComponent {
  ARVALE_CLASS(TPersistentList, TUncountedComponent)
public:
  int Count() const { return static_cast<int>(m_items.size()); }
  // Raises EListError for an index out of range.
  TComponent* Items(int index) const;
  std::shared_ptr<TComponent> ItemPtr(int index) const;
  void Add(const std::shared_ptr<TComponent>& item);
  void Clear() { m_items.clear(); }

  // From another persistent list: a deep copy of every item (the items it held
  // before are released); anything else: the class library's assignment.
  void Assign(const TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

private:
  void readData(TReader& reader);
  void writeData(TWriter& writer) const;
  std::vector<std::shared_ptr<TComponent>> m_items;
};

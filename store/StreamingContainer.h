#pragma once
// TStreamingContainer: a component that is stored together with every component it
// owns. Its owned components are written as its children, in the order of its
// component list, and reading hands each child back to the component it was written
// under, so the ownership tree comes back as it was. Owned components may share a
// name, or all have an empty one.

#include "store/Classes.h"

class TStreamingContainer : public TComponent {
  ARVALE_CLASS(TStreamingContainer, TComponent)
public:
  // Moves this component from its owner's component list to the new owner's (at
  // the end); nothing when the owner does not change.
  virtual void ChangeOwner(TComponent* newOwner);

  void GetChildren(const std::function<void(TComponent&)>& proc) const override;
  bool HasParent() const override { return GetOwner() != nullptr; }
  TComponent* GetParentComponent() const override { return GetOwner(); }
  void SetParentComponent(TComponent* parent) override { ChangeOwner(parent); }
};

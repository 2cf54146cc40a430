#include "store/StreamingContainer.h"

ARVALE_DEFINE_CLASS(TStreamingContainer)

void TStreamingContainer::ChangeOwner(TComponent* newOwner) {
  TComponent* owner = GetOwner();
  if (newOwner == owner) return;
  if (newOwner) {
    // Takes it from the current owner once the move is known to be valid.
    newOwner->InsertComponent(std::static_pointer_cast<TComponent>(shared_from_this()));
  } else {
    owner->RemoveComponent(this);
  }
}

void TStreamingContainer::GetChildren(const std::function<void(TComponent&)>& proc) const {
  for (int i = 0; i < ComponentCount(); ++i) proc(*Components(i));
}

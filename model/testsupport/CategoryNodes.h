#pragma once
// Building an appointment category tree for tests and pictures.

#include "model/Appointments.h"

#include <cstdint>

namespace testsupport {

// A new category under the owner (the root or another category) with the text and
// number given; the owner holds it.
inline TCategory* AddCategoryNode(TComponent* owner, const char* text, int32_t id) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  return category.get();
}

}  // namespace testsupport

#pragma once
// Building an appointment category tree, for the pictures of the category editor and
// the preferences window and for the shell's tests of them.

#include "model/Appointments.h"

#include <cstdint>

// A new category under the owner (the root or another category) with the text and
// number given; the owner holds it.
inline TCategory* AddCategoryNode(TComponent* owner, const char* text, int32_t id) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  return category.get();
}

#pragma once
// Merges two copies of one numbered item list (a patient's payments or notes) that
// were both changed since they were read: the copy held at one desk and the copy
// another desk stored meanwhile, each against the copy as read.

#include "store/Classes.h"

#include <functional>

// How the merge reads and sets an item's number inside its list.
struct TItemNumbering {
  std::function<int32_t(const TCollectionItem&)> idOf;
  std::function<void(TCollectionItem&, int32_t)> setID;
};

// Writes the merge into `held` and raises `lastID` to its highest number. The held
// items it keeps stay the same objects, so that one held elsewhere (an open dialog's)
// is still the list's:
// - an item added on either side is kept; the held copy's new items are numbered
//   after the highest number of the stored list, so no stored item is replaced;
// - an item deleted on one side and unchanged on the other is deleted; one deleted
//   on one side and changed on the other keeps the change (nothing saved is lost);
// - an item changed on one side only takes that side's values; one changed on both
//   keeps the held copy's (the last to save).
// The stored list's order is kept; the held copy's items the other desk deleted
// and its new ones follow, in the held copy's order. Items are matched by number;
// a number below 1 or used twice in a list matches by the item's whole values.
void MergeNumberedLists(const TCollection& asRead, TCollection& held, const TCollection& stored, int32_t& lastID,
                        const TItemNumbering& numbering);

// The merge of two changed copies of a numbered list where the numbers do not tell
// the items apart: old notes stored before they were numbered (all 0), one of them
// twice.

#include "model/NotesUnit.h"
#include "model/NumberedListMerge.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

const TItemNumbering NoteNumbering = {
    [](const TCollectionItem& item) { return static_cast<const TNote&>(item).GetID(); },
    [](TCollectionItem& item, int32_t id) { static_cast<TNote&>(item).SetID(id); }};

// A list of "number:text" items.
void fill(TCollection& items, const QStringList& notes) {
  for (const QString& text : notes) {
    auto* note = static_cast<TNote*>(items.Add());
    note->SetID(text.section(u':', 0, 0).toInt());
    note->SetNotes(text.section(u':', 1));
  }
}

QStringList itemsOf(const TCollection& items) {
  QStringList out;
  for (int i = 0; i < items.Count(); ++i) {
    const auto* note = items.ItemAs<TNote>(i);
    out << QStringLiteral("%1:%2").arg(note->GetID()).arg(note->GetNotes());
  }
  return out;
}

// The window edits an unnumbered note and adds one; the other desk deleted one of two
// equal unnumbered notes and added one. Unnumbered items match by their values: the
// edit is kept (as a new item, numbered), the other desk's deletion holds, and both
// new notes are kept under numbers of their own.
TEST(NumberedListMergeTest, UnnumberedItemsMatchByTheirValues) {
  TCollection read(TNote::StaticClass()), held(TNote::StaticClass()), stored(TNote::StaticClass());
  fill(read, {"0:a", "0:b", "0:a"});
  fill(held, {"0:a", "0:b2", "0:a", "1:here"});
  fill(stored, {"0:b", "0:a", "1:there"});
  int32_t lastID = 1;
  MergeNumberedLists(read, held, stored, lastID, NoteNumbering);
  EXPECT_EQ(itemsOf(held), QStringList({"0:a", "1:there", "2:b2", "3:here"}));
  EXPECT_EQ(lastID, 3);
}

}  // namespace

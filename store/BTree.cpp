/*
 * Keeps one B-tree per key in the pages of an IPageServer, and a table that gives each tree its
 * root page. An entry pairs key bytes with a reference, ordered by key and then by reference, and
 * -1 stands for "no page" and "no entry" alike. The cursor lives in the key's binding as a path of
 * (page, index) levels from the root down, which searches and walks rebuild or move and changes to
 * the tree reset. In bulk mode inserts gather in one run per key, and a flush sorts the run and
 * puts it through the ordinary insert. Public operations take the recursive lock before they touch
 * pages or runs.
 */
#include "store/BTree.h"

#include "store/BTreeStreams.h"
#include "platform/CSIntf.h"
#include "store/ComponentStream.h"
#include "store/StoreClasses.h"

#include <algorithm>
#include <cstring>

using keyfile::getI32;
using keyfile::kItemHeaderSize;
using keyfile::kMaxDepth;
using keyfile::putI32;

namespace {

[[noreturn]] void damaged(const QString& what) { throw EKeyFileDamaged(QStringLiteral("Key file damaged: %1").arg(what)); }

// The root is depth 0. A loop of children would otherwise keep the descents below going, or
// recurse without end.
void checkDepth(int depth) {
  if (depth > kMaxDepth) damaged(QStringLiteral("a tree deeper than %1 levels (a loop of children)").arg(kMaxDepth));
}

// Pushes a level onto a cursor's path; a page already on the path means the
// children form a loop.
void pushLevel(IKeyBinding* binding, int32_t page, int32_t index) {
  // Checked before the push, so the path's size is the depth of the level about to be added. The
  // search along the path is linear, but the depth check keeps the path short.
  const std::vector<TPathEntry>& path = binding->GetPath();
  checkDepth(static_cast<int>(path.size()));
  for (const TPathEntry& e : path)
    if (e.page == page) damaged(QStringLiteral("page %1 is its own descendant").arg(page));
  binding->PushPath(page, index);
}

// A page with n items has n + 1 children, and position is where a key belongs among the items.
// With items 10 and 20, position 0 gives the left child (below 10), position 1 the right child of
// 10 (between them) and position 2 the right child of 20. In a leaf the answer is -1.
int32_t childBefore(const TPage& page, int32_t position) {
  return position == 0 ? page.GetLeftChild() : TPage::RightChild(page.GetItem(position - 1));
}

// Orders two items by key bytes, then by reference.
int compareItems(const IKey& key, const uint8_t* a, const uint8_t* b) {
  const int c = key.Compare(TPage::KeyBytes(a), TPage::KeyBytes(b));
  if (c != 0) return c;
  // Compared rather than subtracted, as the difference of two far-apart references can overflow 32
  // bits.
  const int32_t x = TPage::DataRef(a), y = TPage::DataRef(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A step of a walk must move past the entry it left: a page reached twice (two
// children that are one page) or items out of order would otherwise give entries
// again, and walks over such pages would never end in any useful time.
void checkStep(const IKey& key, const PageRef& fromPage, int32_t fromIndex, const TPage& toPage, int32_t toIndex,
               int direction) {
  // No entry was left when the walk starts from outside the tree, or when the index is -1, the
  // place before a page's first item.
  if (!fromPage || fromIndex < 0) return;
  // Direction is 1 forward and -1 backward, so the product must be above 0. Stepping forward from
  // key 7 to key 5 compares negative and raises; backward, the sign turns and the step passes. An
  // equal pair gives 0 and raises both ways.
  if (compareItems(key, toPage.GetItem(toIndex), fromPage->GetItem(fromIndex)) * direction <= 0)
    damaged(QStringLiteral("entries out of order between pages %1 and %2").arg(fromPage->GetOffset()).arg(toPage.GetOffset()));
}

}  // namespace

// ---------------------------------------------------------------------------------
// TKeyBinding, TKeyBindings

ARVALE_DEFINE_CLASS(TKeyBinding,
  prop<&TKeyBinding::Name>("Name"),
  prop<&TKeyBinding::RootRef>("RootRef"),
  prop<&TKeyBinding::SizeInBytes>("SizeInBytes"))

void TKeyBinding::DefineProperties(TFiler& filer) {
  TCollectionItem::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "GUID",
      [this](QByteArrayView bytes) {
        // The length is checked first because the copy takes exactly 16 bytes, whatever the stream
        // held.
        if (bytes.size() != 16) throw EReadError(QStringLiteral("A key binding's GUID of %1 bytes").arg(bytes.size()));
        std::memcpy(m_keyType.data(), bytes.data(), 16);
      },
      [this](QByteArray& bytes) { bytes.append(reinterpret_cast<const char*>(m_keyType.data()), 16); }, true);
}

// The key type is not among the properties defined above, so it is copied by hand. The cursor is
// not copied here.
void TKeyBinding::Assign(const TPersistent* source) {
  TCollectionItem::Assign(source);
  if (auto* other = dynamic_cast<const TKeyBinding*>(source)) m_keyType = other->m_keyType;
}

ARVALE_DEFINE_CLASS(TKeyBindings,
  prop<&TKeyBindings::Bindings>("Bindings"))

TKeyBindings::TKeyBindings() : Bindings(TKeyBinding::StaticClass()) {}

IKeyBinding* TKeyBindings::GetItem(int index) const { return Bindings.ItemAs<TKeyBinding>(index); }

// Names match without regard to case. A match is handed out only if its key type and size agree
// with the key, since the tree's items were laid out and ordered for those; otherwise EBTreeError
// is raised and the table is unchanged. The table keeps ownership of the binding it returns.
IKeyBinding* TKeyBindings::FindOrAdd(const QString& name, const IKey& key) {
  for (int i = 0; i < Bindings.Count(); ++i) {
    auto* binding = Bindings.ItemAs<TKeyBinding>(i);
    if (binding->Name.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (binding->m_keyType != key.GetKeyType())
      throw EBTreeError(QStringLiteral("\"%1\" is not compatible with existing key binding type").arg(binding->Name));
    if (binding->SizeInBytes != key.GetSize())
      throw EBTreeError(QStringLiteral("\"%1\" is not compatible with existing key binding (%2<>%3)")
                            .arg(binding->Name, QString::number(binding->SizeInBytes),
                                 QString::number(key.GetSize())));
    return binding;
  }
  auto binding = std::make_shared<TKeyBinding>();
  binding->Name = name;
  // The field's default of 0 would be taken for a page offset; -1 marks the empty tree, and the
  // first insert then makes the root page.
  binding->RootRef = -1;
  binding->SizeInBytes = key.GetSize();
  binding->m_keyType = key.GetKeyType();
  Bindings.AddItem(binding);
  m_modified = true;
  return binding.get();
}

QByteArray TKeyBindings::SaveToBytes() {
  QByteArray bytes = ComponentToBytes(*this);
  // Cleared only once the bytes exist, so a failure while writing leaves the table marked as
  // modified.
  m_modified = false;
  return bytes;
}

std::shared_ptr<TKeyBindings> TKeyBindings::LoadFromBytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::make_shared<TKeyBindings>();
  // The classes must be registered before the read, which has to create the table's components
  // from their stored class names.
  RegisterStoreClasses();
  std::shared_ptr<TComponent> root;
  try {
    root = ComponentFromBytes(bytes);
  } catch (const Exception& e) {
    // Whatever Exception the streaming raises becomes EKeyFileDamaged here, so callers have one
    // kind of failure to handle for an unreadable table.
    damaged(QStringLiteral("the bindings table cannot be read: %1").arg(e.message()));
  }
  auto table = std::dynamic_pointer_cast<TKeyBindings>(root);
  if (!table) damaged(QStringLiteral("the info area holds a %1, not a TKeyBindings").arg(QString::fromLatin1(root->ClassName())));
  return table;
}

// ---------------------------------------------------------------------------------
// TBTree

struct TBTree::RekeyBuffer {
  // Entries lie back to back, each a 4-byte reference followed by the key bytes, so an 8-byte key
  // gives an entrySize of 12 and entry 3 starts at byte 36. The vector's size is the room
  // available; count tells how much of it is in use.
  int count = 0;
  int entrySize = 0;
  std::vector<uint8_t> bytes;
};

TBTree::TBTree(std::shared_ptr<IPageServer> server) : m_server(std::move(server)) {}

template <class Op>
auto TBTree::Watch(Op&& op) -> decltype(op()) {
  // Only EKeyFileDamaged is noted, and only when the page server is a TBTreeStream. The exception
  // goes on to the caller either way, and others, such as EDuplicateKey, pass through untouched.
  try {
    return op();
  } catch (const EKeyFileDamaged& e) {
    if (auto* stream = dynamic_cast<TBTreeStream*>(m_server.get())) stream->NoteDamage(e.message());
    throw;
  }
}

// Defined here because destroying the unique_ptrs needs the complete RekeyBuffer, which the header
// only declares.
TBTree::~TBTree() = default;

// Throws away the key's gathered entries without inserting them. m_rekeyKeys and m_rekeyBuffers
// run in parallel, so the same index must leave both. A key with no buffer is left as it is.
void TBTree::DropRekeyBuffer(IKey& key) noexcept {
  std::lock_guard guard(m_lock);
  for (size_t i = 0; i < m_rekeyKeys.size(); ++i) {
    if (m_rekeyKeys[i] != &key) continue;
    // Taken off the total before the buffer is destroyed: 250 entries of 12 bytes take 3000 off.
    // Otherwise the budget would go on counting bytes that nobody holds.
    m_rekeyBytes -= int64_t(m_rekeyBuffers[i]->count) * m_rekeyBuffers[i]->entrySize;
    m_rekeyKeys.erase(m_rekeyKeys.begin() + static_cast<std::ptrdiff_t>(i));
    m_rekeyBuffers.erase(m_rekeyBuffers.begin() + static_cast<std::ptrdiff_t>(i));
    // The tag held the address of the buffer just destroyed; a later bulk insert must find 0 there
    // to make a new one.
    key.SetTag(0);
    return;
  }
}

// Descends from the root and leaves the cursor on the entry found. With nearest, a miss gives the
// first entry after the place searched for; without it, a miss gives -1, though the cursor has
// still moved to that following entry.
int32_t TBTree::Find(IKey& key, const uint8_t* keyBytes, int32_t dataRef, bool nearest) {
  std::lock_guard guard(m_lock);
  return Watch([&] {
    IKeyBinding* binding = key.GetBinding();
    int32_t offset = binding->GetRootRef();
    if (offset == -1) return -1;
    binding->ResetPath(csBeforeFirst);
    for (int depth = 0;; ++depth) {
      checkDepth(depth);
      PageRef page = m_server->GetPage(offset, key);
      int32_t last, position;
      if (page->Search(key, keyBytes, dataRef, last, position)) {
        pushLevel(binding, offset, position);
        return TPage::DataRef(page->GetItem(position));
      }
      // On a miss the level records the item just before the place, or -1 for the left child. This
      // is the index a walk expects of a level it has descended from, so NextLocked can go on from
      // here to the following entry.
      pushLevel(binding, offset, position - 1);
      offset = childBefore(*page, position);
      if (offset == -1) break;
    }
    const int32_t found = NextLocked(key);
    if (nearest || found == -1) return found;
    const std::vector<TPathEntry>& path = binding->GetPath();
    PageRef page = m_server->GetPage(path.back().page, key);
    const uint8_t* item = page->GetItem(path.back().index);
    // A negative dataRef accepts whatever reference the entry has, as long as the key bytes
    // compare equal.
    if (key.Compare(keyBytes, TPage::KeyBytes(item)) == 0 && (dataRef < 0 || dataRef == found)) return found;
    return -1;
  });
}

int32_t TBTree::Next(IKey& key) {
  std::lock_guard guard(m_lock);
  return Watch([&] { return NextLocked(key); });
}

// The successor of an entry is the leftmost entry under its right child or, where there is none,
// the next item of the nearest level that has one. With an empty path before the first entry, the
// descent starts at the root and gives the first entry. The caller holds the lock.
int32_t TBTree::NextLocked(IKey& key) {
  IKeyBinding* binding = key.GetBinding();
  // Past the end the path is empty too, so without this test the next call would start over at the
  // first entry.
  if (binding->GetCursorState() == csPastLast) return -1;
  std::vector<TPathEntry>& path = binding->GetPath();
  int32_t start;
  PageRef page, from;
  int32_t fromIndex = -1;
  if (path.empty()) {
    start = binding->GetRootRef();
    if (start == -1) return -1;
  } else {
    page = m_server->GetPage(path.back().page, key);
    const int32_t index = path.back().index;
    if (index >= page->GetCount()) damaged(QStringLiteral("the cursor lost its place"));
    start = index == -1 ? page->GetLeftChild() : TPage::RightChild(page->GetItem(index));
    from = page;
    fromIndex = index;
  }
  while (start != -1) {
    page = m_server->GetPage(start, key);
    // Index -1 says the walk went into the left child; the climb below raises it to 0, the page's
    // first item.
    pushLevel(binding, start, -1);
    start = page->GetLeftChild();
  }
  // page is the deepest level's page; climb while its index is its last item.
  while (!path.empty()) {
    if (!page || page->GetOffset() != path.back().page) page = m_server->GetPage(path.back().page, key);
    TPathEntry& top = path.back();
    // A level on its last item is used up. With 3 items, index 2 is popped, while index 1 moves on
    // to 2. An empty page, where -1 >= -1 holds, is popped as well.
    if (top.index >= page->GetCount() - 1) {
      binding->PopPath();
      page = PageRef();
      continue;
    }
    ++top.index;
    checkStep(key, from, fromIndex, *page, top.index, 1);
    return TPage::DataRef(page->GetItem(top.index));
  }
  // Popping the last level has set the state to csBeforeFirst, so it must be set to past-the-end
  // explicitly.
  binding->ResetPath(csPastLast);
  return -1;
}

// Mirror of NextLocked: the index moves back first, then the walk goes down the right edge of the
// child at that place. From past the end the path is empty, and the descent from the root gives
// the last entry.
int32_t TBTree::Prior(IKey& key) {
  std::lock_guard guard(m_lock);
  return Watch([&] {
    IKeyBinding* binding = key.GetBinding();
    if (binding->GetCursorState() == csBeforeFirst) return -1;
    std::vector<TPathEntry>& path = binding->GetPath();
    int32_t start;
    PageRef from;
    int32_t fromIndex = -1;
    if (path.empty()) {
      start = binding->GetRootRef();
    } else {
      PageRef page = m_server->GetPage(path.back().page, key);
      TPathEntry& top = path.back();
      if (top.index >= page->GetCount()) damaged(QStringLiteral("the cursor lost its place"));
      if (top.index < 0) {
        binding->ResetPath(csBeforeFirst);
        return -1;
      }
      from = page;
      fromIndex = top.index;
      // The lowered index is also the right one to come back to: if the child yields nothing, the
      // item it names is the predecessor. From item 2 the walk goes into the right child of item
      // 1, and item 1 itself is next once that child is used up.
      --top.index;
      start = top.index == -1 ? page->GetLeftChild() : TPage::RightChild(page->GetItem(top.index));
    }
    while (start != -1) {
      PageRef page = m_server->GetPage(start, key);
      const int32_t count = page->GetCount();
      // An empty page gets index -1 here and ends the descent; the loop below then drops that
      // level.
      pushLevel(binding, start, count - 1);
      start = count > 0 ? TPage::RightChild(page->GetItem(count - 1)) : -1;
    }
    while (path.size() > 1 && path.back().index < 0) binding->PopPath();
    if (path.empty() || path.back().index < 0) {
      binding->ResetPath(csBeforeFirst);
      return -1;
    }
    PageRef page = m_server->GetPage(path.back().page, key);
    checkStep(key, from, fromIndex, *page, path.back().index, -1);
    return TPage::DataRef(page->GetItem(path.back().index));
  });
}

// Goes down the left children to the leftmost leaf, recording -1 at each inner level so that a
// later climb finds item 0 of that page next.
int32_t TBTree::First(IKey& key) {
  std::lock_guard guard(m_lock);
  return Watch([&] {
    IKeyBinding* binding = key.GetBinding();
    binding->ResetPath(csBeforeFirst);
    int32_t offset = binding->GetRootRef();
    for (int depth = 0; offset != -1; ++depth) {
      checkDepth(depth);
      PageRef page = m_server->GetPage(offset, key);
      if (page->IsLeaf()) {
        if (page->GetCount() == 0) break;
        pushLevel(binding, offset, 0);
        return TPage::DataRef(page->GetItem(0));
      }
      pushLevel(binding, offset, -1);
      offset = page->GetLeftChild();
    }
    binding->ResetPath(csBeforeFirst);
    return -1;
  });
}

// Goes down the right edge, with each level on its last item. A following Next therefore pops them
// all and ends past the last entry.
int32_t TBTree::Last(IKey& key) {
  std::lock_guard guard(m_lock);
  return Watch([&] {
    IKeyBinding* binding = key.GetBinding();
    binding->ResetPath(csBeforeFirst);
    int32_t offset = binding->GetRootRef();
    for (int depth = 0; offset != -1; ++depth) {
      checkDepth(depth);
      PageRef page = m_server->GetPage(offset, key);
      const int32_t count = page->GetCount();
      if (count == 0) break;
      pushLevel(binding, offset, count - 1);
      const uint8_t* item = page->GetItem(count - 1);
      if (page->IsLeaf()) return TPage::DataRef(item);
      offset = TPage::RightChild(item);
    }
    binding->ResetPath(csBeforeFirst);
    return -1;
  });
}

// Copies the key under the cursor into buffer, which must have room for the binding's SizeInBytes,
// and returns its reference. Off an entry it gives -1 and leaves the buffer alone.
int32_t TBTree::GetKeyData(IKey& key, uint8_t* buffer) {
  std::lock_guard guard(m_lock);
  return Watch([&] {
    IKeyBinding* binding = key.GetBinding();
    const std::vector<TPathEntry>& path = binding->GetPath();
    if (path.empty()) return -1;
    PageRef page = m_server->GetPage(path.back().page, key);
    const int32_t index = path.back().index;
    if (index < 0 || index >= page->GetCount()) return -1;
    const uint8_t* item = page->GetItem(index);
    std::memcpy(buffer, TPage::KeyBytes(item), static_cast<size_t>(binding->GetSizeInBytes()));
    return TPage::DataRef(item);
  });
}

// Visits entries from the cursor's present one onwards, that one included, so the caller must
// place the cursor first. The visitor runs with the lock held and returns false to stop, which
// leaves the cursor on the entry it was last given.
void TBTree::Scan(IKey& key, const TScanVisitor& visit) {
  std::lock_guard guard(m_lock);
  IKeyBinding* binding = key.GetBinding();
  for (;;) {
    std::vector<TPathEntry>& path = binding->GetPath();
    if (path.empty()) return;
    PageRef page = m_server->GetPage(path.back().page, key);
    const int32_t count = page->GetCount();
    int32_t index = path.back().index;
    if (index < 0 || index >= count) return;
    for (;;) {
      const uint8_t* item = page->GetItem(index);
      if (!visit(TPage::KeyBytes(item), TPage::DataRef(item))) return;
      // In a leaf the next entry is the next item of the page, as NextLocked finds
      // it; anything else takes the general step.
      if (TPage::RightChild(item) != -1 || index + 1 >= count) break;
      // The path is kept in step with the local index, because NextLocked and a caller that stops
      // the scan both go by the path.
      path.back().index = ++index;
    }
    page = PageRef();
    if (NextLocked(key) == -1) return;
  }
}

// Outside bulk mode the entry goes straight into the tree. In bulk mode it is only copied into the
// key's run, so a duplicate does not raise here; it is logged when the run is flushed.
void TBTree::Insert(IKey& key, const uint8_t* keyBytes, int32_t dataRef) {
  std::lock_guard guard(m_lock);
  Watch([&] {
    if (!m_rekeying) {
      InsertEntry(key, keyBytes, dataRef);
      return;
    }
    auto* buffer = reinterpret_cast<RekeyBuffer*>(key.GetTag());
    if (!buffer) {
      auto fresh = std::make_unique<RekeyBuffer>();
      fresh->entrySize = 4 + key.GetSize();
      fresh->bytes.resize(static_cast<size_t>(kRekeyRun * fresh->entrySize));
      buffer = fresh.get();
      m_rekeyBuffers.push_back(std::move(fresh));
      m_rekeyKeys.push_back(&key);
      // The key's tag gives its buffer without a search. The address stays good when
      // m_rekeyBuffers grows, as the vector moves only the unique_ptrs.
      key.SetTag(reinterpret_cast<intptr_t>(buffer));
    }
    const size_t used = static_cast<size_t>(buffer->count) * static_cast<size_t>(buffer->entrySize);
    // Must come before entry is computed, since growing may move the bytes. A full run of 1000
    // entries gets room for 2000.
    if (used == buffer->bytes.size()) buffer->bytes.resize(used * 2);  // only with a budget
    uint8_t* entry = buffer->bytes.data() + used;
    putI32(entry, dataRef);
    std::memcpy(entry + 4, keyBytes, static_cast<size_t>(key.GetSize()));
    ++buffer->count;
    m_rekeyBytes += buffer->entrySize;
    if (m_rekeyBudget <= 0) {
      if (buffer->count == kRekeyRun) FlushRekeyBuffer(key);
    } else if (m_rekeyBytes >= m_rekeyBudget) {
      // The budget covers the runs of all keys together, so the run flushed may belong to another
      // key than the one just inserted into.
      FlushRekeyBuffer(*LongestRekeyRun());
    }
  });
}

void TBTree::InsertEntry(IKey& key, const uint8_t* keyBytes, int32_t dataRef) {
  // Announced to the page server before any page is altered.
  m_server->BeforeChange();
  IKeyBinding* binding = key.GetBinding();
  // A split moves items between pages, so a path recorded earlier would no longer point at its
  // entry.
  binding->ResetPath(csBeforeFirst);
  std::vector<uint8_t> item(static_cast<size_t>(key.GetSize() + kItemHeaderSize));
  // An item is the right child, the reference, then the key bytes. A new entry goes into a leaf,
  // hence the child of -1.
  putI32(item.data(), -1);
  putI32(item.data() + 4, dataRef);
  std::memcpy(item.data() + kItemHeaderSize, keyBytes, static_cast<size_t>(key.GetSize()));
  const int32_t root = binding->GetRootRef();
  if (root != -1 && !InsertInto(root, key, item.data(), 0)) return;
  // Reached when the tree was empty or its root split. The old root becomes the left child, and
  // the item's right child is the new half; for an empty tree both are -1, which makes the page a
  // leaf. The tree grows in height only here.
  PageRef page = m_server->NewPage(key);
  page->SetLeftChild(root);
  page->InsertItemAt(0, item.data());
  binding->SetRootRef(page->GetOffset());
}

// Inserts the item into the subtree at offset. True when that page split: the item
// buffer then holds the middle item, whose right child is the new page.
bool TBTree::InsertInto(int32_t offset, IKey& key, uint8_t* item, int depth) {
  checkDepth(depth);
  PageRef page = m_server->GetPage(offset, key);
  const uint8_t* keyBytes = item + kItemHeaderSize;
  const int32_t dataRef = getI32(item + keyfile::kItemDataRefAt);
  int32_t last, position;
  // The search runs on inner pages too, so a duplicate is found before any page on the way down
  // has been changed.
  if (page->Search(key, keyBytes, dataRef, last, position)) {
    QString message = QStringLiteral("%1: %2, ID=%3").arg(QStringLiteral("Duplicate key"), key.GetBinding()->GetName(), QString::number(dataRef));
    if (auto* text = dynamic_cast<const IKeyText*>(&key))
      message = QStringLiteral("%1, Data=\"%2\"").arg(message, text->ValueToText(keyBytes));
    throw EDuplicateKey(message);
  }
  // When the child splits, item comes back holding its middle item. That belongs at the position
  // already computed, because the child that split lies directly before it.
  if (!page->IsLeaf() && !InsertInto(childBefore(*page, position), key, item, depth + 1)) return false;
  if (page->GetCount() < page->GetCapacity()) {
    page->InsertItemAt(position, item);
    return false;
  }
  const int32_t right = page->Split(*m_server, key, item, position);
  TPage::SetRightChild(item, right);
  return true;
}

// Removes the pair if it is there; a missing pair is passed over without an error, but the cursor
// is reset all the same.
void TBTree::Delete(IKey& key, const uint8_t* keyBytes, int32_t dataRef) {
  std::lock_guard guard(m_lock);
  Watch([&] {
    m_server->BeforeChange();
    IKeyBinding* binding = key.GetBinding();
    binding->ResetPath(csBeforeFirst);
    const int32_t root = binding->GetRootRef();
    if (root == -1 || !DeleteFrom(root, key, keyBytes, dataRef, 0)) return;
    PageRef page = m_server->GetPage(root, key);
    if (page->GetCount() > 0) return;
    // Read before the page is freed. An inner root without items has just its left child, which
    // becomes the root and lowers the tree by one level; an emptied leaf gives -1, the empty tree.
    const int32_t newRoot = page->GetLeftChild();
    m_server->FreePage(root);
    page->MarkFreed();
    binding->SetRootRef(newRoot);
  });
}

// Deletes the pair from the subtree at offset; true when that page has fallen below
// half full.
bool TBTree::DeleteFrom(int32_t offset, IKey& key, const uint8_t* keyBytes, int32_t dataRef, int depth) {
  checkDepth(depth);
  PageRef page = m_server->GetPage(offset, key);
  int32_t last, position;
  const bool found = page->Search(key, keyBytes, dataRef, last, position);
  const int32_t child = childBefore(*page, position);
  bool underflow;
  if (found && page->IsLeaf()) {
    page->DeleteAt(position);
    return page->GetCount() < page->GetHalfCapacity();
  }
  if (found) {
    // An inner item separates two children and cannot simply be taken out. The last entry of the
    // child before it, its predecessor, takes its place, which keeps the order and moves the
    // removal down to a leaf.
    underflow = DeletePredecessor(child, key, page->GetItem(position), depth + 1);
    // The predecessor was written straight into this page's bytes, so the page has to be marked as
    // changed here.
    page->SetDirty(true);
  } else {
    if (child == -1) return false;
    underflow = DeleteFrom(child, key, keyBytes, dataRef, depth + 1);
  }
  if (!underflow) return false;
  // The index passed is that of the item whose right child is the short page, or -1 when it is the
  // left child.
  page->Balance(*m_server, key, child, underflow, position - 1);
  return underflow;
}

// Moves the last entry of the subtree at offset into target (keeping target's right
// child) and removes it there; true when the page at offset has fallen below half.
bool TBTree::DeletePredecessor(int32_t offset, IKey& key, uint8_t* target, int depth) {
  checkDepth(depth);
  PageRef page = m_server->GetPage(offset, key);
  const int32_t count = page->GetCount();
  if (count < 1) damaged(QStringLiteral("empty page %1").arg(offset));
  uint8_t* item = page->GetItem(count - 1);
  if (page->IsLeaf()) {
    // Copies from the reference to the item's end, leaving out the right child in front of it:
    // target's child still belongs to target's place in the tree.
    std::memcpy(target + keyfile::kItemDataRefAt, item + keyfile::kItemDataRefAt,
                static_cast<size_t>(page->GetItemSize() - keyfile::kItemDataRefAt));
    page->DeleteAt(count - 1);
    return page->GetCount() < page->GetHalfCapacity();
  }
  const int32_t child = TPage::RightChild(item);
  bool underflow = DeletePredecessor(child, key, target, depth + 1);
  if (!underflow) return false;
  page->Balance(*m_server, key, child, underflow, count - 1);
  return underflow;
}

// Equal keys return early, with the tree and cursor untouched. The old pair goes first, and since
// Delete passes over a missing pair, the new one is added even if the old was not there.
void TBTree::Replace(IKey& key, const uint8_t* oldKeyBytes, int32_t dataRef, const uint8_t* newKeyBytes) {
  if (key.Compare(oldKeyBytes, newKeyBytes) == 0) return;
  Delete(key, oldKeyBytes, dataRef);
  Insert(key, newKeyBytes, dataRef);
}

// Puts a key's buffered run into the tree in the order it was gathered. Only a
// duplicate entry is logged and skipped; any other failure stops the run, keeps
// the entries not yet inserted in the buffer, and passes on.
void TBTree::FlushRekeyBuffer(IKey& key) {
  auto* buffer = reinterpret_cast<RekeyBuffer*>(key.GetTag());
  if (!buffer) return;
  SortRekeyRun(key, *buffer);
  // IsRekeying answers false while the entries go into the tree; both ways out of this method set
  // it back to true.
  m_rekeying = false;
  int i = 0;
  try {
    for (; i < buffer->count; ++i) {
      const uint8_t* entry = buffer->bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(buffer->entrySize);
      const int32_t dataRef = getI32(entry);
      try {
        InsertEntry(key, entry + 4, dataRef);
      } catch (const EDuplicateKey& e) {
        CodeSite().LogFormat(QStringLiteral("Rekeying exception %s on dataref %d: %s"),
                             QString::fromLatin1(e.className()), dataRef, e.message());
      }
    }
  } catch (...) {
    // Entry i, the one that failed, is kept along with those after it. If entry 400 of 1000 fails,
    // the last 600 move to the front, count becomes 600 and the total drops by 400 entries, so a
    // later flush does not repeat what already went in.
    std::memmove(buffer->bytes.data(), buffer->bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(buffer->entrySize),
                 static_cast<size_t>(buffer->count - i) * static_cast<size_t>(buffer->entrySize));
    buffer->count -= i;
    m_rekeyBytes -= int64_t(i) * buffer->entrySize;
    m_rekeying = true;
    throw;
  }
  // Must come before count is cleared, as it is worked out from it.
  m_rekeyBytes -= int64_t(buffer->count) * buffer->entrySize;
  buffer->count = 0;
  // With a budget a run grows far beyond 1000 entries: its room goes back, so that
  // what the runs hold together stays within the budget.
  if (m_rekeyBudget > 0) std::vector<uint8_t>(static_cast<size_t>(kRekeyRun * buffer->entrySize)).swap(buffer->bytes);
  m_rekeying = true;
}

// Runs are compared by bytes, not entries: 600 entries of 20 bytes (12000) beat 900 of 12 (10800).
// On a tie the earlier key wins. At least one run must exist, otherwise at() throws.
IKey* TBTree::LongestRekeyRun() const {
  size_t longest = 0;
  for (size_t i = 1; i < m_rekeyBuffers.size(); ++i)
    if (int64_t(m_rekeyBuffers[i]->count) * m_rekeyBuffers[i]->entrySize >
        int64_t(m_rekeyBuffers[longest]->count) * m_rekeyBuffers[longest]->entrySize)
      longest = i;
  return m_rekeyKeys.at(longest);
}

// Puts a run in key order (then by reference): the same entries reach the tree, but
// neighbours follow one another, so that the pages they go to are still in the cache.
void TBTree::SortRekeyRun(IKey& key, RekeyBuffer& buffer) {
  const size_t size = static_cast<size_t>(buffer.entrySize);
  // Sorts indexes rather than entries, because an entry's size is known only at run time and
  // std::sort cannot move such blocks.
  std::vector<int> order(static_cast<size_t>(buffer.count));
  for (int i = 0; i < buffer.count; ++i) order[static_cast<size_t>(i)] = i;
  const uint8_t* base = buffer.bytes.data();
  const auto entry = [&](int i) { return base + static_cast<size_t>(i) * size; };
  const auto before = [&](int a, int b) {
    const int c = key.Compare(entry(a) + 4, entry(b) + 4);
    return c != 0 ? c < 0 : getI32(entry(a)) < getI32(entry(b));
  };
  // A run gathered in order, or kept sorted after a failed flush, needs no moves.
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::sort(order.begin(), order.end(), before);
  // The entries are put in that order in place, cycle by cycle (order[i] is the entry
  // that belongs at i), so that a long run needs no second copy of itself.
  uint8_t* bytes = buffer.bytes.data();
  std::vector<uint8_t> held(size);
  for (size_t start = 0; start < order.size(); ++start) {
    // Skips entries already placed by an earlier cycle (-1) and those that are in their place to
    // begin with.
    if (order[start] < 0 || size_t(order[start]) == start) continue;
    // The first entry of a cycle is set aside, as its slot is overwritten first. For C, A, B the
    // order is 1, 2, 0: C is held, A moves to slot 0, B to slot 1, and C goes into slot 2.
    std::memcpy(held.data(), bytes + start * size, size);
    size_t at = start;
    for (;;) {
      const auto from = static_cast<size_t>(order[at]);
      order[at] = -1;
      if (from == start) {
        std::memcpy(bytes + at * size, held.data(), size);
        break;
      }
      std::memcpy(bytes + at * size, bytes + from * size, size);
      at = from;
    }
  }
}

void TBTree::DiscardRekeying() noexcept {
  std::lock_guard guard(m_lock);
  // The tags are cleared while the list of keys still exists; the buffers they point to go right
  // after.
  for (IKey* key : m_rekeyKeys) key->SetTag(0);
  m_rekeyKeys.clear();
  m_rekeyBuffers.clear();
  m_rekeyBytes = 0;
  m_rekeyBudget = 0;
  m_rekeying = false;
}

// Switching off flushes each gathered run first. Asking for the present state does nothing.
void TBTree::SetRekeying(bool on) {
  std::lock_guard guard(m_lock);
  Watch([&] {
    if (on == m_rekeying) return;
    if (on) {
      m_rekeying = true;
      return;
    }
    // Flush key by key; a key whose run fails stays buffered with rekeying still on.
    while (!m_rekeyKeys.empty()) {
      IKey* key = m_rekeyKeys.front();
      FlushRekeyBuffer(*key);
      // Reached only after a successful flush. The tag is cleared before the buffer it points to
      // is erased, and a key whose flush throws stays at the front, so that switching off can be
      // tried again.
      key->SetTag(0);
      m_rekeyKeys.erase(m_rekeyKeys.begin());
      m_rekeyBuffers.erase(m_rekeyBuffers.begin());
    }
    m_rekeyBudget = 0;
    m_rekeying = false;
  });
}

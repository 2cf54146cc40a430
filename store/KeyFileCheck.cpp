/*
 * Checks a key file's structure without changing it and collects the findings, with figures for
 * each tree, in a CheckReport. The order of the phases matters: the header gives the page size
 * that the page tests need, the info stream gives the bindings, and the bindings give the tree
 * roots. Info map, free chain and trees all claim their pages in one shared set, which reveals a
 * page used twice and at the end yields the number of pages in use. A finding that would make
 * later reads meaningless ends its phase or the whole run; others are noted and the check goes on.
 */
#include "store/KeyFileCheck.h"

#include "store/BTree.h"
#include "store/Keys.h"
#include "platform/SysUtils.h"

#include <unordered_set>

namespace keyfile {

namespace {

// The list can reach one more than this, as the 51st entry says that more were found. A size above
// the limit thus means the list is full, and visit then stops going down.
constexpr int kMaxErrors = 50;

// The first three groups are little-endian integers and are printed with their bytes reversed, the
// last two as they lie: bytes 33 22 11 00 at the start print as 00112233.
QString guidText(const TKeyType& t) {
  // The registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} of the bytes in memory.
  auto hex = [&](int i) { return QStringLiteral("%1").arg(t[static_cast<size_t>(i)], 2, 16, QLatin1Char('0')).toUpper(); };
  QString s = QStringLiteral("{");
  for (int i : {3, 2, 1, 0}) s += hex(i);
  s += '-';
  for (int i : {5, 4}) s += hex(i);
  s += '-';
  for (int i : {7, 6}) s += hex(i);
  s += '-';
  for (int i : {8, 9}) s += hex(i);
  s += '-';
  for (int i = 10; i < 16; ++i) s += hex(i);
  return s + '}';
}

class Checker {
public:
  Checker(StoreFile& file, CheckReport& report, const std::map<TKeyType, KeyComparator>& comparators,
          const std::map<QString, NamedKeyOrder>& byName)
      : m_file(file), m_report(report), m_comparators(comparators) {
    // Of names that differ only in case, emplace keeps the first one in the map's order.
    for (const auto& [name, order] : byName) m_byName.emplace(name.toLower(), order);
  }

  void run();

private:
  // One end of the range allowed for a subtree; a null key means no limit on that side. The key
  // points into the page buffer of a visit call further up, which is still running while the bound
  // is used.
  struct Bound {
    const uint8_t* key = nullptr;
    int32_t ref = 0;
  };

  void error(const QString& text) {
    if (m_report.errors.size() < kMaxErrors) m_report.errors << text;
    else if (m_report.errors.size() == kMaxErrors) m_report.errors << QStringLiteral("(more errors not shown)");
  }
  // Needs m_limit to be set. With pages of 1024 bytes, 1024 and 2048 can pass, while 0 (the header
  // page) and 1500 cannot. The 64-bit parameter keeps the sum from overflowing.
  bool isPage(int64_t offset) const {
    const int32_t ps = m_report.header.pageSize;
    return offset >= ps && offset % ps == 0 && offset + ps <= m_limit;
  }
  // Callers do not follow a page when this returns false, so a loop among the pages ends here.
  bool claim(int32_t offset, const QString& what) {
    if (!m_claimed.insert(offset).second) {
      error(QStringLiteral("page %1 (%2) is reached twice").arg(offset).arg(what));
      return false;
    }
    return true;
  }
  // Equal keys are ordered by their reference, so the result is 0 only when both parts are equal.
  int comparePairs(const uint8_t* keyA, int32_t refA, const uint8_t* keyB, int32_t refB) const {
    const int c = m_compare(keyA, keyB);
    if (c != 0) return c;
    return refA < refB ? -1 : (refA > refB ? 1 : 0);
  }
  void checkTree(TreeStats& stats);
  void visit(TreeStats& stats, int32_t offset, int depth, Bound lo, Bound hi, bool isRoot, int64_t& items);

  StoreFile& m_file;
  CheckReport& m_report;
  const std::map<TKeyType, KeyComparator>& m_comparators;
  std::map<QString, NamedKeyOrder> m_byName;  // by lower-case name
  int64_t m_limit = 0;
  std::unordered_set<int32_t> m_claimed;
  // This field and the three below belong to the tree being checked; checkTree sets them before it
  // calls visit.
  KeyComparator m_compare;
  int32_t m_keySize = 0;
  int32_t m_half = 0;
  int m_leafDepth = -1;
};

void Checker::run() {
  CheckReport& r = m_report;
  r.fileSize = m_file.size();
  uint8_t raw[kHeaderSize];
  // A file shorter than the header fails here as well, before any field is decoded.
  if (m_file.readAt(0, raw, kHeaderSize) != static_cast<size_t>(kHeaderSize) || std::memcmp(raw, kSignature, kSignatureSize) != 0) {
    error(QStringLiteral("not a key file: no key-file signature"));
    return;
  }
  r.header = Header::decode(raw);
  const Header& h = r.header;
  if (h.headerSize != kHeaderSize) error(Format(u"header size %d, not %d", {h.headerSize, kHeaderSize}));
  if (h.pageSize < 256 || h.pageSize > (1 << 20) || h.pageSize % 4 != 0) {
    error(QStringLiteral("page size %1").arg(h.pageSize));
    // The run ends because the page size is a divisor and a buffer size from here on. The wrong
    // header size above is merely noted.
    return;
  }
  if (h.clean != 1) error(QStringLiteral("the file is not marked clean (flag %1): it would be discarded").arg(h.clean));
  const int32_t ps = h.pageSize;
  // Rounded up, so a partial last page counts: 2500 bytes in pages of 1024 make 3 pages and a
  // limit of 3072. The missing bytes are noticed when that page is read in full.
  const int64_t filePages = (r.fileSize + ps - 1) / ps;
  m_limit = filePages * ps;
  // Added in 64 bits, since two large 32-bit counts could overflow. The header page is not in the
  // counts: 4 in use and 1 free need a file of 6 pages.
  const int64_t counted = int64_t(h.pagesInUse) + h.freePages;
  if (h.pagesInUse < 0 || h.freePages < 0 || (counted == 0 ? r.fileSize > ps : filePages != counted + 1))
    error(QStringLiteral("%1 pages in use and %2 free do not match a file of %3 bytes (%4 pages after the header page)")
              .arg(h.pagesInUse).arg(h.freePages).arg(r.fileSize).arg(filePages - 1));

  // Info map and info stream.
  if (h.mapCount < 0 || kHeaderSize + kMapEntrySize * int64_t(h.mapCount) > ps) {
    // The map has to fit in the header page behind the header. That also keeps the vector below
    // from being sized by a negative or huge count.
    error(QStringLiteral("info map count %1").arg(h.mapCount));
    return;
  }
  std::vector<uint8_t> map(static_cast<size_t>(kMapEntrySize * h.mapCount));
  if (!map.empty() && m_file.readAt(kHeaderSize, map.data(), map.size()) != map.size()) error(QStringLiteral("info map cut short"));
  for (int32_t i = 0; i < h.mapCount; ++i) {
    const int32_t offset = getI32(map.data() + kMapEntrySize * i);
    // Stored even when it is not a page, so that infoMap has one entry per map slot and the stream
    // loop can index it directly.
    r.infoMap.push_back(offset);
    if (!isPage(offset)) error(QStringLiteral("info map entry %1 is not a page").arg(offset));
    else claim(offset, QStringLiteral("info map"));
  }
  QByteArray info;
  // The stream may use what the header page has left after header and map, plus one full page per
  // map entry.
  if (h.infoSize < 0 || h.infoSize > int64_t(h.mapCount + 1) * ps - kHeaderSize - kMapEntrySize * int64_t(h.mapCount)) {
    error(QStringLiteral("info size %1 exceeds what the map holds").arg(h.infoSize));
  } else if (h.infoSize > r.fileSize) {
    // Checked before the stream is sized: a large page size lets the map's bound
    // reach gigabytes.
    error(QStringLiteral("info size %1 exceeds the file's %2 bytes").arg(h.infoSize).arg(r.fileSize));
  } else if (h.infoSize > 0) {
    info.resize(h.infoSize);
    // The first piece lies in the header page, the rest in the map's pages in order. With 900
    // bytes left there and pages of 1024, a stream of 3000 bytes is read as 900, 1024, 1024 and
    // 52. The size limit above keeps the index within the map.
    int64_t done = std::min<int64_t>(h.infoSize, ps - kHeaderSize - kMapEntrySize * int64_t(h.mapCount));
    bool ok = m_file.readAt(kHeaderSize + kMapEntrySize * h.mapCount, info.data(), static_cast<size_t>(done)) == static_cast<size_t>(done);
    for (size_t i = 0; ok && done < h.infoSize; ++i) {
      const int64_t piece = std::min<int64_t>(h.infoSize - done, ps);
      ok = r.infoMap[i] > 0 && m_file.readAt(r.infoMap[i], info.data() + done, static_cast<size_t>(piece)) == static_cast<size_t>(piece);
      done += piece;
    }
    if (!ok) error(QStringLiteral("info stream cut short"));
  }

  // Free chain.
  int32_t cur = h.freeHead;
  int64_t steps = 0;
  while (cur != -1) {
    // Tested before the next page is read, so the walk takes no more steps than the header counts,
    // whatever the links say.
    if (steps >= h.freePages) {
      error(QStringLiteral("free chain longer than its count %1 (a loop?)").arg(h.freePages));
      break;
    }
    if (!isPage(cur)) {
      error(QStringLiteral("free chain entry %1 is not a page inside the file").arg(cur));
      break;
    }
    if (!claim(cur, QStringLiteral("free chain"))) break;
    uint8_t mark[kFreeMarkSize];
    if (m_file.readAt(cur, mark, kFreeMarkSize) != size_t(kFreeMarkSize) || std::memcmp(mark, kFreeSignature, kSignatureSize) != 0) {
      error(QStringLiteral("free page %1 has no free mark").arg(cur));
      break;
    }
    ++steps;
    cur = getI32(mark + kFreeNextAt);
  }
  r.freeChainLength = steps;
  // Compared only when the chain ended normally; after a break cur is not -1 and the cause is
  // already in the list.
  if (cur == -1 && steps != h.freePages) error(QStringLiteral("free chain has %1 pages, the header says %2").arg(steps).arg(h.freePages));

  // Trees.
  std::shared_ptr<TKeyBindings> bindings;
  try {
    bindings = TKeyBindings::LoadFromBytes(info);
  } catch (const Exception& e) {
    // Without bindings no root is known, so the trees and the final page count are skipped.
    error(e.message());
    return;
  }
  for (int i = 0; i < bindings->GetCount(); ++i) {
    IKeyBinding* b = bindings->GetItem(i);
    TreeStats stats;
    stats.name = b->GetName();
    stats.keyType = b->GetKeyType();
    stats.keySize = b->GetSizeInBytes();
    stats.rootRef = b->GetRootRef();
    checkTree(stats);
    // Added even when checkTree gave up early, so each binding shows in the report.
    r.trees.push_back(stats);
  }
  // The set also holds the free pages: 10 claimed with 3 in the free chain leave 7 in use. The
  // comparison waits for an empty error list, because a walk that stopped early leaves pages
  // unclaimed and would cause a false mismatch.
  const int64_t inUse = static_cast<int64_t>(m_claimed.size()) - steps;
  if (inUse != h.pagesInUse && r.errors.isEmpty())
    error(QStringLiteral("%1 pages are reached from the trees and the map, the header counts %2 in use").arg(inUse).arg(h.pagesInUse));
}

void Checker::checkTree(TreeStats& stats) {
  m_keySize = stats.keySize;
  // The size is tested first, so halfCapacity is not called with zero or a negative size.
  if (m_keySize <= 0 || halfCapacity(m_report.header.pageSize, m_keySize) < 1) {
    error(QStringLiteral("key \"%1\": key size %2").arg(stats.name, QString::number(m_keySize)));
    return;
  }
  m_half = halfCapacity(m_report.header.pageSize, m_keySize);
  m_compare = nullptr;
  auto named = m_byName.find(stats.name.toLower());
  auto it = m_comparators.find(stats.keyType);
  // A definition found by name comes first, but only if its key size equals the file's; otherwise
  // its comparator would read keys of another length. Next comes the comparator for the key type,
  // then the built-in one for 4-byte integers.
  if (named != m_byName.end() && named->second.keySize == m_keySize) m_compare = named->second.compare;
  else if (it != m_comparators.end()) m_compare = it->second;
  else if (stats.keyType == TIntegerKey::KeyType && m_keySize == 4)
    m_compare = [](const uint8_t* a, const uint8_t* b) {
      const int32_t x = getI32(a), y = getI32(b);
      // Compared rather than subtracted, as the difference of two 32-bit values can overflow.
      return x < y ? -1 : (x > y ? 1 : 0);
    };
  stats.orderChecked = static_cast<bool>(m_compare);
  // Without a comparator the counts, depths and page claims are still checked.
  if (!stats.orderChecked)
    stats.orderNote = named != m_byName.end()
                          ? QStringLiteral("order not checked: its definition now has %1 bytes").arg(named->second.keySize)
                          : QStringLiteral("order not checked: unknown key");
  // A root of -1 is an empty tree.
  if (stats.rootRef == -1) return;
  m_leafDepth = -1;
  int64_t items = 0;
  const int64_t pagesBefore = static_cast<int64_t>(m_claimed.size());
  visit(stats, stats.rootRef, 1, {}, {}, true, items);
  stats.entries = items;
  stats.pages = static_cast<int64_t>(m_claimed.size()) - pagesBefore;
  stats.depth = m_leafDepth;
  // Share of the item slots in use: 45 items on 3 pages with m_half 10 give 45 / 60 = 0.75.
  if (stats.pages > 0) stats.fill = double(items) / double(stats.pages * 2 * m_half);
}

// Checks one page, then its children depth first. The pairs in this subtree must lie strictly
// between lo and hi, and items adds up the entries over the whole tree.
void Checker::visit(TreeStats& stats, int32_t offset, int depth, Bound lo, Bound hi, bool isRoot, int64_t& items) {
  const QString where = QStringLiteral("key \"%1\", page %2").arg(stats.name, QString::number(offset));
  if (depth > kMaxDepth) {
    error(QStringLiteral("%1: deeper than %2 levels").arg(where, QString::number(kMaxDepth)));
    return;
  }
  if (!isPage(offset)) {
    error(QStringLiteral("%1: not a page-aligned offset inside the file").arg(where));
    return;
  }
  if (!claim(offset, stats.name)) return;
  const int32_t ps = m_report.header.pageSize;
  // Each level needs a buffer of its own, because the bounds handed to the children point into it.
  std::vector<uint8_t> buffer(static_cast<size_t>(ps));
  if (m_file.readAt(offset, buffer.data(), buffer.size()) != buffer.size()) {
    error(QStringLiteral("%1: cut short").arg(where));
    return;
  }
  const int32_t count = getU16(buffer.data() + kPageCountAt);
  const int32_t left = getI32(buffer.data());
  const int32_t itemSize = m_keySize + kItemHeaderSize;
  auto item = [&](int32_t i) { return buffer.data() + kPageHeaderSize + i * itemSize; };
  if (count > 2 * m_half) {
    error(QStringLiteral("%1: %2 items, more than %3").arg(where, QString::number(count), QString::number(2 * m_half)));
    // Leaves the page, since the loops below would use this count to step through the buffer. Too
    // few items are noted and the page is still examined.
    return;
  }
  if (isRoot ? count < 1 : count < m_half)
    error(QStringLiteral("%1: %2 items, fewer than %3").arg(where, QString::number(count), QString::number(isRoot ? 1 : m_half)));
  // Items on inner pages are entries themselves, so they count like those on leaves.
  items += count;
  const bool leaf = left == -1;
  if (leaf) {
    // The first leaf reached sets the depth that the other leaves must share.
    if (m_leafDepth == -1) m_leafDepth = depth;
    else if (m_leafDepth != depth) error(QStringLiteral("%1: a leaf at depth %2, others at %3").arg(where, QString::number(depth), QString::number(m_leafDepth)));
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* it = item(i);
    const int32_t right = getI32(it);
    if (leaf && right != -1) error(QStringLiteral("%1: leaf item %2 has a child").arg(where, QString::number(i)));
    if (!m_compare) continue;
    const uint8_t* key = it + kItemHeaderSize;
    const int32_t ref = getI32(it + kItemDataRefAt);
    // Equality is an error too: the same key may repeat only with rising references, so (k, 5),
    // (k, 9) passes and (k, 5), (k, 5) does not.
    if (i > 0 && comparePairs(item(i - 1) + kItemHeaderSize, getI32(item(i - 1) + kItemDataRefAt), key, ref) >= 0)
      error(QStringLiteral("%1: items %2 and %3 out of order").arg(where, QString::number(i - 1), QString::number(i)));
    if (lo.key && comparePairs(lo.key, lo.ref, key, ref) >= 0) error(QStringLiteral("%1: item %2 sorts before its parent's separator").arg(where, QString::number(i)));
    if (hi.key && comparePairs(key, ref, hi.key, hi.ref) >= 0) error(QStringLiteral("%1: item %2 sorts after its parent's separator").arg(where, QString::number(i)));
  }
  if (leaf || m_report.errors.size() > kMaxErrors) return;
  // Index -1 stands for the left child; child i lies between items i and i + 1. Items 10, 20, 30
  // give the ranges lo to 10, 10 to 20, 20 to 30 and 30 to hi, so the outer children inherit this
  // page's own bounds.
  for (int32_t i = -1; i < count; ++i) {
    const int32_t child = i == -1 ? left : getI32(item(i));
    Bound clo = i == -1 ? lo : Bound{item(i) + kItemHeaderSize, getI32(item(i) + kItemDataRefAt)};
    Bound chi = i + 1 < count ? Bound{item(i + 1) + kItemHeaderSize, getI32(item(i + 1) + kItemDataRefAt)} : hi;
    visit(stats, child, depth + 1, clo, chi, false, items);
  }
}

}  // namespace

CheckReport CheckKeyFile(Env* env, const QString& path, const std::map<TKeyType, KeyComparator>& comparators,
                         const std::map<QString, NamedKeyOrder>& byName) {
  CheckReport report;
  auto file = env->openFile(path, Env::ReadOnly);
  // The checker keeps references to the file, the report and the comparators; as a temporary it is
  // gone before the report is returned.
  Checker(*file, report, comparators, byName).run();
  return report;
}

QString CheckReport::toText() const {
  QString out;
  const Header& h = header;
  out += QStringLiteral("file size       %1\n").arg(fileSize);
  out += QStringLiteral("header size     %1\npage size       %2\nclean flag      %3\nfree chain head %4\n")
             .arg(h.headerSize).arg(h.pageSize).arg(h.clean).arg(h.freeHead);
  out += QStringLiteral("info size       %1\ninfo map        %2 page(s)").arg(h.infoSize).arg(h.mapCount);
  // At most eight map entries are printed, and dots stand for the rest.
  for (size_t i = 0; i < infoMap.size() && i < 8; ++i) out += QStringLiteral(" %1").arg(infoMap[i]);
  if (infoMap.size() > 8) out += QStringLiteral(" ...");
  out += QStringLiteral("\npages in use    %1\nfree pages      %2\n\n").arg(h.pagesInUse).arg(h.freePages);
  out += QStringLiteral("%1 key binding(s)\n").arg(trees.size());
  out += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
             .arg(QStringLiteral("name"), -32).arg(QStringLiteral("type"), -38).arg(QStringLiteral("size"), 5)
             .arg(QStringLiteral("root"), 10).arg(QStringLiteral("entries"), 10).arg(QStringLiteral("pages"), 8)
             .arg(QStringLiteral("depth"), 5).arg(QStringLiteral("fill"), 6);
  for (const TreeStats& t : trees)
    // One multi-argument arg: a key name read from the file may hold "%1".
    out += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9\n")
               .arg(t.name.leftJustified(32), guidText(t.keyType).leftJustified(38),
                    QString::number(t.keySize).rightJustified(5), QString::number(t.rootRef).rightJustified(10),
                    QString::number(t.entries).rightJustified(10), QString::number(t.pages).rightJustified(8),
                    QString::number(t.depth).rightJustified(5),
                    (QString::number(t.fill * 100, 'f', 1) + '%').rightJustified(6),
                    t.orderChecked ? QString() : QStringLiteral("  (%1)").arg(t.orderNote));
  out += '\n';
  // An unchecked key order is a note on the tree's line, not an error, so it does not suppress
  // this line.
  if (errors.isEmpty()) out += QStringLiteral("OK: every invariant holds\n");
  for (const QString& e : errors) out += QStringLiteral("ERROR: %1\n").arg(e);
  return out;
}

}  // namespace keyfile

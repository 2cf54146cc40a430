#pragma once
// An independent reader of a closed key file that checks every invariant of its
// layout: the header against the file size, the info map, the free chain, and each
// key's tree (items per page between n and 2n, order within and across pages, equal
// leaf depth, child offsets inside the file and page-aligned, no page reached twice,
// pages in use plus free pages plus the header page matching the file size). It
// only reads; the file is not changed. Used by the tests and by tools/arvale-keys.

#include "store/BTreeStreams.h"

#include <QStringList>
#include <functional>
#include <map>
#include <optional>

namespace keyfile {

// Orders two buffers of key bytes of one key type.
using KeyComparator = std::function<int(const uint8_t*, const uint8_t*)>;

// How the entries of one named key are ordered: its key size and comparison. Every
// property key has the same key type, so their order is known by name.
struct NamedKeyOrder {
  int32_t keySize = 0;
  KeyComparator compare;
};

struct TreeStats {
  QString name;
  TKeyType keyType{};
  int32_t keySize = 0;
  int32_t rootRef = -1;
  int64_t entries = 0;
  int64_t pages = 0;
  int depth = 0;        // levels, 0 for an empty tree
  double fill = 0;      // items in use / capacity over all pages
  bool orderChecked = false;
  QString orderNote;    // why the order was not checked
};

struct CheckReport {
  Header header;
  int64_t fileSize = 0;
  std::vector<int32_t> infoMap;
  std::vector<TreeStats> trees;
  int64_t freeChainLength = 0;
  QStringList errors;
  bool ok() const { return errors.isEmpty(); }
  // A readable summary: header, bindings, per-tree statistics, then the errors.
  QString toText() const;
};

// Checks the key file at path. The order of a key's entries is checked with the
// comparison named for its binding (names compared without regard to case; used only
// when the sizes agree), else the one of its key type in comparators; the integer
// key's is always known. A key whose comparison is unknown is checked for everything
// but order.
CheckReport CheckKeyFile(Env* env, const QString& path,
                         const std::map<TKeyType, KeyComparator>& comparators = {},
                         const std::map<QString, NamedKeyOrder>& byName = {});

}  // namespace keyfile

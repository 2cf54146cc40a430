// A key file of arbitrary bytes: opening it either works or raises EBTreeError, and
// a bounded workload afterwards (walks both ways, finds, inserts, deletes, close)
// only ever raises EBTreeError. The bytes go through a real file, as the page server
// reads only through the file layer.
#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/Keys.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

QString scratchPath() {
  static const QString path = QDir::tempPath() + QStringLiteral("/arvale-fuzz-key-%1.key").arg(::getpid());
  return path;
}

template <class F>
void guarded(F&& op) {
  try {
    op();
  } catch (const EBTreeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = scratchPath();
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  try {
    auto stream = TBTreeStream::Open(Env::defaultEnv(), path);
    auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    auto tree = std::make_shared<TBTree>(stream);
    TIntegerKey key(tree, bindings, QStringLiteral("ID"));
    const int64_t bound = static_cast<int64_t>(size) / 4096 * 340 + 10;
    guarded([&] {
      int64_t steps = 0;
      for (int32_t r = key.First(); r != -1; r = key.Next())
        if (++steps > bound) __builtin_trap();
    });
    guarded([&] {
      int64_t steps = 0;
      for (int32_t r = key.Last(); r != -1; r = key.Prior())
        if (++steps > bound) __builtin_trap();
    });
    for (int32_t v = 0; v < 64; ++v) {
      guarded([&] { key.Find(v * 37, -1, v % 2 == 0); });
      guarded([&] { key.Insert(v * 37, v); });
      guarded([&] { key.Delete(v * 53, v); });
    }
    guarded([&] {
      stream->WriteInfo(bindings->SaveToBytes());
      stream->SetClean(true);
      stream->Close();
    });
  } catch (const EBTreeError&) {
  }
  return 0;
}

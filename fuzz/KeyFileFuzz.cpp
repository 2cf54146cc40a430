// A key file from fuzz input: opening it either works or raises EBTreeError, and a
// bounded workload afterwards (walks both ways, finds, inserts, deletes, close)
// only ever raises EBTreeError; the key-file check reads it without failing. The
// bytes go through a real file, as the page server reads only through the file
// layer.
//
// Input: a mode byte, then either the file's bytes as they stand (even mode), or
// (odd mode) the description of a sound key file that the target builds (two
// integer keys filled from a seeded sequence, some entries deleted, closed cleanly)
// followed by changes to its pages, so that the checks deep in the tree code are
// reached.
#include "FuzzSupport.h"

#include "platform/Coding.h"
#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/KeyFileCheck.h"
#include "store/Keys.h"
#include "store/StoreClasses.h"

#include <fuzzer/FuzzedDataProvider.h>


#include <cstddef>
#include <cstdint>

namespace {

const QString& keyPath() {
  static const QString path = fuzzsupport::scratchPath(QStringLiteral("Arvale.key"));
  return path;
}

template <class F>
void guarded(F&& op) {
  try {
    op();
  } catch (const EBTreeError&) {
  }
}

constexpr int PageSize = 4096;

// A sound key file of two integer keys, closed cleanly; answers its bytes.
QByteArray buildKeyFile(FuzzedDataProvider& in) {
  QFile::remove(keyPath());
  auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath());
  auto bindings = std::make_shared<TKeyBindings>();
  auto tree = std::make_shared<TBTree>(stream);
  TIntegerKey id(tree, bindings, QStringLiteral("ID"));
  TIntegerKey other(tree, bindings, QStringLiteral("FreeSpace"));
  const int n = in.ConsumeIntegralInRange<int>(0, 1200);
  const uint8_t pattern = in.ConsumeIntegral<uint8_t>() % 3;
  uint32_t seed = in.ConsumeIntegral<uint32_t>();
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < n; ++i) {
    const int32_t value = pattern == 0 ? i : pattern == 1 ? static_cast<int32_t>(next() >> 8) : static_cast<int32_t>(next() % 7);
    id.Insert(value, i);
    if (i % 3 == 0) other.Insert(value / 2, i);
  }
  const int deletes = in.ConsumeIntegralInRange<int>(0, n);
  seed = 1;
  for (int i = 0; i < deletes; ++i) {
    const int32_t ref = static_cast<int32_t>(next() % std::max(n, 1));
    if (id.Find(ref, -1, false) != -1) id.Delete(ref, ref);  // pattern 0 only finds its own
  }
  stream->WriteInfo(bindings->SaveToBytes());
  stream->SetClean(true);
  stream->Close();
  return fuzzsupport::readFile(keyPath());
}

// Changes to the pages: XORed bytes, and 32-bit words set to page offsets (a child
// or a free-chain link moved), to -1 or to counts.
void changePages(FuzzedDataProvider& in, QByteArray& bytes) {
  const int pages = static_cast<int>((bytes.size() + PageSize - 1) / PageSize);
  if (pages == 0) return;
  const int count = in.ConsumeIntegralInRange<int>(1, 8);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const int page = in.ConsumeIntegralInRange<int>(0, pages - 1);
    const int offset = in.ConsumeIntegralInRange<int>(0, PageSize - 1);
    const qsizetype at = qsizetype(page) * PageSize + offset;
    if (at >= bytes.size()) continue;
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 128 || bytes.size() - at < 4) {
      bytes[at] = static_cast<char>(bytes[at] ^ in.ConsumeIntegral<uint8_t>());
      continue;
    }
    int32_t value;
    if (kind < 200) value = in.ConsumeIntegralInRange<int32_t>(0, pages) * PageSize;
    else if (kind < 230) value = -1;
    else value = in.ConsumeIntegralInRange<int32_t>(-2, 400);
    Coding::EncodeFixed<int32_t>(bytes.data() + at, value);
  }
}

void workload(int64_t size) {
  auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath());
  auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
  auto tree = std::make_shared<TBTree>(stream);
  TIntegerKey key(tree, bindings, QStringLiteral("ID"));
  TIntegerKey other(tree, bindings, QStringLiteral("FreeSpace"));
  const int64_t bound = size / PageSize * 340 + 10;
  for (TIntegerKey* k : {&key, &other}) {
    guarded([&] {
      int64_t steps = 0;
      for (int32_t r = k->First(); r != -1; r = k->Next())
        if (++steps > bound) fuzzsupport::fail("a walk forwards does not end");
    });
    guarded([&] {
      int64_t steps = 0;
      for (int32_t r = k->Last(); r != -1; r = k->Prior())
        if (++steps > bound) fuzzsupport::fail("a walk backwards does not end");
    });
  }
  for (int32_t v = 0; v < 64; ++v) {
    guarded([&] { key.Find(v * 37, -1, v % 2 == 0); });
    guarded([&] { key.Insert(v * 37, v); });
    guarded([&] { other.Delete(v * 53, v); });
    guarded([&] { key.Delete(v * 53, v); });
  }
  guarded([&] {
    stream->WriteInfo(bindings->SaveToBytes());
    stream->SetClean(true);
    stream->Close();
  });
}

// Sound key files as they are (empty, one page, several levels), and inputs to
// build from.
void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  for (const QByteArray& description :
       {QByteArray(), QByteArray::fromHex("00000000000000000a00"), QByteArray::fromHex("010000000001000000e803"),
        QByteArray::fromHex("00000000000000000002b004"), QByteArray::fromHex("010000000005000000ff00")}) {
    FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(description.constData()), description.size());
    add(QByteArray(1, '\0') + buildKeyFile(in));
  }
  QByteArray built(1, '\1');
  for (int n = 0; n < 6; ++n) {
    built.resize(1);
    for (int i = 0; i < 40 + n * 30; ++i) built.append(static_cast<char>((i * 37 + n * 101) & 0xFF));
    add(built);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  RegisterStoreClasses();
  fuzzsupport::scratchFolder();
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  QByteArray bytes;
  if (mode & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    bytes = buildKeyFile(in);
    changePages(in, bytes);
  } else {
    bytes = fuzzsupport::view(data + 1, size - 1).toByteArray();
  }
  fuzzsupport::writeFile(keyPath(), bytes);
  try {
    keyfile::CheckKeyFile(Env::defaultEnv(), keyPath());
  } catch (const Exception&) {
  }
  try {
    workload(bytes.size());
  } catch (const EBTreeError&) {
  }
  return 0;
}

// The data file over fuzzed bytes: the block walk of the file layer, and the key
// rebuild of the repository (with a property key kept by an updater), then the
// objects loaded, a save and a delete, and a clean close. Only the store's own
// exceptions may come out; a rebuild that ends well leaves a key file that passes
// the key-file check and opens again without a rebuild.
#include "DataFileInputs.h"
#include "FuzzSupport.h"

#include "store/KeyFileCheck.h"
#include "store/StoreClasses.h"
#include "store/testsupport/TestClasses.h"

#include <cstddef>
#include <cstdint>

namespace {

// The records of the repository by ID key, each loaded; then one saved and one
// deleted.
void workOn(TDataServer& server) {
  std::vector<int32_t> ids;
  auto idKey = server.GetIDKey();
  int64_t steps = 0;
  for (int32_t ref = idKey->First(); ref != -1; ref = idKey->Next()) {
    if (++steps > 100000) fuzzsupport::fail("the ID key's walk does not end");
    int32_t id = 0;
    idKey->GetValue(id);
    ids.push_back(id);
  }
  for (int32_t id : ids) {
    try {
      server.Load(id);
    } catch (const Exception&) {
    }
  }
  auto record = std::make_shared<TTestRecord>();
  record->Name = QStringLiteral("new");
  record->Count = 7;
  server.Save(record, false);
  if (!ids.empty()) {
    try {
      server.Delete(ids.front());
    } catch (const Exception&) {
    }
  }
}

// Data files as they are (records with and without checksums, free blocks, a block
// cut short, a damaged header, two copies of an ID), and inputs to build from.
void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  const auto raw = [&](const QByteArray& file) { add(QByteArray(1, '\0') + file); };
  rekeytest::DataFileBuilder sound(3);
  sound.record(1, 0, QStringLiteral("Ann"), 5, true);
  sound.freeBlock(40);
  sound.record(2, 1, QStringLiteral("Bob"), -1, false);
  sound.record(3, 0, QStringLiteral("Cy"), 5, true);
  raw(sound.bytes());
  rekeytest::DataFileBuilder duplicates(2);
  duplicates.record(2, 0, QStringLiteral("old"), 1);
  duplicates.record(2, 3, QStringLiteral("new"), 2, true);
  duplicates.record(1, 0, QStringLiteral("one"), 3);
  raw(duplicates.bytes());
  rekeytest::DataFileBuilder cut(1);
  cut.record(1, 0, QStringLiteral("Ann"), 5, true);
  const int64_t last = cut.record(2, 0, QStringLiteral("Bob"), 6, true);
  raw(cut.bytes().left(int(last) + 40));
  QByteArray damaged = sound.bytes();
  damaged[24 + 3] = 5;  // a block size below a header's
  raw(damaged);
  for (uint8_t mode : {1, 3, 5, 7})
    for (int n : {40, 200, 600}) add(QByteArray(1, static_cast<char>(mode)) + fuzzinputs::randomBytes(mode * 1000 + n, n));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  RegisterStoreClasses();
  RegisterTestClasses();
  fuzzsupport::scratchFolder();
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::quietUserInteraction();
  if (size == 0) return 0;
  // Even mode: the bytes after the mode byte are the file (mode bit 2: behind a sound
  // file header). Odd mode: the file is built from them.
  const uint8_t mode = data[0];
  QByteArray bytes;
  if (mode & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    bytes = fuzzinputs::dataFileOf(in, mode, 24).bytes;
  } else {
    if (mode & 2) bytes = TDataFileHeader::fresh().encode();
    bytes.append(fuzzsupport::view(data + 1, size - 1));
  }
  fuzzinputs::removeFiles();
  fuzzsupport::writeFile(fuzzinputs::dataPath(), bytes);

  try {
    TObjectDataFile file;
    file.open(fuzzinputs::dataPath());
    fuzzinputs::walkBlocks(file);
    file.close();
  } catch (const Exception&) {
  }

  bool closed = false;
  try {
    auto server = TDataServer::Create<rekeytest::TIndexedServer>(fuzzinputs::dataPath());
    workOn(*server);
    server.reset();
    closed = true;
  } catch (const Exception&) {
  }
  if (!closed) return 0;

  const QString keyPath = fuzzsupport::scratchPath(QStringLiteral("Arvale.key"));
  const keyfile::CheckReport report = keyfile::CheckKeyFile(Env::defaultEnv(), keyPath);
  if (!report.ok()) fuzzsupport::fail(qPrintable(QStringLiteral("the rebuilt key file fails its check:\n") + report.toText()));
  try {
    auto server = TDataServer::Create<rekeytest::TIndexedServer>(fuzzinputs::dataPath());
    for (const QString& line : server->lines)
      if (line.contains(QStringLiteral("rekeying"))) fuzzsupport::fail("a key file closed cleanly is rebuilt");
  } catch (const Exception& e) {
    fuzzsupport::fail(qPrintable(QStringLiteral("a repository closed cleanly does not open: ") + e.message()));
  }
  return 0;
}

// The save journal's replay when the data file opens, over a fuzzed journal beside a
// data file: the journal's bytes as they stand, or sound records of input writes
// with a few bytes changed and (mode bit 8) their CRCs put right again. The data file
// that the replay leaves must open, and then its blocks read and the repository
// rebuild its keys, each either working or raising one of the store's exceptions.
// The replay never makes the file larger than a data file may be.
#include "DataFileInputs.h"
#include "FuzzSupport.h"

#include "platform/Coding.h"
#include "store/DataServer.h"
#include "store/StoreClasses.h"
#include "store/testsupport/TestClasses.h"

#include <cstddef>
#include <cstdint>

namespace {

// The data file as a repository opened it and the journal its saves left while it
// was still open (new records, one grown so that it moves, one shrunk so that it
// splits, a delete), in and out of an update bracket; and inputs to build from.
void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  for (int variant = 0; variant < 3; ++variant) {
    fuzzinputs::removeFiles();
    rekeytest::DataFileBuilder builder(2);
    builder.record(1, 0, QStringLiteral("Ann"), 5, variant == 1);
    builder.record(2, 0, QString(120, QLatin1Char('b')), 6, variant == 1);
    fuzzsupport::writeFile(fuzzinputs::dataPath(), builder.bytes());
    auto server = TDataServer::Create<rekeytest::TIndexedServer>(fuzzinputs::dataPath());
    const QByteArray before = fuzzsupport::readFile(fuzzinputs::dataPath());
    if (variant == 2) server->BeginUpdate();
    auto fresh = std::make_shared<TTestRecord>();
    fresh->Name = QStringLiteral("Cy");
    server->Save(fresh, false);
    auto grown = std::dynamic_pointer_cast<TTestRecord>(server->Get(1));
    grown->Name = QStringLiteral("Ann, grown so that her record moves to the end");
    server->Save(grown, false);
    auto shrunk = std::dynamic_pointer_cast<TTestRecord>(server->Get(2));
    shrunk->Name.clear();
    server->Save(shrunk, false);
    server->Delete(fresh->GetID());
    QByteArray seed(1, '\0');
    char length[4];
    Coding::EncodeFixed<int32_t>(length, static_cast<int32_t>(before.size()));
    seed.append(length, 4);
    seed.append(before);
    seed.append(fuzzsupport::readFile(fuzzsupport::scratchPath(QStringLiteral("Arvale.jnl"))));
    add(seed);
    if (variant == 2) server->EndUpdate();
  }
  for (uint8_t mode = 1; mode < 16; mode += 2)
    for (int n : {60, 300}) add(QByteArray(1, static_cast<char>(mode)) + fuzzinputs::randomBytes(mode * 1000 + n, n));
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
  // Even mode: a 4-byte length, the data file's bytes and the journal's, as they
  // stand. Odd mode: a sound data file and a journal built from the input, a few
  // bytes of the journal changed (mode bits 2 and 4: anywhere, or past its header)
  // and its CRCs put right (mode bit 8).
  const uint8_t mode = data[0];
  QByteArray dataFile, journal;
  if (mode & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    dataFile = fuzzinputs::buildDataFile(in, 6).bytes;
    std::vector<int64_t> records;
    journal = fuzzinputs::buildJournal(in, dataFile.size(), records);
    if (mode & 2) fuzzinputs::mutate(in, journal);
    if (mode & 4) fuzzinputs::mutate(in, journal, TSaveJournal::HeaderSize);
    if (mode & 8) fuzzinputs::fixJournal(journal, records);
  } else {
    if (size < 5) return 0;
    const auto length = std::min<uint64_t>(Coding::DecodeFixed<uint32_t>(data + 1), size - 5);
    dataFile = fuzzsupport::view(data + 5, length).toByteArray();
    journal = fuzzsupport::view(data + 5 + length, size - 5 - length).toByteArray();
  }
  fuzzinputs::removeFiles();
  fuzzsupport::writeFile(fuzzinputs::dataPath(), dataFile);
  fuzzsupport::writeFile(fuzzsupport::scratchPath(QStringLiteral("Arvale.jnl")), journal);

  try {
    TObjectDataFile file;
    file.open(fuzzinputs::dataPath());
    if (file.size() > MaxDataFileSize) fuzzsupport::fail("the replay made the data file larger than its limit");
    fuzzinputs::walkBlocks(file);
    file.close();
  } catch (const Exception&) {
  }
  // The journal is gone now, or still there when the open was refused: the
  // repository replays it again and rebuilds the keys.
  try {
    auto server = TDataServer::Create<rekeytest::TIndexedServer>(fuzzinputs::dataPath());
    auto idKey = server->GetIDKey();
    int64_t steps = 0;
    for (int32_t ref = idKey->First(); ref != -1; ref = idKey->Next()) {
      if (++steps > 100000) fuzzsupport::fail("the ID key's walk does not end");
      int32_t id = 0;
      idKey->GetValue(id);
      try {
        server->Load(id);
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}

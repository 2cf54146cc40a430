/*
 * Lays out data files in memory and keeps a small Count index for tests to inspect. A builder
 * starts from an encoded header, its append methods return the offset at which the new bytes
 * begin, and save writes the whole buffer out. The server registers the ByCount key with an
 * updater that turns a pair of old and new objects into an insert, a replace or a delete. A name
 * shared by the whole process can make that updater throw, and entries walks the key to show what
 * it holds.
 */
#include "store/testsupport/RekeyTestSupport.h"

#include "platform/Coding.h"

#include <QFile>

namespace rekeytest {

DataFileBuilder::DataFileBuilder(int32_t highestID) {
  TDataFileHeader header = TDataFileHeader::fresh();
  header.HighestID = highestID;
  m_bytes = header.encode();
}

QByteArray DataFileBuilder::recordStream(int32_t id, int32_t revision, const QString& name, int32_t count) {
  TTestRecord r;
  r.SetID(id);
  r.SetRevision(revision);
  r.Name = name;
  r.Count = count;
  return r.SaveToBytes();
}

int64_t DataFileBuilder::record(int32_t id, int32_t revision, const QString& name, int32_t count, bool checksum) {
  return stream(recordStream(id, revision, name, count),
                checksum ? TBlockHeader::ChecksumFormat : TBlockHeader::PlainFormat);
}

int64_t DataFileBuilder::stream(const QByteArray& bytes, uint8_t format) {
  const int64_t position = m_bytes.size();
  TBlockHeader h;
  h.Format = format;
  // DataLength counts the checksum as part of the data: a 10-byte stream gives 10 in the plain
  // format and 14 with a checksum, and BlockSize adds the header to that.
  h.DataLength = static_cast<int32_t>(bytes.size() + (h.hasChecksum() ? 4 : 0));
  h.BlockSize = TBlockHeader::Size + h.DataLength;
  h.Created = h.Modified = 45000.5;
  QByteArray block(TBlockHeader::Size, '\0');
  h.encode(block.data());
  block.append(bytes);
  if (h.hasChecksum()) {
    // The checksum field is still zero while blockChecksum runs over the whole block, header
    // included; the result then overwrites those zeros.
    block.append(TBlockHeader::ChecksumSize, '\0');
    Coding::EncodeFixed<uint32_t>(block.data() + block.size() - TBlockHeader::ChecksumSize,
                                  blockChecksum(block.constData(), block.size()));
  }
  m_bytes.append(block);
  return position;
}

// The size includes the header, so it must be at least TBlockHeader::Size, because the header is
// encoded into a buffer of just that many bytes.
int64_t DataFileBuilder::freeBlock(int32_t size) {
  const int64_t position = m_bytes.size();
  TBlockHeader h;
  h.Free = 1;
  h.BlockSize = size;
  QByteArray block(size, '\0');
  h.encode(block.data());
  m_bytes.append(block);
  return position;
}

int64_t DataFileBuilder::raw(const QByteArray& bytes) {
  const int64_t position = m_bytes.size();
  m_bytes.append(bytes);
  return position;
}

void DataFileBuilder::save(const QString& path) const {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(m_bytes) != m_bytes.size())
    throw Exception(QStringLiteral("cannot write %1").arg(path));
}

namespace {

// Keeps "ByCount" (Count -> record ID) in step with every record.
class TCountUpdater : public TNullUpdater {
public:
  explicit TCountUpdater(std::shared_ptr<TIntegerKey> key) : m_key(std::move(key)) {}
  void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& oldObject,
                  const std::shared_ptr<IDataObject>& newObject) override {
    const auto* o = oldObject ? dynamic_cast<TTestRecord*>(oldObject->GetObject()) : nullptr;
    const auto* n = newObject ? dynamic_cast<TTestRecord*>(newObject->GetObject()) : nullptr;
    const QString& failOn = TIndexedServer::FailOn();
    // This runs before the key is touched, so a forced failure leaves the index as it was. When
    // both objects exist, the new name alone counts.
    if (!failOn.isEmpty() && ((n && n->Name == failOn) || (!n && o && o->Name == failOn)))
      throw EDataServerError(QStringLiteral("updater failed on %1").arg(failOn));
    if (o && n) m_key->Replace(o->Count, n->Count, o->GetID());
    else if (n) m_key->Insert(n->Count, n->GetID());
    else if (o) m_key->Delete(o->Count, o->GetID());
  }

private:
  std::shared_ptr<TIntegerKey> m_key;
};

}  // namespace

QString& TIndexedServer::FailOn() {
  // The name outlives the test that sets it, so clear it afterwards or later updates in the same
  // process fail too.
  static QString name;
  return name;
}

void TIndexedServer::DefineKeys() {
  auto key = std::make_shared<TIntegerKey>(GetBTree(), GetKeyBindings(), QStringLiteral("ByCount"));
  AddPropertyKey(key);
  RegisterUpdater(std::make_shared<TCountUpdater>(key), TTestRecord::StaticClass());
}

std::vector<std::pair<int32_t, int32_t>> entries(TIntegerKey& key) {
  std::vector<std::pair<int32_t, int32_t>> out;
  // First and Next move the key's own position and GetValue reads the entry there; a reference of
  // -1 ends the walk, so an empty key gives an empty list.
  for (int32_t ref = key.First(); ref != -1; ref = key.Next()) {
    int32_t value = 0;
    key.GetValue(value);
    out.emplace_back(value, ref);
  }
  return out;
}

}  // namespace rekeytest

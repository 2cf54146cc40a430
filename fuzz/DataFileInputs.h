#pragma once
// Data files and save journals made from fuzz input, for the targets of the data
// file and of the journal. Either the input's bytes stand as they are, or the input
// is read as a list of objects that become sound blocks (and a list of changes that
// become sound journal records), and then a few bytes are changed; the checksums and
// lengths can be put right after that, so that changes get past the first checks.

#include "FuzzSupport.h"

#include "platform/Coding.h"
#include "store/DataFile.h"
#include "store/SaveJournal.h"
#include "store/testsupport/RekeyTestSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace fuzzinputs {

// A test record's stream, a stream of input bytes, or a free block, as blocks.
struct BuiltFile {
  QByteArray bytes;
  std::vector<int64_t> blocks;  // the positions of the blocks as built
};

inline QByteArray consumeBytes(FuzzedDataProvider& in, size_t most) {
  const std::string s = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, most));
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Puts the checksum of every checksummed block that still lies inside the file right.
inline void fixChecksums(BuiltFile& file) {
  for (int64_t position : file.blocks) {
    if (file.bytes.size() - position < TBlockHeader::Size) continue;
    const TBlockHeader h = TBlockHeader::decode(file.bytes.constData() + position);
    if (h.isFree() || !h.hasChecksum() || h.DataLength < 4 || h.DataLength > h.BlockSize - TBlockHeader::Size ||
        h.BlockSize > file.bytes.size() - position)
      continue;
    const int64_t total = TBlockHeader::Size + h.DataLength;
    Coding::EncodeFixed<uint32_t>(file.bytes.data() + position + total - TBlockHeader::ChecksumSize,
                                  blockChecksum(file.bytes.constData() + position, total));
  }
}

// XORs a few bytes at positions the input picks (within [from, size)).
inline void mutate(FuzzedDataProvider& in, QByteArray& bytes, int64_t from = 0) {
  const int count = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < count && bytes.size() > from; ++i) {
    const auto at = static_cast<qsizetype>(in.ConsumeIntegralInRange<int64_t>(from, bytes.size() - 1));
    bytes[at] = static_cast<char>(bytes[at] ^ in.ConsumeIntegral<uint8_t>());
  }
}

inline BuiltFile buildDataFile(FuzzedDataProvider& in, int maxBlocks) {
  rekeytest::DataFileBuilder builder(in.ConsumeIntegralInRange<int32_t>(0, 40));
  BuiltFile file;
  const int n = in.ConsumeIntegralInRange<int>(0, maxBlocks);
  for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    const bool checksum = kind & 0x10;
    switch (kind & 3) {
      case 0:
      case 1: {
        // A record, its stream changed in a few places (within a sound block).
        QByteArray stream = rekeytest::DataFileBuilder::recordStream(
            in.ConsumeIntegralInRange<int32_t>(-2, 40), in.ConsumeIntegralInRange<int32_t>(0, 3),
            QString::fromLatin1(consumeBytes(in, 12)), in.ConsumeIntegral<int32_t>());
        if (kind & 1) mutate(in, stream, 4);
        file.blocks.push_back(builder.stream(stream, checksum ? TBlockHeader::ChecksumFormat
                                                               : TBlockHeader::PlainFormat));
        break;
      }
      case 2:
        file.blocks.push_back(builder.stream(consumeBytes(in, 300), checksum ? TBlockHeader::ChecksumFormat
                                                                            : TBlockHeader::PlainFormat));
        break;
      case 3:
        file.blocks.push_back(builder.freeBlock(in.ConsumeIntegralInRange<int32_t>(TBlockHeader::Size, 300)));
        break;
    }
  }
  file.bytes = builder.bytes();
  return file;
}

// A data file built from the input, then a few bytes changed (mode bit 2) and the
// checksums put right (mode bit 4).
inline BuiltFile dataFileOf(FuzzedDataProvider& in, uint8_t mode, int maxBlocks) {
  BuiltFile file = buildDataFile(in, maxBlocks);
  if (mode & 2) mutate(in, file.bytes);
  if (mode & 4) fixChecksums(file);
  return file;
}

// Random bytes from a fixed seed, for generated seed inputs that the provider reads.
inline QByteArray randomBytes(uint32_t seed, int n) {
  QByteArray bytes(n, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A save journal of sound records for a data file of dataSize bytes: each record
// holds a few writes of input bytes at offsets near or inside the file.
inline QByteArray buildJournal(FuzzedDataProvider& in, int64_t dataSize, std::vector<int64_t>& records) {
  QByteArray bytes;
  const uint32_t generation = in.ConsumeIntegralInRange<uint32_t>(1, 3);
  const uint8_t sizeKind = in.ConsumeIntegral<uint8_t>();
  const int64_t syncedSize = sizeKind < 200 ? dataSize : in.ConsumeIntegral<int64_t>();
  bytes.append("ArvJrnl", 8);
  Coding::PutFixed<uint32_t>(bytes, 1);
  Coding::PutFixed<uint32_t>(bytes, generation);
  Coding::PutFixed<int64_t>(bytes, syncedSize);
  Coding::PutFixed<uint32_t>(bytes, 0);
  Coding::PutFixed<uint32_t>(bytes, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()),
                                                                    TSaveJournal::HeaderCrcAt)));
  const int n = in.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    TSaveJournal::Record record;
    record.highestID = in.ConsumeIntegralInRange<int32_t>(-1, 60);
    if (in.ConsumeIntegral<uint8_t>() > 250) record.highestID = in.ConsumeIntegral<int32_t>();
    const int writes = in.ConsumeIntegralInRange<int>(0, 3);
    for (int w = 0; w < writes; ++w) {
      TSaveJournal::Write write;
      const uint8_t where = in.ConsumeIntegral<uint8_t>();
      if (where < 160) write.offset = in.ConsumeIntegralInRange<int64_t>(0, std::max<int64_t>(dataSize, 1));
      else if (where < 250) write.offset = dataSize + in.ConsumeIntegralInRange<int64_t>(0, 400);
      else write.offset = in.ConsumeIntegral<int64_t>();
      write.bytes = consumeBytes(in, 200);
      if (write.bytes.isEmpty()) write.bytes = QByteArray(1, '\0');
      record.writes.push_back(std::move(write));
    }
    records.push_back(bytes.size());
    TSaveJournal::appendRecord(bytes, in.ConsumeIntegral<uint8_t>() > 240 ? generation + 1 : generation, record);
  }
  // Zeros after the records, as the journal keeps them.
  bytes.append(in.ConsumeIntegralInRange<int>(0, 64), '\0');
  return bytes;
}

// Puts the CRCs of the journal's header and of its records (where their lengths
// still fit) right.
inline void fixJournal(QByteArray& bytes, const std::vector<int64_t>& records) {
  auto crc = [](uint32_t seed, const char* p, int64_t n) {
    return static_cast<uint32_t>(crc32_z(seed, reinterpret_cast<const Bytef*>(p), static_cast<z_size_t>(n)));
  };
  if (bytes.size() >= TSaveJournal::HeaderSize)
    Coding::EncodeFixed<uint32_t>(bytes.data() + TSaveJournal::HeaderCrcAt,
                                  crc(0, bytes.constData(), TSaveJournal::HeaderCrcAt));
  for (int64_t at : records) {
    if (bytes.size() - at < TSaveJournal::RecordHeaderSize) continue;
    const char* r = bytes.constData() + at;
    const uint32_t length = Coding::DecodeFixed<uint32_t>(r + TSaveJournal::RecordLengthAt);
    if (length > uint64_t(bytes.size() - at - TSaveJournal::RecordHeaderSize)) continue;
    const int covered = TSaveJournal::RecordCrcAt - TSaveJournal::RecordGenerationAt;
    Coding::EncodeFixed<uint32_t>(bytes.data() + at + TSaveJournal::RecordCrcAt,
                                  crc(crc(0, r + TSaveJournal::RecordGenerationAt, covered),
                                      r + TSaveJournal::RecordHeaderSize, length));
  }
}

// The scratch folder's data file, and the removal of it and the files beside it.
inline const QString& dataPath() {
  static const QString path = fuzzsupport::scratchPath(QStringLiteral("Arvale.str"));
  return path;
}

inline void removeFiles() {
  for (const char* name : {"Arvale.str", "Arvale.key", "Arvale.jnl", "DuplicateIDs.str"})
    QFile::remove(fuzzsupport::scratchPath(QString::fromLatin1(name)));
}

// Every block from the first to the end of the file, each read and checked; a walk
// that does not end is a finding.
inline void walkBlocks(TObjectDataFile& file) {
  int64_t position = TDataFileHeader::Size;
  const int64_t end = file.size();
  int64_t steps = 0;
  while (end - position >= TBlockHeader::Size) {
    if (++steps > end / TBlockHeader::Size + 2) fuzzsupport::fail("the block walk does not end");
    const TBlockHeader raw = file.rawBlockHeader(position);
    try {
      TBlockHeader header;
      QByteArray data;
      file.readBlock(position, header, data);
    } catch (const Exception&) {
    }
    if (raw.BlockSize < TBlockHeader::Size) break;
    position += raw.BlockSize;
  }
}

}  // namespace fuzzinputs

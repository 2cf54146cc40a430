// arvale-data: lists the blocks of an object data file (position, size, format,
// free, object ID, class, checksum state), checks every checksum, the block chain and
// that no ID is stored twice, and exits with 1 when anything is damaged (2 when the
// file cannot be read at all).
//
//   arvale-data [--verify] FILE      --verify: print only damage and the summary
//   arvale-data --object ID FILE     prints the live object ID in the component
//                                    stream's text form (exit code 1 when absent)
//
// The file is only read, never locked or changed; a journal left beside it (the
// program did not close) is reported.

#include "platform/Coding.h"
#include "store/ComponentStream.h"
#include "store/DataFile.h"
#include "store/ObjectText.h"
#include "store/SaveJournal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <map>

namespace {

QTextStream out(stdout);

// The class name and the ID property of a stored object's component stream; the
// class need not be registered: the properties are stepped over by their values.
struct Identity {
  QByteArray className;
  QString id = QStringLiteral("?");
  bool readable = false;
};

Identity identify(const QByteArray& stream) {
  Identity identity;
  try {
    TReader reader(stream);
    reader.ReadSignature();
    if ((reader.NextValue() & 0xF0) == 0xF0) {  // filer flags; with a child position
      reader.SetPosition(reader.Position() + 1);
      if (static_cast<uint8_t>(stream.at(reader.Position() - 1)) & 0x02) reader.ReadInteger();
    }
    identity.className = reader.ReadStr().toByteArray();
    reader.ReadStr();  // the component's name
    if (identity.className.isEmpty()) return identity;
    identity.readable = true;
    while (!reader.EndOfList()) {
      const QByteArray name = reader.ReadStr().toByteArray();
      if (name.compare("ID", Qt::CaseInsensitive) == 0) {
        identity.id = QString::number(reader.ReadInteger());
        break;
      }
      reader.SkipValue();
    }
  } catch (const Exception&) {
    // What was read so far stands; a stream that breaks before its class name is
    // reported as unreadable.
  }
  return identity;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool verifyOnly = args.removeAll(QStringLiteral("--verify")) > 0;
  QString wanted;  // the object to print, when asked for
  if (const qsizetype at = args.indexOf(QStringLiteral("--object")); at >= 0 && at + 1 < args.size()) {
    wanted = args.takeAt(at + 1);
    args.removeAt(at);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: arvale-data [--verify] FILE | arvale-data --object ID FILE\n");
    return 2;
  }
  const QString path = args.first();
  std::unique_ptr<StoreFile> file;
  try {
    file = Env::defaultEnv()->openFile(path, Env::ReadOnly);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    return 2;
  }
  int damage = 0;
  QByteArray wantedStream;
  bool found = false;
  auto damaged = [&](const QString& text) {
    ++damage;
    out << "DAMAGED: " << text << "\n";
  };
  try {
    const int64_t size = file->size();
    if (size < TDataFileHeader::Size) {
      out << path << ": " << size << " bytes, shorter than a data file header\n";
      return 1;
    }
    char headerBytes[TDataFileHeader::Size];
    file->readExactly(0, headerBytes, sizeof headerBytes);
    const TDataFileHeader header = TDataFileHeader::decode(headerBytes);
    if (!header.hasSignature()) {
      out << path << " is not an object data file\n";
      return 1;
    }
    out << path << ": version " << header.Version << ", highest ID " << header.HighestID << ", " << size << " bytes\n";
    if (header.Version != TDataFileHeader::CurrentVersion) damaged(QStringLiteral("version %1").arg(header.Version));

    const QFileInfo info(path);
    const QString journal = info.dir().filePath(info.completeBaseName() + QStringLiteral(".jnl"));
    const TSaveJournal::Contents left = TSaveJournal::read(Env::defaultEnv(), journal);
    if (left.present)
      out << "journal " << journal << ": " << left.records.size()
          << " whole records; the next open replays them (the file was not closed)\n";

    if (!verifyOnly && wanted.isEmpty()) out << "Position    BlockSize  Format  Free  Checksum  ID          Class\n";
    int64_t at = TDataFileHeader::Size;
    int objects = 0, freeBlocks = 0;
    std::map<QString, int64_t> positions;  // of the live objects, by ID
    int64_t freeBytes = 0;
    QByteArray block;
    while (at < size) {
      if (size - at < TBlockHeader::Size) {
        damaged(QStringLiteral("%1 bytes at %2 are too few for a block header").arg(size - at).arg(at));
        break;
      }
      char hb[TBlockHeader::Size];
      file->readExactly(at, hb, sizeof hb);
      const TBlockHeader h = TBlockHeader::decode(hb);
      if (h.BlockSize < TBlockHeader::Size || h.BlockSize > size - at) {
        damaged(QStringLiteral("block at %1 has size %2 (file size %3); the chain ends here").arg(at).arg(h.BlockSize).arg(size));
        break;
      }
      QString checksum = QStringLiteral("-");
      Identity identity;
      if (h.isFree()) {
        ++freeBlocks;
        freeBytes += h.BlockSize;
      } else {
        ++objects;
        if (h.DataLength < (h.hasChecksum() ? TBlockHeader::ChecksumSize : 1) || h.DataLength > h.BlockSize - TBlockHeader::Size) {
          damaged(QStringLiteral("block at %1 has data length %2 (block size %3)").arg(at).arg(h.DataLength).arg(h.BlockSize));
        } else {
          block.resize(TBlockHeader::Size + h.DataLength);
          file->readExactly(at, block.data(), size_t(block.size()));
          int length = h.DataLength;
          if (h.hasChecksum()) {
            const auto stored = Coding::DecodeFixed<uint32_t>(block.constData() + block.size() - TBlockHeader::ChecksumSize);
            const auto computed = blockChecksum(block.constData(), block.size());
            checksum = stored == computed ? QStringLiteral("ok") : QStringLiteral("BAD");
            if (stored != computed)
              damaged(QStringLiteral("block at %1: checksum %2, computed %3")
                          .arg(at).arg(stored, 8, 16, QLatin1Char('0')).arg(computed, 8, 16, QLatin1Char('0')));
            length -= TBlockHeader::ChecksumSize;
          }
          identity = identify(block.mid(TBlockHeader::Size, length));
          if (!wanted.isEmpty() && identity.id == wanted) {
            wantedStream = block.mid(TBlockHeader::Size, length);
            found = true;
          }
          if (!identity.readable) damaged(QStringLiteral("block at %1 holds no component stream").arg(at));
          if (identity.id != QStringLiteral("?")) {
            const auto [first, added] = positions.emplace(identity.id, at);
            if (!added)
              damaged(QStringLiteral("object %1 is stored twice, in the blocks at %2 and %3")
                          .arg(identity.id).arg(first->second).arg(at));
          }
        }
      }
      if (!verifyOnly && wanted.isEmpty())
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(at, -11).arg(h.BlockSize, -10).arg(h.Format, -7).arg(h.isFree() ? "yes" : "no", -5)
                   .arg(checksum, -9).arg(h.isFree() ? QStringLiteral("-") : identity.id, -11)
                   .arg(QString::fromLatin1(identity.className));
      at += h.BlockSize;
    }
    if (!wanted.isEmpty()) {
      if (!found) {
        out << "object " << wanted << " is not stored\n";
        return 1;
      }
      out << QString::fromUtf8(ObjectBinaryToText(wantedStream));
      out.flush();
      return damage ? 1 : 0;
    }
    out << objects + freeBlocks << " blocks: " << objects << " objects, " << freeBlocks << " free (" << freeBytes
        << " bytes); " << (damage ? QStringLiteral("%1 damaged").arg(damage) : QStringLiteral("intact")) << "\n";
  } catch (const Exception& e) {
    out.flush();
    std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    return 2;
  }
  return damage ? 1 : 0;
}

#pragma once
// Helpers of the key-rebuild tests: a data file assembled block by block, and a
// repository with one index of the tests' own (records by Count) kept by an updater
// of the tests' own.

#include "store/testsupport/TestClasses.h"

#include "store/DataServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace rekeytest {

// Assembles a data file: the 24-byte header, then blocks laid end to end.
class DataFileBuilder {
public:
  explicit DataFileBuilder(int32_t highestID = 0);
  // An object block holding the record's stream (Format 17: with its checksum).
  int64_t record(int32_t id, int32_t revision, const QString& name, int32_t count, bool checksum = false);
  // An object block holding these stream bytes as they are.
  int64_t stream(const QByteArray& bytes, uint8_t format = TBlockHeader::PlainFormat);
  int64_t freeBlock(int32_t size);
  // Any bytes (a damaged header, a cut block).
  int64_t raw(const QByteArray& bytes);
  int64_t size() const { return m_bytes.size(); }
  QByteArray& bytes() { return m_bytes; }
  void save(const QString& path) const;

  static QByteArray recordStream(int32_t id, int32_t revision, const QString& name, int32_t count);

private:
  QByteArray m_bytes;
};

// A repository that keeps its log lines and indexes records by Count ("ByCount").
class TIndexedServer : public TDataServer {
public:
  QStringList lines;
  bool showStatistics = true;
  // When set, the updater raises for a record of this name (its new version, or
  // the old one of a delete).
  static QString& FailOn();

protected:
  using TDataServer::TDataServer;
  friend class TDataServer;
  void Log(const QString& text) override { lines << text; }
  void DefineKeys() override;
  bool ShowRekeyStatistics() override { return showStatistics; }
};

// Every (value, reference) of an integer key, in key order.
std::vector<std::pair<int32_t, int32_t>> entries(TIntegerKey& key);

}  // namespace rekeytest

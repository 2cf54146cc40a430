/*
 * Passes file operations on to another Env and keeps, per path, an undo log from which a power cut
 * is played out. Opening a file registers its state and returns a File wrapper. A write or
 * truncation first passes the fault counters, then saves the bytes it is about to replace, and
 * only then reaches the base file; a successful sync empties the log. powerCut walks each log
 * backwards, restores what was lost and raises the epoch, which shuts out the wrappers opened
 * before. Wrappers hold a plain pointer to the env, so it must outlive them.
 */
#include "platform/FaultInjectionEnv.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

namespace {
// Relative and absolute spellings of a path thus share one state.
QString keyOf(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// Disjoint byte ranges [from, to) of a file.
class Covered {
public:
  // Merges ranges that overlap or touch: with [0, 10) and [20, 30) stored, adding [10, 20) leaves
  // the single range [0, 30).
  void add(int64_t from, int64_t to) {
    if (from >= to) return;
    auto it = m_ranges.upper_bound(from);
    // As the ranges are disjoint, only the last one starting at or before `from` can reach it.
    if (it != m_ranges.begin() && std::prev(it)->second >= from) {
      --it;
      from = it->first;
    }
    while (it != m_ranges.end() && it->first <= to) {
      to = std::max(to, it->second);
      it = m_ranges.erase(it);
    }
    m_ranges.emplace(from, to);
  }
  // Calls f(from, to) for each part of [from, to) outside the ranges.
  template <class F>
  void forEachGap(int64_t from, int64_t to, F&& f) const {
    // With [10, 20) stored, asking for [5, 25) reports [5, 10) and [20, 25).
    auto it = m_ranges.upper_bound(from);
    if (it != m_ranges.begin() && std::prev(it)->second > from) --it;
    for (; from < to && it != m_ranges.end() && it->first < to; ++it) {
      if (it->first > from) f(from, it->first);
      from = std::max(from, it->second);
    }
    if (from < to) f(from, to);
  }

private:
  std::map<int64_t, int64_t> m_ranges;
};
}  // namespace

class FaultInjectionEnv::File final : public StoreFile {
public:
  File(FaultInjectionEnv* env, QString key, std::unique_ptr<StoreFile> base)
      : StoreFile(base->path()), m_env(env), m_key(std::move(key)), m_base(std::move(base)),
        m_epoch(env->m_epoch) {}

  size_t readAt(int64_t offset, void* buffer, size_t n) override {
    alive();
    FileState& file = m_env->state(m_key);
    ++file.reads;
    file.bytesRead += int64_t(n);
    return m_base->readAt(offset, buffer, n);
  }

  void writeAt(int64_t offset, const void* data, size_t n) override {
    alive();
    // Runs before the write counter, so a write that is then made to fail has still used up one
    // step of dieAfter.
    m_env->beforeMutation(path());
    bool fail = false;
    // After failWriteAt(3) the counter goes 2, 1, 0 and the third write fails. It then rests at 0,
    // which means off, so later writes succeed.
    if (m_env->m_failWriteAt > 0 && --m_env->m_failWriteAt == 0) fail = true;
    size_t count = n;
    if (fail) {
      if (!m_env->m_tornWrite) throw EFileError(QStringLiteral("Cannot write \"%1\": injected failure").arg(path()));
      // Rounded down: a torn write of 5 bytes stores 2, one of a single byte stores none.
      count = n / 2;
    }
    // Must come before the write, which destroys the old bytes. For a torn write only the half
    // that reaches the file is recorded.
    record(false, offset, static_cast<int64_t>(count));
    m_base->writeAt(offset, data, count);
    if (fail) throw EFileError(QStringLiteral("Cannot write \"%1\": injected failure after %2 of %3 bytes").arg(path(), QString::number(count), QString::number(n)));
    ++m_env->m_writes;
  }

  int64_t size() override {
    alive();
    return m_base->size();
  }

  void truncate(int64_t size) override {
    alive();
    m_env->beforeMutation(path());
    record(true, size, 0);
    m_base->truncate(size);
  }

  void sync() override {
    alive();
    m_env->beforeMutation(path());
    if (m_env->m_failSyncAt > 0 && --m_env->m_failSyncAt == 0)
      throw EFileError(QStringLiteral("Cannot flush \"%1\": injected failure").arg(path()));
    // The log is cleared only after the base sync returned; if it raises, the writes still count
    // as unsynced and powerCut can take them back.
    m_base->sync();
    FileState& s = m_env->state(m_key);
    s.undo.clear();
    s.syncedSize = m_base->size();
    ++m_env->m_syncs;
  }

private:
  void alive() {
    // m_dead stops everything until powerCut; the epoch keeps older wrappers stopped after
    // powerCut has cleared m_dead.
    if (m_epoch != m_env->m_epoch || m_env->m_dead)
      throw EFileError(QStringLiteral("Cannot use \"%1\": the process has stopped").arg(path()));
  }

  void record(bool truncation, int64_t offset, int64_t length) {
    Undo u;
    u.truncation = truncation;
    u.offset = offset;
    u.length = length;
    u.sizeBefore = m_base->size();
    // Only bytes below the old end can be saved. In a 10-byte file, a write of 8 bytes at 6 saves
    // bytes 6 to 9, and so does a truncation to 6. An enlarging truncation saves none.
    const int64_t end = truncation ? u.sizeBefore : std::min(u.sizeBefore, offset + length);
    if (end > offset) {
      u.before.resize(static_cast<qsizetype>(end - offset));
      m_base->readExactly(offset, u.before.data(), static_cast<size_t>(u.before.size()));
    }
    m_env->state(m_key).undo.push_back(std::move(u));
  }

  FaultInjectionEnv* m_env;
  QString m_key;
  std::unique_ptr<StoreFile> m_base;
  unsigned m_epoch;
};

FaultInjectionEnv::FaultInjectionEnv(Env* base) : m_base(base) {}
FaultInjectionEnv::~FaultInjectionEnv() = default;

// Creates the state when the key is new. The reference holds only until m_files next changes,
// since QHash may move its entries.
FaultInjectionEnv::FileState& FaultInjectionEnv::state(const QString& key) { return m_files[key]; }

void FaultInjectionEnv::checkAlive(const QString& path) const {
  if (m_dead) throw EFileError(QStringLiteral("Cannot use \"%1\": the process has stopped").arg(path));
}

void FaultInjectionEnv::beforeMutation(const QString& path) {
  checkAlive(path);
  // After dieAfter(2) two operations pass and bring the counter to 0; the third sets m_dead and
  // raises. The value -1 sets no limit.
  if (m_dieAfter == 0) {
    m_dead = true;
    checkAlive(path);
  }
  if (m_dieAfter > 0) --m_dieAfter;
}

std::unique_ptr<StoreFile> FaultInjectionEnv::openFile(const QString& path, unsigned flags) {
  checkAlive(path);
  const QString key = keyOf(path);
  auto base = m_base->openFile(path, flags);
  // The size at the first opening counts as durable. Reopening keeps the existing state, because
  // closing a file does not make its writes durable.
  if (!m_files.contains(key)) m_files[key].syncedSize = base->size();
  return std::make_unique<File>(this, key, std::move(base));
}

bool FaultInjectionEnv::fileExists(const QString& path) { return m_base->fileExists(path); }

void FaultInjectionEnv::renameFile(const QString& from, const QString& to) {
  checkAlive(to);
  m_base->renameFile(from, to);
  const QString f = keyOf(from), t = keyOf(to);
  // The log moves with the file, so its unsynced writes can still be lost under the new name. If
  // the source has no state, the target's is dropped, as it describes the replaced content.
  if (m_files.contains(f)) m_files[t] = m_files.take(f);
  else m_files.remove(t);
}

void FaultInjectionEnv::removeFile(const QString& path) {
  checkAlive(path);
  m_base->removeFile(path);
  m_files.remove(keyOf(path));
}

void FaultInjectionEnv::syncFolder(const QString& folder) {
  checkAlive(folder);
  m_base->syncFolder(folder);
}

void FaultInjectionEnv::failWriteAt(int k, bool torn) {
  m_failWriteAt = k;
  m_tornWrite = torn;
}

void FaultInjectionEnv::failSyncAt(int k) { m_failSyncAt = k; }

void FaultInjectionEnv::dieAfter(int k) { m_dieAfter = k; }

void FaultInjectionEnv::clearFaults() {
  m_failWriteAt = 0;
  m_tornWrite = false;
  m_failSyncAt = 0;
  m_dieAfter = -1;
}

int FaultInjectionEnv::unsyncedWrites(const QString& path) const {
  auto it = m_files.constFind(keyOf(path));
  return it == m_files.cend() ? 0 : static_cast<int>(it->undo.size());
}

int FaultInjectionEnv::readCount(const QString& path) const {
  auto it = m_files.constFind(keyOf(path));
  return it == m_files.cend() ? 0 : it->reads;
}

int64_t FaultInjectionEnv::bytesRead(const QString& path) const {
  auto it = m_files.constFind(keyOf(path));
  return it == m_files.cend() ? 0 : it->bytesRead;
}

void FaultInjectionEnv::powerCut(double keep, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (auto it = m_files.begin(); it != m_files.end(); ++it) {
    FileState& s = it.value();
    if (s.undo.empty()) continue;
    std::vector<bool> kept(s.undo.size());
    // With keep at 0 no number is drawn and every logged operation is lost.
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = keep > 0 && chance(random) < keep;

    int64_t size = s.syncedSize;
    // The final size follows from the survivors alone, oldest first: from a synced size of 10, a
    // surviving write of 4 bytes at 20 gives 24, and a surviving truncation to 5 after it gives 5.
    for (size_t i = 0; i < s.undo.size(); ++i) {
      if (!kept[i]) continue;
      const Undo& u = s.undo[i];
      size = u.truncation ? u.offset : std::max(size, u.offset + u.length);
    }
    // Undone from the last write back. Bytes that a later write which survived put
    // there stay as that write left them, whatever older writes are undone; past a
    // truncation that survived, older writes left nothing.
    Covered survivors;
    // Opened through m_base, so the repairs are neither counted nor logged. Flags 0 request no
    // lock, which an old wrapper may still hold.
    auto file = m_base->openFile(it.key(), 0);
    for (size_t i = s.undo.size(); i-- > 0;) {
      const Undo& u = s.undo[i];
      if (kept[i]) {
        survivors.add(u.offset, u.truncation ? std::numeric_limits<int64_t>::max() : u.offset + u.length);
        continue;
      }
      const int64_t restored = u.offset + u.before.size();
      // Example: over "AAAA" a lost write put "BBBB" at 0 and a surviving one "CC" at 1. The
      // survivors cover [1, 3), so only bytes 0 and 3 are put back, giving "ACCA".
      survivors.forEachGap(u.offset, restored, [&](int64_t from, int64_t to) {
        file->writeAt(from, u.before.constData() + (from - u.offset), static_cast<size_t>(to - from));
      });
      // Bytes of a lost write past the old end read back as zeros if the file
      // stays that long.
      if (!u.truncation && u.offset + u.length > restored) {
        // For a lost write of 8 bytes at 6 in a 10-byte file, bytes 6 to 9 were restored above and
        // bytes 10 to 13 are zeroed here.
        survivors.forEachGap(restored, u.offset + u.length, [&](int64_t from, int64_t to) {
          const QByteArray zeros(static_cast<qsizetype>(to - from), '\0');
          file->writeAt(from, zeros.constData(), static_cast<size_t>(zeros.size()));
        });
      }
    }
    // Set last, because the repairs above may themselves write past the final size.
    file->truncate(size);
    file->sync();
    s.undo.clear();
    s.syncedSize = size;
  }
  m_dead = false;
  ++m_epoch;
  clearFaults();
}

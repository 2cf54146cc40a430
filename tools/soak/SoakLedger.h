#pragma once
// What each object may read back as after a crash, from what the writer reported: its
// last acknowledged state, or (when a change was in flight since) one of the states
// of those changes. A change outside an update bracket is acknowledged when it
// returns; one inside a bracket, when the outermost EndUpdate returns. A change that
// raised stays in flight: it may or may not have happened.

#include <QByteArray>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace soak {

// An object's state: its revision and a CRC-32 of its stored bytes, or absent.
struct ObjectState {
  int32_t revision = -1;  // -1: no object under the ID
  uint32_t crc = 0;
  static ObjectState absent() { return {}; }
  bool isAbsent() const { return revision < 0; }
  bool operator<(const ObjectState& o) const { return revision != o.revision ? revision < o.revision : crc < o.crc; }
  bool operator==(const ObjectState& o) const { return revision == o.revision && (isAbsent() || crc == o.crc); }
};

uint32_t crcOf(const QByteArray& bytes);

class Ledger {
public:
  void changing(int32_t id, ObjectState state);
  void changed(int32_t id, ObjectState state, bool inBracket);
  // A bracket opened (the writer's "B").
  void bracketBegun() { m_inBracket = true; m_inBracketIDs.clear(); }
  // The outermost EndUpdate returned.
  void bracketEnded();

  // The states the object may read back as.
  std::set<ObjectState> allowed(int32_t id) const;
  // Every ID the writer ever named.
  std::vector<int32_t> ids() const;
  // The highest ID whose creation was acknowledged.
  int32_t highestAcknowledgedID() const { return m_highestAcked; }
  // After a check: what was read back is acknowledged, nothing is in flight.
  void settle(const std::map<int32_t, ObjectState>& found);

  // Applies one line of the writer's report ("S id rev crc", "D id rev crc", "B",
  // "K", "M ..."); false for a line it does not know.
  bool apply(const QByteArray& line);

private:
  void acknowledge(int32_t id, ObjectState state);
  std::map<int32_t, ObjectState> m_acked, m_current;
  std::map<int32_t, std::set<ObjectState>> m_inFlight;
  std::set<int32_t> m_inBracketIDs;  // changed inside the open bracket
  bool m_inBracket = false;
  int32_t m_highestAcked = 0;
};

// The report lines of the writer.
QByteArray startLine(int32_t id, ObjectState state);
QByteArray doneLine(int32_t id, ObjectState state);

}  // namespace soak

/*
 * Turns the writer's announcements into the set of states a record may have after a crash. A state
 * goes in flight before the change and becomes current when the call returns; it is acknowledged
 * at once or, inside a bracket, at the bracket's end. A check then asks for the allowed states and
 * settles the ledger on what it found.
 */
#include "SoakLedger.h"

#include <QList>

#include <zlib.h>

namespace soak {

uint32_t crcOf(const QByteArray& bytes) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

void Ledger::changing(int32_t id, ObjectState state) {
  m_inFlight[id].insert(state);
  if (m_inBracket) m_inBracketIDs.insert(id);
}

void Ledger::changed(int32_t id, ObjectState state, bool inBracket) {
  m_current[id] = state;
  if (!inBracket) {
    acknowledge(id, state);
    m_inFlight.erase(id);
  }
}

// If record 7 goes from r2 to r3 and r4 inside a bracket, all three are allowed until this call;
// afterwards only r4 is.
void Ledger::bracketEnded() {
  // Only the records changed inside the bracket: one still in flight from an
  // earlier crash stays so.
  for (int32_t id : m_inBracketIDs) {
    if (const auto it = m_current.find(id); it != m_current.end()) acknowledge(id, it->second);
    m_inFlight.erase(id);
  }
  m_inBracketIDs.clear();
}

// A deletion leaves the highest ID as it is, and so does settle(); only a new Ledger starts again
// from 0.
void Ledger::acknowledge(int32_t id, ObjectState state) {
  m_acked[id] = state;
  if (!state.isAbsent()) m_highestAcked = std::max(m_highestAcked, id);
}

std::set<ObjectState> Ledger::allowed(int32_t id) const {
  std::set<ObjectState> states;
  if (const auto f = m_inFlight.find(id); f != m_inFlight.end()) states = f->second;
  const auto a = m_acked.find(id);
  states.insert(a == m_acked.end() ? ObjectState::absent() : a->second);
  return states;
}

std::vector<int32_t> Ledger::ids() const {
  std::set<int32_t> all;
  for (const auto& [id, _] : m_acked) all.insert(id);
  for (const auto& [id, _] : m_inFlight) all.insert(id);
  for (const auto& [id, _] : m_current) all.insert(id);
  return {all.begin(), all.end()};
}

// The map must cover every record that exists: one left out is forgotten and may from then on only
// be absent.
void Ledger::settle(const std::map<int32_t, ObjectState>& found) {
  // An absent record needs no entry: any record found is checked, and one the
  // ledger does not know may only be absent.
  m_acked.clear();
  for (const auto& [id, state] : found)
    if (!state.isAbsent()) m_acked[id] = state;
  m_current = m_acked;
  m_inFlight.clear();
  m_inBracketIDs.clear();
  m_inBracket = false;
}

// Expects the line without its newline, since "B", "K" and "R" are compared whole. A deletion
// arrives as revision -1, for example "S 12 -1 0".
bool Ledger::apply(const QByteArray& line) {
  const QList<QByteArray> parts = line.split(' ');
  if ((parts[0] == "S" || parts[0] == "D") && parts.size() == 4) {
    ObjectState state;
    state.revision = parts[2].toInt();
    state.crc = parts[3].toUInt();
    if (parts[0] == "S") changing(parts[1].toInt(), state);
    else changed(parts[1].toInt(), state, m_inBracket);
    return true;
  }
  if (line == "B") {
    m_inBracket = true;
    m_inBracketIDs.clear();
    return true;
  }
  if (line == "K") {
    bracketEnded();
    m_inBracket = false;
    return true;
  }
  // In-flight states are kept, because changes of a bracket that never ended may or may not have
  // reached the file.
  if (line == "R") {  // a new writer: no bracket open
    m_inBracket = false;
    m_inBracketIDs.clear();
    return true;
  }
  return line.startsWith("M ");
}

// Must be reported before the change begins, so that a crash in the middle finds the new state
// already allowed.
QByteArray startLine(int32_t id, ObjectState state) {
  return "S " + QByteArray::number(id) + ' ' + QByteArray::number(state.revision) + ' ' +
         QByteArray::number(state.crc) + '\n';
}

QByteArray doneLine(int32_t id, ObjectState state) {
  return "D " + QByteArray::number(id) + ' ' + QByteArray::number(state.revision) + ' ' +
         QByteArray::number(state.crc) + '\n';
}

}  // namespace soak

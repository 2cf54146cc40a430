#include "store/OperationLog.h"

#include "platform/Coding.h"
#include "platform/SysUtils.h"
#include "store/DataObjects.h"

#include <QBuffer>

#include <cstring>

TOperationLog::TOperationLog(Env* env) : m_env(env ? env : Env::defaultEnv()) {}

TOperationLog::~TOperationLog() = default;

void TOperationLog::open(const QString& fileName) {
  if (m_file) return;
  m_fileName = fileName;
  try {
    m_file = m_env->openFile(fileName, Env::Create | Env::Exclusive);
    m_end = m_file->size();
    write(soLogOpened, 0, nullptr);
  } catch (...) {
    m_file.reset();
    m_buffer.clear();
    throw;
  }
}

void TOperationLog::close() {
  if (!m_file) return;
  try {
    write(soLogClosed, 0, nullptr);
  } catch (...) {
    m_file.reset();
    m_buffer.clear();
    throw;
  }
  m_file.reset();
  m_buffer.clear();
}

QByteArray TOperationLog::encodeRecord(uint8_t operation, int32_t id, double time, bool hasObject,
                                       const QByteArray& stream) {
  QByteArray record(HeaderSize, '\0');  // the reserved bytes stay zero
  char* p = record.data();
  Coding::EncodeFixed<uint16_t>(p + HeaderSizeAt, HeaderSize);
  Coding::EncodeFixed<uint16_t>(p + VersionAt, RecordVersion);
  Coding::EncodeFixed<uint32_t>(p + LengthAt, static_cast<uint32_t>(HeaderSize + stream.size()));
  p[OperationAt] = static_cast<char>(operation);
  Coding::EncodeFixed<double>(p + TimeAt, time);
  Coding::EncodeFixed<int32_t>(p + IDAt, id);
  p[HasObjectAt] = hasObject ? 1 : 0;
  record.append(stream);
  return record;
}

void TOperationLog::write(uint8_t operation, int32_t id, IDataObject* object) {
  if (!m_file) return;
  const QByteArray stream = object ? object->GetObject()->SaveToBytes() : QByteArray();
  m_buffer = encodeRecord(operation, id, Now(), object != nullptr, stream);
  // One write and one sync per record: a record either reaches the log whole or
  // the next one starts where it would have started.
  //
  // This sync is a save's second (its own is the journal's), and the save's cannot
  // carry it. The log promises that a change is recorded before it is made: the
  // record must be durable no later than the journal record that makes the change
  // durable. A sync makes one file durable, in no order with any other file (the
  // log may even lie on another disk than the data file), so with one sync a power
  // cut could keep the save and lose its record. The other way, carrying the
  // record's bytes inside the journal record and writing them back into the log on
  // replay, changes the journal's format: a build that reads the journal as it is
  // now takes a record it does not know for the end of the journal (and a header of
  // another version for a damaged one) and would drop the acknowledged saves after
  // it. Writing the log ahead of its end to save the sync's metadata would put
  // zeros into the log's format, which is records up to the end of the file.
  m_file->writeAt(m_end, m_buffer.constData(), static_cast<size_t>(m_buffer.size()));
  m_file->sync();
  m_end += m_buffer.size();
}

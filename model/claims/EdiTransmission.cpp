/*
 * Keeps the record of one claim file and works out two index conditions from its status on each
 * read. They have no setter, so they change only with the status, which SetStatus and SetDpdResult
 * write. Prepare fills in the numbers, the file name and the time but leaves the status alone, so
 * a new record stays tsClosed until one of those two is called.
 */
#include "model/claims/EdiTransmission.h"

ARVALE_DEFINE_CLASS(TEdiTransmission,
  prop<&TEdiTransmission::GetStatus, &TEdiTransmission::SetStatus>("Status")
      .Default(TTransmissionStatus::tsClosed),
  prop<&TEdiTransmission::GetPreparationTime, &TEdiTransmission::SetPreparationTime>("PreparationTime").AsDateTime(),
  prop<&TEdiTransmission::GetTransmissionTime, &TEdiTransmission::SetTransmissionTime>("TransmissionTime").AsDateTime(),
  prop<&TEdiTransmission::GetSerialNo, &TEdiTransmission::SetSerialNo>("SerialNo"),
  prop<&TEdiTransmission::GetFileNameOnly, &TEdiTransmission::SetFileNameOnly>("FileNameOnly"),
  prop<&TEdiTransmission::GetFileNumber, &TEdiTransmission::SetFileNumber>("FileNumber"),
  prop<&TEdiTransmission::GetCourseCount, &TEdiTransmission::SetCourseCount>("CourseCount"),
  prop<&TEdiTransmission::GetInTransit, nullptr>("InTransit"),
  prop<&TEdiTransmission::GetAwaitingDpdResponse, nullptr>("AwaitingDpdResponse"))

void TEdiTransmission::Prepare(int32_t serialNo, int32_t fileNumber, const QString& path) {
  m_serialNo = serialNo;
  m_fileNumber = fileNumber;
  // lastIndexOf gives -1 for an absent separator. "C:\out/a.edi" has them at 2 and 6, so the name
  // starts at 7; a bare "a.edi" gives -1 and is kept whole.
  const qsizetype slash = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
  m_fileNameOnly = path.mid(slash + 1);
  m_preparationTime = m_clock();
}

void TEdiTransmission::SetDpdResult(bool accepted) {
  m_status = accepted ? TTransmissionStatus::tsAcknowledged : TTransmissionStatus::tsRejected;
}

bool TEdiTransmission::GetInTransit() const {
  return m_status == TTransmissionStatus::tsSent || m_status == TTransmissionStatus::tsDelivered ||
         m_status == TTransmissionStatus::tsAcknowledged;
}

// tsSent meets both this condition and GetInTransit; tsPrepared meets only this one, tsDelivered
// and tsAcknowledged only the other.
bool TEdiTransmission::GetAwaitingDpdResponse() const {
  return m_status == TTransmissionStatus::tsPrepared || m_status == TTransmissionStatus::tsSent;
}

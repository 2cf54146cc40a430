#pragma once
// The stored record of one prepared claim file: its serial number (the interchange
// number inside the file), the file's name and EDI file number, how many claims it
// holds, when it was prepared and sent, and where it stands with the Dental Practice
// Division.

#include "model/decl/DentalIntf.h"
#include "store/DataObjects.h"

class IEdiTransmission : public virtual IDataObject {
public:
  virtual TDateTime GetPreparationTime() const = 0;
  virtual int32_t GetSerialNo() const = 0;
  virtual TTransmissionStatus GetStatus() const = 0;
  virtual TDateTime GetTransmissionTime() const = 0;
  virtual void SetPreparationTime(TDateTime time) = 0;
  virtual void SetSerialNo(int32_t serialNo) = 0;
  virtual void SetStatus(TTransmissionStatus status) = 0;
  virtual void SetTransmissionTime(TDateTime time) = 0;
  virtual QString GetFileNameOnly() const = 0;
  virtual void SetFileNameOnly(const QString& name) = 0;
  virtual int32_t GetCourseCount() const = 0;
  virtual void SetCourseCount(int32_t count) = 0;
  virtual int32_t GetFileNumber() const = 0;
  virtual void SetFileNumber(int32_t number) = 0;
  // Sets SerialNo and FileNumber, FileNameOnly to the path's file name and
  // PreparationTime to now.
  virtual void Prepare(int32_t serialNo, int32_t fileNumber, const QString& path) = 0;
  // Status becomes tsAcknowledged when accepted, else tsRejected.
  virtual void SetDpdResult(bool accepted) = 0;
};

class TEdiTransmission : public TDataObject, public virtual IEdiTransmission {
  ARVALE_CLASS(TEdiTransmission, TDataObject)
public:
  using TClock = TDateTime (*)();

  TDateTime GetPreparationTime() const override { return m_preparationTime; }
  void SetPreparationTime(TDateTime time) override { m_preparationTime = time; }
  int32_t GetSerialNo() const override { return m_serialNo; }
  void SetSerialNo(int32_t serialNo) override { m_serialNo = serialNo; }
  TTransmissionStatus GetStatus() const override { return m_status; }
  void SetStatus(TTransmissionStatus status) override { m_status = status; }
  TDateTime GetTransmissionTime() const override { return m_transmissionTime; }
  void SetTransmissionTime(TDateTime time) override { m_transmissionTime = time; }
  QString GetFileNameOnly() const override { return m_fileNameOnly; }
  void SetFileNameOnly(const QString& name) override { m_fileNameOnly = name; }
  int32_t GetCourseCount() const override { return m_courseCount; }
  void SetCourseCount(int32_t count) override { m_courseCount = count; }
  int32_t GetFileNumber() const override { return m_fileNumber; }
  void SetFileNumber(int32_t number) override { m_fileNumber = number; }

  // The file name is what follows the last "\" or "/" of the path (a path written
  // on either system).
  void Prepare(int32_t serialNo, int32_t fileNumber, const QString& path) override;
  void SetDpdResult(bool accepted) override;

  // Status is tsSent, tsDelivered or tsAcknowledged (an index condition).
  bool GetInTransit() const;
  // Status is tsPrepared or tsSent (an index condition).
  bool GetAwaitingDpdResponse() const;
  // The text shown for the status ("Waiting in Outbox" ...).
  QString StatusText() const { return TransmissionStatusText(m_status); }

  // Where Prepare takes the time from (Now unless a test sets another).
  void SetClock(TClock clock) { m_clock = clock; }

private:
  TTransmissionStatus m_status = TTransmissionStatus::tsClosed;
  TDateTime m_preparationTime = 0;
  TDateTime m_transmissionTime = 0;
  int32_t m_serialNo = 0;
  QString m_fileNameOnly;
  int32_t m_fileNumber = 0;
  int32_t m_courseCount = 0;
  TClock m_clock = &Now;
};

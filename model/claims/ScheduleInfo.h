#pragma once
// The stored record of one payment-schedule request on the eDental channel and of the
// schedule that answered it: when it was asked for, under which transaction identifier
// and time-to-live, when it arrived, for which date, how many items it had, the report
// written for it and any errors.

#include "store/DataObjects.h"

#include <memory>

class IScheduleInfo : public virtual IDataObject {
public:
  virtual TDateTime GetDate() const = 0;
  virtual int32_t GetMonthNumber() const = 0;
  virtual int32_t GetNumberOfItems() const = 0;
  virtual void SetDate(TDateTime date) = 0;
  virtual void SetNumberOfItems(int32_t count) = 0;
  virtual TDateTime GetReceived() const = 0;
  virtual void SetReceived(TDateTime time) = 0;
  virtual int32_t GetSttl() const = 0;
  virtual TDateTime GetDateRequested() const = 0;
  virtual QString GetErrors() const = 0;
  // The identifier's text form (a GUID without braces).
  virtual QString GetTransactionId() const = 0;
  // Keeps the text as given.
  virtual void SetTransactionId(const QString& id) = 0;
  virtual int32_t GetExistingScheduleId() const = 0;
  virtual void SetExistingScheduleId(int32_t id) = 0;
  virtual TDateTime GetSttlExpiry() const = 0;
  virtual QString GetReportFileName() const = 0;
  virtual void SetReportFileName(const QString& name) = 0;
  // Sets DateRequested and Sttl, and SttlExpiry to now plus sttl seconds.
  virtual void MarkRequested(int32_t sttl, TDateTime dateRequested) = 0;
  // Puts a non-empty text in front of Errors (see TScheduleInfo::AddError).
  virtual void AddError(const QString& text) = 0;
};

class TScheduleInfo : public TDataObject, public virtual IScheduleInfo {
  ARVALE_CLASS(TScheduleInfo, TDataObject)
public:
  using TClock = TDateTime (*)();

  TDateTime GetDate() const override { return m_date; }
  void SetDate(TDateTime date) override { m_date = date; }
  // Year * 12 + month - 24000 of Date for years after 1999 (January 2000 is 1);
  // 0 for earlier dates, no date, or a value that is no date at all.
  int32_t GetMonthNumber() const override;
  int32_t GetNumberOfItems() const override { return m_numberOfItems; }
  void SetNumberOfItems(int32_t count) override { m_numberOfItems = count; }
  TDateTime GetReceived() const override { return m_received; }
  void SetReceived(TDateTime time) override { m_received = time; }
  int32_t GetSttl() const override { return m_sttl; }
  void SetSttl(int32_t sttl) { m_sttl = sttl; }
  TDateTime GetDateRequested() const override { return m_dateRequested; }
  void SetDateRequested(TDateTime date) { m_dateRequested = date; }
  QString GetErrors() const override { return m_errors; }
  void SetErrors(const QString& errors) { m_errors = errors; }
  QString GetTransactionId() const override { return m_transactionId; }
  void SetTransactionId(const QString& id) override { m_transactionId = id; }
  int32_t GetExistingScheduleId() const override { return m_existingScheduleId; }
  void SetExistingScheduleId(int32_t id) override { m_existingScheduleId = id; }
  TDateTime GetSttlExpiry() const override { return m_sttlExpiry; }
  void SetSttlExpiry(TDateTime expiry) { m_sttlExpiry = expiry; }
  QString GetReportFileName() const override { return m_reportFileName; }
  void SetReportFileName(const QString& name) override { m_reportFileName = name; }

  void MarkRequested(int32_t sttl, TDateTime dateRequested) override;
  // Errors become text + separator + Errors, newest first; the separator is one
  // line break when the text already ends with one, else two. Empty text: nothing.
  void AddError(const QString& text) override;

  // The stored form of the transaction identifier: the GUID's 16 bytes. Text that
  // is not a GUID (a stored value of another length, kept as it was read) goes out
  // as its own bytes, so that it is stored again unchanged.
  QByteArray GetTransactionIdBytes() const;
  // 16 bytes become the GUID text; any other value is kept as it is.
  void SetTransactionIdBytes(const QByteArray& stored);

  // ExistingScheduleId is 0 and NumberOfItems at least 1.
  bool GetIsScheduleForTheMonth() const;
  // Errors is not empty, or Received is 0, or IsScheduleForTheMonth.
  bool GetIsMonthlyOrHasErrors() const;

  // Where MarkRequested takes the time from (Now unless a test sets another).
  void SetClock(TClock clock) { m_clock = clock; }

private:
  TDateTime m_date = 0;
  TDateTime m_received = 0;
  int32_t m_numberOfItems = 0;
  TDateTime m_dateRequested = 0;
  QString m_errors;
  QString m_transactionId;
  int32_t m_sttl = 0;
  TDateTime m_sttlExpiry = 0;
  int32_t m_existingScheduleId = 0;
  QString m_reportFileName;
  TClock m_clock = &Now;
};

// A new, unsaved payment-schedule request under the transaction identifier, marked
// requested at the request time with the time-to-live (seconds).
std::shared_ptr<TScheduleInfo> NewScheduleInfo(const QString& transactionId, int32_t sttl,
                                               TDateTime requestTime);
// NewScheduleInfo with a new transaction identifier, the time-to-live of the setting
// "ScheduleSTTL" (600 seconds unless set; TeDentalUtils::ReadEdiSetting) and now.
std::shared_ptr<TScheduleInfo> NewScheduleRequest();

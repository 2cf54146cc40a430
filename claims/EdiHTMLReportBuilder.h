#pragma once
// The HTML report every response file and payment schedule leaves: the file, when it
// was sent and decoded, how long decoding took, the payments reconciled with their
// totals, and every line the handlers wrote, grouped by level. The handlers write into
// it as into any feedback log; each line also goes on to the optional sink.

#include "model/decl/FeedbackIntf.h"
#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class ITreatmentCourse;
class IDentalPatient;

class IDpdReportBuilder : public IFeedbackLog {
public:
  // The whole page, every line ending with CR LF.
  virtual QString GetText() = 0;
  virtual QString FileName() const = 0;
  virtual void StartProcessing(const QString& path) = 0;
  virtual void FinishProcessing() = 0;
  virtual void InterchangeInfo(int32_t number, const QString& type, TDateTime date) = 0;
  virtual void PaymentLine(ITreatmentCourse& course, const IDentalPatient& patient, double amountAdjustment,
                           double patientAdjustment, const QString& chiNumber) = 0;
  // Writes the page whole, as Windows-1252 bytes (other characters as references).
  virtual void SaveToFile(const QString& path) = 0;
};

class THTMLDpdReportBuilder : public IDpdReportBuilder {
public:
  // A reading of a monotonic counter in nanoseconds.
  using TCounter = std::function<std::int64_t()>;

  // An empty counter reads a QElapsedTimer.
  explicit THTMLDpdReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink, TCounter counter = {});

  void Log(const QString& text, int level) override;
  void LogFmt(const QString& format, FormatArgs arguments, int level) override;
  QString GetText() override;
  QString FileName() const override { return m_filePath; }
  void StartProcessing(const QString& path) override;
  void FinishProcessing() override;
  void InterchangeInfo(int32_t number, const QString& type, TDateTime date) override;
  void PaymentLine(ITreatmentCourse& course, const IDentalPatient& patient, double amountAdjustment,
                   double patientAdjustment, const QString& chiNumber) override;
  void SaveToFile(const QString& path) override;

  // The level rule: below -2 counts as -2, above 2 as 2.
  static int ListLevel(int level);
  // "&nbsp;" when |x| <= 0.005, else "%.2f" with "+" before a value of 0 or more.
  static QString AdjustmentText(double value);

private:
  std::shared_ptr<ISimpleFeedbackLog> m_sink;
  TCounter m_counter;
  QString m_filePath;
  bool m_started = false;
  bool m_finished = false;
  std::int64_t m_startCounter = 0;
  std::int64_t m_endCounter = 0;
  TDateTime m_startTime = 0;
  std::array<QStringList, 5> m_lines;  // levels -2 .. 2
  QStringList m_paymentRows;
  Currency m_totalAmount, m_totalPatient, m_totalAmountAdjustment, m_totalPatientAdjustment;
  int32_t m_interchangeNumber = 0;
  TDateTime m_interchangeDate = 0;
  QString m_interchangeType;
};

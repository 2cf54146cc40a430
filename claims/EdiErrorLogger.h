#pragma once
// The collector of the courses a claim builder could not claim: one plain line and
// one HTML table row per course, and the page "Edi Errors.htm" made from the rows
// (claims/FORMAT.md). The preparation windows show both in the error log window.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class IDentalPatient;
class ITreatmentCourse;

class IEdiErrorLogger {
public:
  virtual ~IEdiErrorLogger() = default;

  // The plain lines, one per error.
  virtual const QStringList& Lines() const = 0;
  virtual bool HasErrors() const = 0;
  virtual int32_t ErrorCount() const = 0;
  // Builds the page into `html`, then writes it whole to "Edi Errors.htm" in the base
  // folder. A write that fails raises EFileError with `html` already set.
  virtual void WriteHtml(QString& html) = 0;
  // The table rows, one per error.
  virtual const QStringList& HtmlRows() const = 0;
  // Records one error. A missing patient or course (a reload that failed) is logged
  // with an empty name, number 0 and no date, or course 0 and no date.
  virtual void LogCourseError(const QString& message, const std::shared_ptr<IDentalPatient>& patient,
                              const std::shared_ptr<ITreatmentCourse>& course) = 0;
};

class TEdiErrorLogger : public IEdiErrorLogger {
public:
  // The page's file name in the base folder.
  static const QString FileName;  // "Edi Errors.htm"

  const QStringList& Lines() const override { return m_lines; }
  bool HasErrors() const override { return !m_lines.isEmpty(); }
  int32_t ErrorCount() const override { return m_errorCount; }
  void WriteHtml(QString& html) override;
  const QStringList& HtmlRows() const override { return m_htmlRows; }
  void LogCourseError(const QString& message, const std::shared_ptr<IDentalPatient>& patient,
                      const std::shared_ptr<ITreatmentCourse>& course) override;

private:
  // The page of the rows so far, dated by the clock's Now(); lines end CR LF.
  QString HtmlText() const;

  QStringList m_lines;
  QStringList m_htmlRows;
  int32_t m_errorCount = 0;
};

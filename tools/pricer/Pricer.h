#pragma once
// arvale-price's work: one course read from JSON, priced by the legacy NHS rules
// engine against one fee-scale file, and the result as one JSON document. It runs the
// program's own course, fee-scale and engine code and prices nothing itself.

#include <QByteArray>
#include <QString>

#include <string>

struct TPricerOutcome {
  // 0 with a document on Out; 2 with a message on Err and nothing on Out.
  int ExitCode = 0;
  std::string Out;
  std::string Err;
};

// Prices the course (COURSE.json's bytes) against the fee file. Leaves the process's
// fee-scales manager, engine and force-legacy setting as it found them.
TPricerOutcome PriceCourseJson(const QByteArray& course, const QString& feeFile);

#pragma once
// arvale-price's work: one course read from JSON, priced by the legacy NHS rules
// engine against one fee-scale file, and the result as one JSON document. It runs the
// program's own course, fee-scale and engine code and prices nothing itself.

#include "model/FeeScales2.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// The fee-scales manager of a run that knows one fee scale, in force from its date on.
class TOneFeeScale : public IFeeScalesManager {
public:
  explicit TOneFeeScale(std::shared_ptr<IFeeScale2> scale);
  int32_t Count() override { return 1; }
  std::shared_ptr<IFeeScale2> FeeScaleAtDate(TDateTime date) override;
  std::shared_ptr<IFeeScale2> GetFeeScale(int32_t id) override;
  std::shared_ptr<IFeeScale2> GetByIndex(int32_t index) override;
  const std::vector<int32_t>& GetIDs() override { return m_ids; }
  void Remove(int32_t) override {}

private:
  std::shared_ptr<IFeeScale2> m_scale;
  std::vector<int32_t> m_ids;
};

struct TPricerOutcome {
  // 0 with a document on Out; 2 with a message on Err and nothing on Out.
  int ExitCode = 0;
  std::string Out;
  std::string Err;
};

// Prices the course (COURSE.json's bytes) against the fee file. Leaves the process's
// fee-scales manager, engine and force-legacy setting as it found them.
TPricerOutcome PriceCourseJson(const QByteArray& course, const QString& feeFile);

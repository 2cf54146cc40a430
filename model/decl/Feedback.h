#pragma once
// The holders through which a worker keeps the feedback sink it was given. Each
// keeps the one sink (which may be empty) as every interface it offers; reporting
// goes through the held references when they are set.

#include "model/decl/FeedbackIntf.h"

#include <memory>

class TFeedbackLog {
public:
  explicit TFeedbackLog(std::shared_ptr<IFeedbackLog> log) : m_log(std::move(log)) {}
  virtual ~TFeedbackLog() = default;

protected:
  std::shared_ptr<IFeedbackLog> m_log;
};

class TFeedbackStatus : public TFeedbackLog {
public:
  explicit TFeedbackStatus(const std::shared_ptr<IFeedbackStatus>& status) : TFeedbackLog(status), m_status(status) {}

protected:
  std::shared_ptr<IFeedbackStatus> m_status;
};

class TFeedbackProgress : public TFeedbackStatus {
public:
  explicit TFeedbackProgress(const std::shared_ptr<IFeedbackProgress>& progress)
      : TFeedbackStatus(progress), m_progress(progress) {}

protected:
  std::shared_ptr<IFeedbackProgress> m_progress;
};

#pragma once
// The progress window of a long report operation (an export, a page, a CSV file,
// printing), through the user-interaction layer. It opens once the operation has run
// a second, so that a quick one shows none, follows the rows done, and closes when
// the operation ends, whichever way.

#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"

#include <QString>

#include <memory>

class TReportProgress {
public:
  // The operation's caption and its number of rows.
  TReportProgress(const QString& caption, int count);
  TReportProgress(const TReportProgress&) = delete;
  TReportProgress& operator=(const TReportProgress&) = delete;

  // `done` rows are done (1 after the first).
  void Step(int done);
  // The window, if open, at its end.
  void Finish();
  // Opens the window now (an operation with no rows to follow, such as printing).
  void Show();

  // How long an operation runs before the window opens.
  static constexpr double ShowAfterSeconds = 1.0;

private:
  QString m_caption;
  int m_count;
  TDateTime m_start;
  std::unique_ptr<IProgressWindow> m_window;
};

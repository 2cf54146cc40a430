#include "reports/ReportProgress.h"

#include <algorithm>

TReportProgress::TReportProgress(const QString& caption, int count)
    : m_caption(caption), m_count(std::max(0, count)), m_start(Now()) {}

void TReportProgress::Show() {
  if (m_window) return;
  m_window = UserInteraction::current()->CreateProgressWindow(m_caption);
  m_window->SetMin(0);
  m_window->SetMax(std::max(1, m_count));
  m_window->SetPosition(0);
}

void TReportProgress::Step(int done) {
  // The clock is read every so many rows: reading it costs more than a row.
  if (!m_window && (done & 63) == 1 && (Now() - m_start) * MSecsPerDay >= ShowAfterSeconds * 1000) Show();
  if (m_window && (done & 63) == 1) m_window->SetPosition(done);
}

void TReportProgress::Finish() {
  if (m_window) m_window->SetPosition(m_window->GetMax());
}

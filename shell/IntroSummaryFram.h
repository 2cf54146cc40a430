#pragma once
// The last page of the set-up wizard: a summary of what was entered.

#include "model/decl/TarvisIntf.h"
#include "shell/ArvaleWizStage.h"

#include <QTextBrowser>

#include <memory>

// A viewer of the summary: images are not loaded, links are not followed, no
// history is kept.
class TSummaryViewer : public QTextBrowser {
  Q_OBJECT
public:
  explicit TSummaryViewer(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
};

class TIntroSummaryFrame : public TArvaleStageFrame {
  Q_OBJECT
public:
  explicit TIntroSummaryFrame(QWidget* parent = nullptr);
  TSummaryViewer* HTMLViewer() const { return m_viewer; }

private:
  TSummaryViewer* m_viewer;
};

// The summary page's HTML for the staff list and the practice address; every name
// and address line is HTML-escaped.
QString StaffWizardSummaryHtml(const IStaff& staff, const QStringList& addressLines);

class TIntroSummaryStage : public TSimpleWizardStage {
public:
  TIntroSummaryStage(QLabel* captionControl, std::shared_ptr<IStaff> staff,
                     std::shared_ptr<IPracticePreferences> preferences);

  // As a simple stage, then the summary is built and shown.
  void Enter(TWizardDirection direction) override;
  // The HTML last shown.
  const QString& SummaryHtml() const { return m_html; }

protected:
  TArvaleStageFrame* FrameClass(QWidget* parent) override;
  void ShowCaption() override;

private:
  std::shared_ptr<IStaff> m_staff;
  std::shared_ptr<IPracticePreferences> m_preferences;
  QString m_html;
};

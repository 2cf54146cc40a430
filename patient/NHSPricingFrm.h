#pragma once
// The window that shows a course's NHS pricing breakdown: two HTML pages, the
// estimate and the completed items, one tab each. The caller sets both pages and shows
// the window modally; nothing is rebuilt while it is open.

#include <QDialog>
#include <QString>

#include <array>

class QTabBar;
class QTextBrowser;

class TNHSPricingForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "NHS Pricing Breakdown"

  explicit TNHSPricingForm(QWidget* owner = nullptr);

  // Page 0 "Estimate" or 1 "Complete". A text that differs from the page's is kept and,
  // when its tab is the selected one, shown at once; other indexes are ignored.
  void SetPage(int index, const QString& html);
  QString Page(int index) const;
  // Shows the selected tab's page.
  void TabControlChange();

  QTabBar* TabControl() const { return m_tabControl; }
  QTextBrowser* HTMLViewer() const { return m_viewer; }

private:
  void showPage(int index);

  std::array<QString, 2> m_pages;
  QTabBar* m_tabControl;
  QTextBrowser* m_viewer;
};

#pragma once
// The "Error Log" window: the courses a claim build could not claim, as the HTML
// page of the error logger and as its plain lines.

#include <QDialog>
#include <QStringList>
#include <QTextBrowser>

class QPlainTextEdit;
class QTabWidget;

// An HTML view that never loads an image.
class TErrorLogBrowser : public QTextBrowser {
  Q_OBJECT
public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override;
};

class TErrorLogForm : public QDialog {
  Q_OBJECT
public:
  explicit TErrorLogForm(QWidget* owner = nullptr);

  void SetHtml(const QString& html);
  void SetLines(const QStringList& lines);

  QTabWidget* Pages() const { return m_pages; }
  QTextBrowser* HtmlView() const { return m_html; }
  QPlainTextEdit* TextView() const { return m_text; }

private:
  QTabWidget* m_pages;
  TErrorLogBrowser* m_html;
  QPlainTextEdit* m_text;
};

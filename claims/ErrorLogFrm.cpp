/*
 * Shows an error log in two read-only tabs, one rendering HTML and one holding plain text. SetHtml
 * and SetLines fill them independently, so the caller keeps the two in step. Images are answered
 * with an empty picture, so the page displays without them.
 */
#include "claims/ErrorLogFrm.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

QVariant TErrorLogBrowser::loadResource(int type, const QUrl& name) {
  // An empty image, not an empty answer: on an empty answer the document reads a
  // local file itself.
  if (type == QTextDocument::ImageResource) return QImage();
  return QTextBrowser::loadResource(type, name);
}

TErrorLogForm::TErrorLogForm(QWidget* owner)
    : QDialog(owner), m_pages(new QTabWidget(this)), m_html(new TErrorLogBrowser), m_text(new QPlainTextEdit) {
  setWindowTitle(QStringLiteral("Error Log"));
  resize(571, 456);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(9);
  m_html->setFont(font);
  m_html->document()->setDefaultFont(font);
  // A click on a link must not replace the log with another page.
  m_html->setOpenLinks(false);
  m_text->setReadOnly(true);
  m_pages->addTab(m_html, QStringLiteral("HTML"));
  m_pages->addTab(m_text, QStringLiteral("Text"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages);
}

void TErrorLogForm::SetHtml(const QString& html) { m_html->setHtml(html); }

void TErrorLogForm::SetLines(const QStringList& lines) { m_text->setPlainText(lines.join(u'\n')); }

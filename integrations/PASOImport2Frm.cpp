/*
 * Shows an import's log and progress in a window of its own. Each line is held twice, in a string
 * list and in the read-only text view, and both are changed together; the saved log is built from
 * the list, not from the view. Progress needs its maximum set first, since positions are scaled
 * against it.
 */
#include "integrations/PASOImport2Frm.h"

#include "platform/AtomicFile.h"
#include "platform/Windows1252.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
// The bar's range; positions are scaled to it.
constexpr int BarRange = 1000;
}  // namespace

TPASOImport2Form::TPASOImport2Form(QWidget* parent)
    : QWidget(parent, Qt::Window), m_bar(new QProgressBar(this)), m_memo(new QPlainTextEdit(this)) {
  setWindowTitle(QStringLiteral("PASO Import"));
  resize(560, 420);
  m_bar->setRange(0, BarRange);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_memo->setReadOnly(true);
  m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(m_bar);
  layout->addWidget(m_memo, 1);
}

void TPASOImport2Form::AddLine(const QString& line) {
  m_lines << line;
  m_memo->appendPlainText(line);
}

void TPASOImport2Form::ReplaceLastLine(const QString& line) {
  // With no line yet there is nothing to replace, so the text is added as the first line.
  if (m_lines.isEmpty()) return AddLine(line);
  m_lines.last() = line;
  QTextCursor cursor(m_memo->document()->lastBlock());
  cursor.select(QTextCursor::BlockUnderCursor);
  // Selecting from the block's start to its end leaves out the paragraph break, so the new text
  // stays on its own row.
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(line);
}

void TPASOImport2Form::SetMax(int64_t value) {
  // A maximum of 0 or less becomes 1, which keeps the division in SetPosition defined.
  m_max = value > 0 ? value : 1;
  m_bar->setValue(0);
}

void TPASOImport2Form::SetPosition(int64_t value) {
  const int64_t clamped = std::clamp<int64_t>(value, 0, m_max);
  // Multiplied before dividing, in 64 bits: 1 of 3 gives 333 of 1000, where dividing first would
  // give 0.
  m_bar->setValue(static_cast<int>(clamped * BarRange / m_max));
}

void TPASOImport2Form::PaintNow() {
  if (!isVisible()) return;
  // User input stays queued, so a click or key cannot start something else in the middle of the
  // caller's work.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  repaint();
}

QString TPASOImport2Form::ChooseLogFile() {
  QFileDialog dialog(this, QStringLiteral("Save Import Log"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("Any file (*)")});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(QStringLiteral("PASO Import Log"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

void TPASOImport2Form::SaveLog(const QString& path) const {
  QByteArray text;
  for (const QString& line : m_lines) text += Windows1252::encode(line) + "\r\n";
  AtomicFile::write(path, text);
}

#pragma once
// The mapped importer's log window: a progress bar over the log's lines. It has no
// behaviour of its own; the importer writes into it, and at the end offers to save
// the log whole.

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;

class TPASOImport2Form : public QWidget {
  Q_OBJECT
public:
  explicit TPASOImport2Form(QWidget* parent = nullptr);

  void AddLine(const QString& line);
  // Replaces the last line (the "done" line of a sort).
  void ReplaceLastLine(const QString& line);
  const QStringList& Lines() const { return m_lines; }

  void SetMax(int64_t value);
  void SetPosition(int64_t value);
  QProgressBar* ProgressBar() const { return m_bar; }
  QPlainTextEdit* Memo() const { return m_memo; }

  // Brings the window up to date on the screen now.
  void PaintNow();

  // The save dialog: the chosen file, or empty on Cancel.
  QString ChooseLogFile();
  // The log's lines, CR LF after each, written whole to the file.
  void SaveLog(const QString& path) const;

private:
  QProgressBar* m_bar;
  QPlainTextEdit* m_memo;
  QStringList m_lines;
  int64_t m_max = 100;
};

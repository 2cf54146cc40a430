#pragma once
// The import progress window: a per-class count of the objects an import has read,
// saved and skipped, under the progress bar, with a Cancel button that asks the
// running import to stop. TImportProgress holds what the window shows and decides
// when it is brought up to date; TImportProgressForm only shows it.

#include "ui/ProgressForm.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPushButton;
class QTreeWidget;

// The counts of one list row.
struct TStats {
  int32_t Saved = 0;
  int32_t Total = 0;
  int Row = 0;
  bool Changed = false;
};

class TImportProgress {
public:
  // Milliseconds from any fixed start; only differences are used.
  using TMillisecondClock = std::function<int64_t()>;
  // The system's monotonic clock.
  static TMillisecondClock SystemClock();

  explicit TImportProgress(TMillisecondClock clock = SystemClock());

  // One list row as shown: its caption and the three figures (empty until the first
  // refresh after the row was counted).
  struct TRow {
    QString Caption;
    QString Saved, Skipped, Total;
  };

  struct TResult {
    int InsertedRow = -1;   // the row added for a class seen for the first time, or -1
    bool Refreshed = false;  // the figures and the caption were written
  };
  // Counts one object of the class. A class seen for the first time gets a row just
  // above "Totals", captioned with its name less the first character. The figures
  // and the caption are written only when more than 2000 ms have passed since the
  // last refresh (the first call starts the clock).
  TResult RecordObject(const QString& className, bool saved);

  const std::vector<TRow>& Rows() const { return m_rows; }
  // Empty until the first refresh.
  const QString& Caption() const { return m_caption; }

  bool Cancelled() const { return m_cancelled; }
  void Cancel() { m_cancelled = true; }

private:
  void refresh(int64_t now);

  TMillisecondClock m_clock;
  std::vector<TRow> m_rows;
  // The upper-case class name to its counts.
  std::map<QString, std::unique_ptr<TStats>> m_index;
  TStats m_totals;
  int64_t m_count = 0;
  int64_t m_startTime = 0;
  int64_t m_lastTime = 0;
  int64_t m_lastCount = 0;
  QString m_caption;
  bool m_cancelled = false;
};

class TImportProgressForm : public TProgressForm {
  Q_OBJECT
public:
  explicit TImportProgressForm(QWidget* parent = nullptr,
                               TImportProgress::TMillisecondClock clock = TImportProgress::SystemClock());

  void RecordObject(const QString& className, bool saved);
  // Brings the window up to date on the screen now (TProgressForm::PaintNow) when a
  // row was added or the figures written since it was last painted; counted.
  void Repaint();
  int Repaints() const { return m_repaints; }
  bool Cancelled() const { return m_progress.Cancelled(); }

  const TImportProgress& Progress() const { return m_progress; }
  QTreeWidget* List() const { return m_list; }
  QPushButton* CancelButton() const { return m_cancel; }

  // Escape answers as Cancel does; the window stays until the import ends.
  void reject() override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void layOut();

  TImportProgress m_progress;
  QTreeWidget* m_list;
  QPushButton* m_cancel;
  int m_repaints = 0;
  bool m_changed = true;  // rows or figures not painted yet
};

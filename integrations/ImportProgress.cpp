/*
 * Counts the objects an import reports, class by class, and shows the figures at intervals. The
 * form passes each object to TImportProgress, whose answer says whether a row was inserted or the
 * figures rewritten, and copies just that into the tree. Tree and model must therefore keep the
 * same row order. Repaint is a separate call that paints only after such a change. Cancelling only
 * sets a flag, so the running import has to read Cancelled() and stop itself.
 */
#include "integrations/ImportProgress.h"

#include "platform/SysUtils.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace {
// The figures are written no more often than this.
constexpr int64_t RefreshMilliseconds = 2000;
}  // namespace

TImportProgress::TMillisecondClock TImportProgress::SystemClock() {
  // Copies of the returned function share this one timer, and so count from the same start.
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return timer->elapsed(); };
}

TImportProgress::TImportProgress(TMillisecondClock clock) : m_clock(std::move(clock)) {
  m_rows.push_back({QStringLiteral("Totals"), {}, {}, {}});
  m_totals.Row = 0;
}

TImportProgress::TResult TImportProgress::RecordObject(const QString& className, bool saved) {
  TResult result;
  // Looked up in upper case, so spellings that differ only in case share a row, captioned from the
  // first one met.
  auto& stats = m_index[className.toUpper()];
  if (!stats) {
    // Just above "Totals", which stays the last row.
    const int row = static_cast<int>(m_rows.size()) - 1;
    // Only Totals moves down, so the Row stored for each earlier class stays right. The first
    // class takes row 0 and Totals 1; the second takes row 1 and Totals 2.
    m_rows.insert(m_rows.begin() + row, TRow{className.mid(1), {}, {}, {}});
    ++m_totals.Row;
    stats = std::make_unique<TStats>();
    stats->Row = row;
    result.InsertedRow = row;
  }
  for (TStats* counts : {stats.get(), &m_totals}) {
    ++counts->Total;
    if (saved) ++counts->Saved;
    counts->Changed = true;
  }
  const int64_t now = m_clock();
  // The first object sets both times to now, so the test below sees a difference of 0 and cannot
  // refresh on that call.
  if (m_count++ == 0) {
    m_startTime = now;
    m_lastTime = now;
    m_lastCount = 0;
  }
  if (now - m_lastTime > RefreshMilliseconds) {
    refresh(now);
    result.Refreshed = true;
  }
  return result;
}

// Called only when more than 2000 ms have passed since m_lastTime, which is never before
// m_startTime, so neither division below is by zero.
void TImportProgress::refresh(int64_t now) {
  auto write = [this](const TStats& counts) {
    if (!counts.Changed) return;
    TRow& row = m_rows[static_cast<size_t>(counts.Row)];
    row.Saved = QString::number(counts.Saved);
    row.Skipped = QString::number(counts.Total - counts.Saved);
    row.Total = QString::number(counts.Total);
  };
  for (const auto& entry : m_index) write(*entry.second);
  write(m_totals);
  const double sinceStart = static_cast<double>(now - m_startTime);
  const double sinceLast = static_cast<double>(now - m_lastTime);
  // With 500 objects at 2500 ms both rates are 200.00. With 1500 at 5000 ms the first is 300.00
  // and the second, 1000 objects in 2500 ms, is 400.00.
  m_caption = Format(u"Import Progress - %.2f objects per second (%.2f last)",
                     {static_cast<double>(m_count) * 1000.0 / sinceStart,
                      static_cast<double>(m_count - m_lastCount) * 1000.0 / sinceLast});
  m_lastCount = m_count;
  m_lastTime = now;
}

TImportProgressForm::TImportProgressForm(QWidget* parent, TImportProgress::TMillisecondClock clock)
    : TProgressForm(parent), m_progress(std::move(clock)), m_list(new QTreeWidget(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("PASO Import"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowMinMaxButtonsHint);
  setMinimumSize(200, 120);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  resize(434, 349);

  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setHeaderLabels({QStringLiteral("Object Type"), QStringLiteral("Saved"), QStringLiteral("Skipped"),
                           QStringLiteral("Total")});
  m_list->header()->setStretchLastSection(false);
  m_list->setColumnWidth(0, 150);
  for (int column = 1; column <= 3; ++column) {
    m_list->setColumnWidth(column, 80);
    m_list->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
  }
  // The tree starts with the model's single row, Totals, so later insertions can use the model's
  // row numbers directly.
  m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{m_progress.Rows().back().Caption, {}, {}, {}}));

  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, [this] { m_progress.Cancel(); });
  // Places the controls now, since a hidden window gets its resize event only when it is shown.
  layOut();
}

void TImportProgressForm::RecordObject(const QString& className, bool saved) {
  const TImportProgress::TResult result = m_progress.RecordObject(className, saved);
  // Adds to an earlier change instead of replacing it, as several objects may be recorded before
  // the next Repaint.
  m_changed = m_changed || result.InsertedRow >= 0 || result.Refreshed;
  const auto& rows = m_progress.Rows();
  if (result.InsertedRow >= 0) {
    auto* item = new QTreeWidgetItem(QStringList{rows[size_t(result.InsertedRow)].Caption, {}, {}, {}});
    for (int column = 1; column <= 3; ++column) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    // Must come before the refresh loop, which expects a tree item for every model row.
    m_list->insertTopLevelItem(result.InsertedRow, item);
  }
  if (!result.Refreshed) return;
  for (size_t i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(i));
    item->setText(1, rows[i].Saved);
    item->setText(2, rows[i].Skipped);
    item->setText(3, rows[i].Total);
    for (int column = 1; column <= 3; ++column) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
  }
  setWindowTitle(m_progress.Caption());
}

void TImportProgressForm::Repaint() {
  ++m_repaints;
  // Between refreshes the rows do not change (the bar paints itself as it moves):
  // a window painted already is not painted again.
  if (!m_changed) return;
  m_changed = false;
  PaintNow();
}

void TImportProgressForm::reject() { m_progress.Cancel(); }

void TImportProgressForm::resizeEvent(QResizeEvent* event) {
  TProgressForm::resizeEvent(event);
  layOut();
}

// Stacks the bar, the list and the button, and gives the list what height is left. At 434 by 349
// the button's top is 316 and the list starts at 32, so it is 276 high; at the minimum height of
// 120 it is 47.
void TImportProgressForm::layOut() {
  constexpr int margin = 8, buttonWidth = 75, buttonHeight = 25;
  ProgressBar()->setGeometry(margin, margin, width() - 2 * margin, 16);
  const int buttonTop = height() - margin - buttonHeight;
  m_cancel->setGeometry(width() - margin - buttonWidth, buttonTop, buttonWidth, buttonHeight);
  const int listTop = margin + 16 + margin;
  m_list->setGeometry(margin, listTop, width() - 2 * margin, buttonTop - margin - listTop);
}

/*
 * Shows schedule rows as a list under a column header, with a tick image and adjustable amounts.
 * The TScheduleRows object is shared by reference: the model supplies the row count and tooltips,
 * while the delegate reads each row directly and paints it at the header's current section
 * positions. Mouse and key events reach the view through an event filter, which turns them into
 * ticks or the adjustment dialog. Changes made here are written into the rows and then repainted.
 * When the set of rows itself changes, Reload must be called, because the model caches the count.
 */
#include "claims/ScheduleListView.h"

#include "claims/ScheduleAdjustmentFrm.h"
#include "claims/ScheduleRows.h"
#include "platform/Exceptions.h"
#include "ui/NameControls.h"
#include "ui/TarvisModule.h"

#include <QAbstractListModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace {

constexpr int ItemHeight = 15;
constexpr int TickWidth = 14;    // a press up to here ticks the row
// Leaves room for the tick image, which is ItemHeight (15) pixels wide.
constexpr int FirstColumnIndent = 16;
constexpr int LeftInset = 4;
constexpr int RightInset = 8;

// One column's caption and layout; width is a minimum that the constructor may enlarge to fit the
// widest text.
struct Section {
  const char* caption;
  int width;
  Qt::Alignment alignment;
  const char* widest;  // the widest text the column shows in full
};
// The order must match the texts from DisplayTexts, because the delegate pairs them by index.
const Section Sections[] = {
    {"Dentist", 50, Qt::AlignLeft, ""},
    {"Surname", 100, Qt::AlignLeft, ""},
    {"First name", 100, Qt::AlignLeft, ""},
    {"Code", 50, Qt::AlignLeft, ""},
    {"Sex", 30, Qt::AlignHCenter, "Female"},
    {"DOB", 80, Qt::AlignRight, "00-May-0000"},
    {"Authorised", 70, Qt::AlignRight, ""},
    {"Patient", 70, Qt::AlignRight, ""},
    {"Completed on", 90, Qt::AlignRight, "00-May-0000"},
    {"EdiRef", 60, Qt::AlignLeft, ""},  // shown only by lists with ten columns
};
// Zero-based positions in Sections, used to find the adjusted amounts; they must move with the
// table.
constexpr int AuthorisedColumn = 6;
// What a row whose texts cannot be made shows, before the reason.
const QString CannotShow = QStringLiteral("This row cannot be shown");
constexpr int PatientColumn = 7;

}  // namespace

// A thin model that holds only the row count. It emits just the inherited dataChanged and adds no
// signals of its own, so it needs no Q_OBJECT.
class TScheduleRowsModel : public QAbstractListModel {
public:
  explicit TScheduleRowsModel(TScheduleRows& rows) : m_rows(rows) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }
  // The rows are painted by the delegate; the tooltip gives in full why a row's
  // amounts could not be worked out.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::ToolTipRole || !index.isValid()) return {};
    // Exceptions must not travel through Qt's calling code, so a failing row yields a message
    // instead.
    try {
      for (const QString& text : m_rows.DisplayTexts(m_rows.Row(index.row())))
        if (text.startsWith(QLatin1String("Error: "))) return text;
    } catch (const Exception& e) {
      return CannotShow + QStringLiteral(": ") + e.message();
    } catch (...) {
      return CannotShow;
    }
    return {};
  }
  void Reload() {
    beginResetModel();
    // Changed between begin and end so that the view drops its old indexes; this also clears the
    // current row and the selection.
    m_count = m_rows.RowCount();
    endResetModel();
  }
  void Repaint() {
    // An empty list has no valid first or last index to report.
    if (m_count > 0) emit dataChanged(index(0), index(m_count - 1));
  }
  void RepaintRow(int row) { emit dataChanged(index(row), index(row)); }

private:
  TScheduleRows& m_rows;
  // Stays 0 until the first Reload, even if the rows are already filled.
  int m_count = 0;
};

namespace {

// Paints a whole row as one item, taking the cell edges from the header so that columns follow its
// sections as they are resized.
class RowDelegate : public QStyledItemDelegate {
public:
  RowDelegate(TScheduleRows& rows, QHeaderView& header, QObject* parent)
      : QStyledItemDelegate(parent), m_rows(rows), m_header(header) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The same for every index, which setUniformItemSizes depends on.
    return {m_header.length(), ItemHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // Both handlers below swallow the exception, so restore() is reached on every path.
    painter->save();
    painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
    try {
      TScheduleRow& row = m_rows.Row(index.row());
      const QStringList texts = m_rows.DisplayTexts(row);
      const QColor normal = selected ? palette.highlightedText().color() : palette.text().color();
      // Limits the index to the Sections table; the loop also stops at the end of texts if a row
      // supplies fewer.
      const int columns = std::min(m_rows.DisplayColumns(), int(std::size(Sections)));
      for (int column = 0; column < columns && column < texts.size(); ++column) {
        QRect cell(option.rect.left() + m_header.sectionViewportPosition(column), option.rect.top(),
                   m_header.sectionSize(column), option.rect.height());
        const Qt::Alignment alignment = Sections[column].alignment;
        // In a 50-pixel first column the text starts at 16 + 4 = 20; in the next column, at 50, it
        // starts at 54.
        if (column == 0) cell.setLeft(cell.left() + FirstColumnIndent);
        if (alignment & Qt::AlignLeft) cell.setLeft(cell.left() + LeftInset);
        if (alignment & Qt::AlignRight) cell.setRight(cell.right() - RightInset);
        const double adjustment = column == AuthorisedColumn ? row.FeeAdjustment
                                  : column == PatientColumn  ? row.ChargeAdjustment
                                                             : 0;
        // A non-zero adjustment shows in red, except on a selected row, where the highlight's own
        // text colour is kept.
        painter->setPen(adjustment != 0 && !selected ? QColor(Qt::red) : normal);
        // A text wider than its column ends in "...", so that its start can be read.
        const QString text = painter->fontMetrics().elidedText(ShownName(texts[column]), Qt::ElideRight, cell.width());
        painter->drawText(cell, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
      }
      const auto& images = TTarvisModule::Images();
      const int image = row.Ticked ? TTarvisModule::TickedImage : TTarvisModule::UntickedImage;
      painter->drawPixmap(QRect(option.rect.left(), option.rect.top(), ItemHeight, ItemHeight), images[image]);
    } catch (const Exception& e) {
      // A row that cannot be drawn says why; the others are drawn.
      paintFailure(painter, option, CannotShow + QStringLiteral(": ") + e.message());
    } catch (...) {
      paintFailure(painter, option, CannotShow);
    }
    painter->restore();
  }

private:
  // Writes the reason across the full row rather than in one column, starting right of the tick
  // area.
  static void paintFailure(QPainter* painter, const QStyleOptionViewItem& option, const QString& text) {
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    const QRect cell = option.rect.adjusted(FirstColumnIndent + LeftInset, 0, -RightInset, 0);
    painter->drawText(cell, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, cell.width()));
  }

  TScheduleRows& m_rows;
  QHeaderView& m_header;
};

}  // namespace

TScheduleListView::TScheduleListView(TScheduleRows& rows, QWidget* parent) : QWidget(parent), m_rows(rows) {
  m_header = new QHeaderView(Qt::Horizontal, this);
  const int columns = std::min(rows.DisplayColumns(), int(std::size(Sections)));
  // Has no rows; it exists only to give the header its captions.
  m_headerModel = new QStandardItemModel(0, columns, this);
  for (int i = 0; i < columns; ++i) {
    auto* item = new QStandardItem(QString::fromLatin1(Sections[i].caption));
    item->setTextAlignment(Sections[i].alignment | Qt::AlignVCenter);
    m_headerModel->setHorizontalHeaderItem(i, item);
  }
  m_header->setModel(m_headerModel);
  m_header->setStretchLastSection(false);
  m_header->setSectionResizeMode(QHeaderView::Interactive);
  // The given widths, widened where the font is larger than the texts need: a sex or
  // date cut on both sides cannot be read.
  const QFontMetrics metrics(font());
  // If "Female" measures 40 pixels, its column becomes max(30, 40 + 8 + 4) = 52.
  for (int i = 0; i < columns; ++i)
    m_header->resizeSection(i, std::max(Sections[i].width,
                                        metrics.horizontalAdvance(QString::fromLatin1(Sections[i].widest)) + RightInset + LeftInset));

  m_list = new QListView(this);
  m_list->setObjectName(QStringLiteral("ListBox1"));
  m_model = new TScheduleRowsModel(rows);
  m_model->setParent(this);
  m_list->setModel(m_model);
  m_list->setUniformItemSizes(true);
  // The view does not take ownership of a delegate, so this widget is made its parent.
  m_list->setItemDelegate(new RowDelegate(rows, *m_header, this));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Mouse events arrive at the viewport and key events at the list itself, so both are watched.
  m_list->viewport()->installEventFilter(this);
  m_list->installEventFilter(this);
  // The list does not know about the header, so it has to be told to paint at the new widths.
  connect(m_header, &QHeaderView::sectionResized, this, [this] { m_list->viewport()->update(); });
  // Must follow setModel, which creates the selection model connected here.
  connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { emit selectionChanged(SelectedRow() >= 0); });
  RunAdjustmentDialog = [](TScheduleAdjustmentForm& form) { return form.exec(); };
  place();
}

void TScheduleListView::Reload() {
  m_model->Reload();
  // A model reset clears the selection without a currentChanged signal, so listeners are told
  // here.
  emit selectionChanged(false);
}

void TScheduleListView::Repaint() { m_model->Repaint(); }

// The current row can be unselected, so both conditions are required; otherwise the result is -1.
int TScheduleListView::SelectedRow() const {
  const QModelIndex current = m_list->currentIndex();
  return current.isValid() && m_list->selectionModel()->isSelected(current) ? current.row() : -1;
}

void TScheduleListView::SelectRow(int row) {
  m_list->setCurrentIndex(m_model->index(row));
  // Selecting the row that is already current raises no currentChanged, so the signal is sent
  // explicitly; a change of row may therefore signal twice.
  emit selectionChanged(SelectedRow() >= 0);
}

void TScheduleListView::ToggleTick(int row) {
  // Space passes -1 here when nothing is selected.
  if (row < 0 || row >= m_rows.RowCount()) return;
  TScheduleRow& target = m_rows.Row(row);
  target.Ticked = !target.Ticked;
  m_model->RepaintRow(row);
}

void TScheduleListView::SetAllTicked(bool ticked) {
  for (auto& row : m_rows.Rows()) row->Ticked = ticked;
  Repaint();
}

bool TScheduleListView::AdjustSelected() {
  const int selected = SelectedRow();
  if (!m_adjustable || selected < 0) return false;
  TScheduleRow& row = m_rows.Row(selected);
  if (!row.Course()) return false;
  TScheduleAdjustmentForm form(this);
  form.SetValues(row.Fee(), row.Charge(), row.Fee() + row.FeeAdjustment, row.Charge() + row.ChargeAdjustment);
  // Any result but 1 leaves the row's adjustments as they were. OK returns true even if the
  // amounts were not edited.
  if (RunAdjustmentDialog(form) != 1) return false;
  // Subtracts the rounded amount on the panel, not the raw fee. A fee of 45.678 shows as 45.68, so
  // leaving it unedited gives 0 instead of 0.002, and typing 50.00 gives 4.32.
  row.FeeAdjustment = form.AuthorisedValue() - form.AuthorisedShown();
  row.ChargeAdjustment = form.PatientValue() - form.PatientShown();
  m_model->RepaintRow(selected);
  return true;
}

// Remembers in m_tickPress whether the press hit a tick box, which the double-click handling needs
// afterwards.
void TScheduleListView::PressAt(const QPoint& point) {
  const QModelIndex index = m_list->indexAt(point);
  m_tickPress = index.isValid() && point.x() <= TickWidth;
  if (m_tickPress) ToggleTick(index.row());
}

bool TScheduleListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      PressAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
      // Qt sends a press and then a double click in place of the second press. The first result is
      // saved before PressAt overwrites it; two quick clicks on a tick box thus toggle twice, and
      // the dialog opens only if neither hit one.
      const bool afterTick = m_tickPress;
      PressAt(point);
      if (!afterTick && !m_tickPress) AdjustSelected();
      return true;
    }
  } else if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space) {
      ToggleTick(SelectedRow());
      // Handled keys stop here, so Enter does not also trigger a default button in the surrounding
      // window. Single mouse presses are passed on, so the list still selects the row.
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      AdjustSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TScheduleListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Positions both children by hand, as there is no layout. With a 24-pixel header in a height of
// 300, the list starts at 22 and is 278 high, ending at the bottom edge; max() avoids a negative
// height in a very short widget.
void TScheduleListView::place() {
  const int headerHeight = m_header->sizeHint().height();
  m_header->setGeometry(0, 0, width(), headerHeight);
  // The list's top edge sits 2 pixels above the header's bottom edge.
  m_list->setGeometry(0, headerHeight - 2, width(), std::max(0, height() - headerHeight + 2));
}

/*
 * Shows a course's treatments in an editable grid with totals beneath, and changes the course as
 * the user types, clicks or uses the menu. The form's TStringGrid holds the cell texts and item
 * pointers; the Qt model, delegate and view mirror it. Typed text goes through
 * TreatmentGridSetEditText and the grid observer into the item, and the item's change notices
 * refresh the totals. The grid is refilled with one blank row at its end, where an entry makes a
 * new item. An item whose pricing failed waits in m_heldItem until Enter, leaving its row or
 * StoreChanges prices it again.
 */
#include "patient/TreatmentFrm.h"

#include "model/CoursePricingView.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/JsonUtils.h"
#include "model/PracticePrefs.h"
#include "model/eDentalUtils.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/decl/eDentalIntf.h"
#include "patient/DentalPatientFrm.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/NHSPricingFrm.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "shell/TarvisMain.h"
#include "ui/Fonts.h"
#include "ui/NameControls.h"

#include <QAbstractTableModel>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

namespace {

using TS = TTreatmentState;
using Col = TTreatmentGridObserver::Column;

// The least width of each column in pixels, in column order. FittedColumnWidths starts from these
// and only widens them, so a column never gets narrower than its entry.
constexpr std::array<int, 12> ColumnWidths{64, 23, 17, 17, 17, 50, 44, 44, 45, 173, 52, 52};
constexpr int RowHeight = 15;
// A mask over the change bits: 0x0568 has bits 3, 5, 6, 8 and 10 set. TreatmentItemChanged works
// the totals out again only when a change holds one of them; a change of bit 0 alone gives 0 and
// leaves them.
constexpr uint32_t TotalsChanges = 0x0568;  // Status, Fee, PatientFee, Tooth, Surfaces
// The notification kind of an item that is going: TreatmentItemChanged drops its pointer to such
// an item and reads nothing from it.
constexpr uint8_t KindDeleted = 2;

// In column order, since the constructor writes entry n to row 0 of column n; the view's header
// reads its titles from there.
const char* const Headers[] = {"Completed", "By",   "B",        "E",           "C",     "Feescale",
                               "Code",      "Tooth", "Surfaces", "Description", "Price", "Patient"};

// A static inside the function is made on first use, so a maker can be set at any point of
// start-up. It is returned by reference for SetSendToSupportFormMaker to exchange, and is empty
// until one is set.
TSendToSupportFormMaker& sendToSupportFormMaker() {
  static TSendToSupportFormMaker maker;
  return maker;
}

// Two decimals for each total, so 12.5 is shown as 12.50.
QString money(double value) { return Format(u"%.2f", {value}); }

// The status mark a column shows for an item: the image's index.
int markImage(int col, const TTreatment& item) {
  const TTreatmentStatus status = item.GetStatus();
  switch (col) {
    case Col::ColBaseline: return status.Contains(TS::tsBaseline) ? 1 : 0;
    case Col::ColEstimate: return status.Contains(TS::tsEstimate) ? 2 : 0;
    case Col::ColComplete: return status.Contains(TS::tsComplete) ? 3 : 0;
    // -1 tells the delegate that the column carries no mark at all, while 0 stands for a mark
    // column whose state is off and draws the empty box.
    default: return -1;
  }
}

// The grey-edged white box is common to all the images, and the index adds the shape inside it;
// index 0 leaves the box empty. A rectangle of 10 by 10 with a one-pixel pen covers the full 11 by
// 11 pixels.
QPixmap drawStatusImage(int index) {
  QPixmap pixmap(11, 11);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setBrush(Qt::white);
  painter.drawRect(0, 0, 10, 10);
  // Smoothing starts after the box is drawn, so its one-pixel edges stay sharp and only the shapes
  // inside are smoothed.
  painter.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 1:  // baseline: a blue square
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0x20, 0x50, 0xC0));
      painter.drawRect(QRectF(2.5, 2.5, 6, 6));
      break;
    case 2:  // estimate: an amber disc
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xE0, 0x90, 0x00));
      painter.drawEllipse(QRectF(2, 2, 7, 7));
      break;
    case 3: {  // complete: a green tick
      QPen pen(QColor(0x00, 0x90, 0x20), 2);
      painter.setPen(pen);
      painter.drawPolyline(QPolygonF({QPointF(2.5, 5.5), QPointF(4.5, 8), QPointF(8.5, 2.5)}));
      break;
    }
    default: break;
  }
  return pixmap;
}

// The JSON member readers of the import: a member of the wrong type or beyond its range
// raises an error naming it and the element.
[[noreturn]] void badMember(int element, const char* name, const char* what) {
  // Elements are counted from 0 in the import and from 1 in the message: element 2 is reported as
  // "Treatments item 3".
  throw EConvertError(Format(u"Treatments item %d: \"%s\" %s", {element + 1, QString::fromLatin1(name),
                                                                  QString::fromLatin1(what)}));
}

// A member that is missing or null counts as not given and yields an empty text; the readers below
// do the same with 0 or an empty set. Only a value of the wrong kind is an error.
QString stringMember(const TJsonValue& object, const char* name, int element) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) badMember(element, name, "is not a text");
  return QString::fromStdString(it->get<std::string>());
}

int32_t integerMember(const TJsonValue& object, const char* name, int element) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_integer()) {
    // Unsigned values are read as uint64_t and tested first, because one above the int64_t range
    // would turn negative if read as signed. 3000000000 is refused here instead of wrapping to a
    // negative number.
    if (it->is_number_unsigned()) {
      const auto value = it->get<uint64_t>();
      if (value > uint64_t(std::numeric_limits<int32_t>::max())) badMember(element, name, "is beyond 32 bits");
      return int32_t(value);
    }
    const auto value = it->get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      badMember(element, name, "is beyond 32 bits");
    return int32_t(value);
  }
  // A number written with a fraction part is taken when it is whole: 12.0 gives 12, 12.5 is
  // refused. The range test comes before the conversion, since converting a double that does not
  // fit in an int32_t is undefined.
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
      badMember(element, name, "is beyond 32 bits");
    if (value != std::trunc(value)) badMember(element, name, "is not a whole number");
    return int32_t(value);
  }
  // Reached for texts, booleans, lists and objects. badMember does not return, so no value is
  // needed after it.
  badMember(element, name, "is not a whole number");
}

// Takes whole and fractional numbers alike, so 20 and 20.0 give the same fee; the fees have no
// range limit beyond being finite.
double numberMember(const TJsonValue& object, const char* name, int element) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (!it->is_number()) badMember(element, name, "is not a number");
  const double value = it->get<double>();
  if (!std::isfinite(value)) badMember(element, name, "is not a finite number");
  return value;
}

TSurfaces surfacesMember(const TJsonValue& object, const char* name, int element) {
  // The names an entry must match exactly, case included. A text that is not in this table is
  // passed over without an error, and a name given twice has no further effect because the result
  // is a set.
  static const std::pair<const char*, TSurface> Names[] = {
      {"sfBuccal", sfBuccal}, {"sfLingual", sfLingual}, {"sfIncisal", sfIncisal}, {"sfPalatal", sfPalatal},
      {"sfMedial", sfMedial}, {"sfDistal", sfDistal},   {"sfOcclusal", sfOcclusal}};
  TSurfaces surfaces;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return surfaces;
  if (!it->is_array()) badMember(element, name, "is not a list");
  for (const TJsonValue& entry : *it) {
    if (!entry.is_string()) badMember(element, name, "holds a value that is not a text");
    const std::string text = entry.get<std::string>();
    for (const auto& [surfaceName, surface] : Names)
      if (text == surfaceName) surfaces.Include(surface);
  }
  return surfaces;
}

}  // namespace

// Hands back the maker that was set before, so a caller can put it back afterwards. Setting an
// empty maker makes the support command show its "not available" message.
TSendToSupportFormMaker SetSendToSupportFormMaker(TSendToSupportFormMaker maker) {
  return std::exchange(sendToSupportFormMaker(), std::move(maker));
}

// ---------------------------------------------------------------------------------
// The grid widget: a view of the page's TStringGrid. Row 0 of the grid is the view's
// header; view row r is grid row r + 1.

class TTreatmentForm::TGridModel : public QAbstractTableModel {
public:
  // The model is a child of the form and listens to the grid, so code that writes the grid needs
  // no knowledge of the view. An invalidated cell is treated as a changed one: either way the view
  // reads the text again.
  TGridModel(TTreatmentForm& form, TStringGrid& grid) : QAbstractTableModel(&form), m_form(form), m_grid(grid) {
    // The row count last announced to the view, without the header row. Qt needs rowCount to
    // change only between the begin and end calls, so the model keeps its own number instead of
    // asking the grid, whose count has changed by the time rowCountChanged runs.
    m_rows = std::max(0, grid.RowCount() - 1);
    connect(&grid, &TStringGrid::CellChanged, this, &TGridModel::cellChanged);
    connect(&grid, &TStringGrid::CellInvalidated, this, &TGridModel::cellChanged);
    connect(&grid, &TStringGrid::RowCountChanged, this, &TGridModel::rowCountChanged);
  }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_grid.ColCount(); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole || role == Qt::EditRole) return m_grid.Cell(index.column(), index.row() + 1);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return m_grid.Cell(section, 0);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Asked afresh on every call, so a description or price stops being editable as soon as its
    // row has a code.
    if (m_form.CellEditable(index.column(), index.row() + 1)) flags |= Qt::ItemIsEditable;
    return flags;
  }
  // The editor hands its text over as it changes.
  bool setData(const QModelIndex&, const QVariant&, int) override { return true; }

private:
  void cellChanged(int col, int row) {
    // Grid row 0 is the view's header and has no model index, so its changes go out as header
    // changes.
    if (row == 0) {
      emit headerDataChanged(Qt::Horizontal, col, col);
      return;
    }
    // A change in a row not yet announced to the view is dropped, as the view has no index for it;
    // the view reads the text once the row has been inserted.
    if (row - 1 < m_rows) emit dataChanged(index(row - 1, col), index(row - 1, col));
  }
  void rowCountChanged(int count) {
    const int rows = std::max(0, count - 1);
    if (rows > m_rows) {
      // The new rows go at the end. When the grid grows from 2 rows to 5, m_rows is 1 and rows is
      // 4, so view rows 1 to 3 are inserted.
      beginInsertRows({}, m_rows, rows - 1);
      m_rows = rows;
      endInsertRows();
    } else if (rows < m_rows) {
      beginRemoveRows({}, rows, m_rows - 1);
      m_rows = rows;
      endRemoveRows();
    }
  }

  TTreatmentForm& m_form;
  TStringGrid& m_grid;
  int m_rows = 0;
};

class TTreatmentForm::TGridDelegate : public QStyledItemDelegate {
public:
  TGridDelegate(TTreatmentForm& form, TStringGrid& grid) : QStyledItemDelegate(&form), m_form(form), m_grid(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // Column and row are copied as numbers for the handler below, because a QModelIndex must not
    // be kept while rows may come and go.
    const int col = index.column();
    const int row = index.row() + 1;
    m_grid.SetEditorMode(true);
    // Runs inside the editor's key handling: an error (a pricing that fails) is shown
    // once the key has been handled, as the box's focus closes the editor.
    connect(editor, &QLineEdit::textEdited, editor, [this, col, row](const QString& text) {
      // Each key's text goes straight into the grid and the item. This is why setData and
      // setModelData have nothing left to store.
      GuardEditorHandler([&] { m_form.TreatmentGridSetEditText(col, row, text); });
    });
    return editor;
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    m_grid.SetEditorMode(false);
    QStyledItemDelegate::destroyEditor(editor, index);
    // The cells the editor covered show the grid's texts again.
    const int row = index.row() + 1;
    // The whole row is refreshed, not just the edited cell, because an edit to one cell can change
    // the texts of others, such as a code that brings its description and price.
    for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.InvalidateCell(col, row);
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // setText raises textChanged but not textEdited, so loading a cell into the editor does not
    // come back through TreatmentGridSetEditText as if the user had typed it.
    static_cast<QLineEdit*>(editor)->setText(m_grid.Cell(index.column(), index.row() + 1));
  }
  // Empty because the text was stored as it was typed. Closing the editor, by Escape too,
  // therefore leaves the typed text in the grid.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const TTreatment* item = m_form.RowItem(index.row() + 1);
    // The blank last row has no item, so it shows no boxes at all, not even empty ones.
    if (!item) return;
    const int image = markImage(index.column(), *item);
    // The offset centres the 11-pixel image in a cell of the least size: 3 + 11 + 3 is the
    // 17-pixel column and 2 + 11 + 2 the 15-pixel row.
    if (image >= 0) painter->drawPixmap(option.rect.topLeft() + QPoint(3, 2), StatusImage(image));
  }

private:
  TTreatmentForm& m_form;
  TStringGrid& m_grid;
};

class TTreatmentForm::TGridView : public QTableView {
public:
  TGridView(TTreatmentForm& form, TStringGrid& grid) : QTableView(&form), m_form(form), m_grid(grid) {}

  // The view's current cell follows the grid's.
  void SyncCurrent() {
    // Grid row 0 is the header, which has no counterpart among the view's rows.
    if (!model() || m_grid.Row() < 1) return;
    const QModelIndex wanted = model()->index(m_grid.Row() - 1, m_grid.Col());
    if (wanted.isValid() && wanted != currentIndex()) {
      // The move comes from the grid, so currentChanged must not pass it back to
      // TreatmentGridSelectCell as if the user had made it.
      m_syncing = true;
      setCurrentIndex(wanted);
      m_syncing = false;
    }
  }
  void ShowPopupAt(const QPoint& globalPos) {
    if (!m_form.PopupEnabled()) return;
    // The items are shown, hidden and ticked for the current row before exec, which blocks until
    // the menu closes.
    GuardEventHandler([this] { m_form.TreatmentPopupPopup(); });
    m_form.TreatmentPopup()->exec(globalPos);
  }

protected:
  bool viewportEvent(QEvent* event) override {
    // The description takes the room the grid has (less a scroll bar that came).
    if (event->type() == QEvent::Resize) m_form.FitColumns();
    return QTableView::viewportEvent(event);
  }
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid()) return;
    // Leaving a row may price its item: an error is shown once the event has returned.
    bool selected = true;
    // If pricing fails, the guard keeps the error and selected stays true. The view then stays on
    // the new cell, in step with the grid, because TreatmentGridSelectCell moves the grid before
    // it prices.
    GuardEditorHandler([&] { selected = m_form.TreatmentGridSelectCell(current.column(), current.row() + 1); });
    if (!selected && previous.isValid()) {
      m_syncing = true;
      // The form refused the cell (an E or C column), so the view goes back to where it was; the
      // flag stops that move from being handled as a new selection.
      setCurrentIndex(previous);
      m_syncing = false;
    }
  }
  // Tab, Shift+Tab and the arrows pass over the E and C columns.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    // The base class works out a move from the current cell, so to step over a column the current
    // cell is put on it for a moment and the move is asked for again. Tab from B lands on E, then
    // on C, then on Feescale, which is returned.
    QModelIndex before = currentIndex();
    QModelIndex next = QTableView::moveCursor(action, modifiers);
    for (int guard = 0; next.isValid() && guard < 4 &&
                        (next.column() == Col::ColEstimate || next.column() == Col::ColComplete);
         ++guard) {
      m_syncing = true;
      setCurrentIndex(next);
      m_syncing = false;
      const QModelIndex further = QTableView::moveCursor(action, modifiers);
      // No further cell lies that way, so the cursor stays where it started instead of resting on
      // an E or C cell.
      if (further == next) {
        next = before;
        break;
      }
      next = further;
    }
    // moveCursor may only report the target. The current cell is put back here, and the view makes
    // the real move itself, with m_syncing off, so that the form hears of it.
    if (currentIndex() != before) {
      m_syncing = true;
      setCurrentIndex(before);
      m_syncing = false;
    }
    return next;
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
      ShowPopupAt(popupPoint());
      return;
    }
    // Down reaches the grid from its editor too.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier)
      GuardEditorHandler([this] { m_form.TreatmentGridKeyDown(Qt::Key_Down); });
    // Runs after the form's handler, so when Down on the last row has just added a row, this same
    // key press moves into it.
    QTableView::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
      const int col = index.column();
      GuardEditorHandler([&] { m_form.TreatmentGridMouseDown(event->button(), col, index.row() + 1); });
      // A click on E or C only switches the state. Leaving before the base class runs keeps the
      // current cell and an open edit where they are.
      if (col == Col::ColEstimate || col == Col::ColComplete) return;
      if (event->button() == Qt::RightButton) {
        // The form has already made the clicked cell the grid's current one. The view follows it
        // here, so the menu acts on the row under the pointer.
        SyncCurrent();
        return;
      }
    }
    QTableView::mousePressEvent(event);
  }
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    QTableView::closeEditor(editor, hint);
    // Qt's delegate gives this hint when Enter closes the editor. An item held back after a failed
    // pricing is then tried again, although the cursor has not left its row.
    if (hint == QAbstractItemDelegate::SubmitModelCache) GuardEditorHandler([this] { m_form.TreatmentGridEnter(); });
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // A menu opened by the mouse appears at the pointer, one opened by the keyboard under the
    // current cell.
    ShowPopupAt(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : popupPoint());
  }

private:
  QPoint popupPoint() const {
    // Without a current cell the rectangle is invalid, and the menu opens at the grid's top left
    // corner.
    const QRect rect = visualRect(currentIndex());
    return viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
  }

  TTreatmentForm& m_form;
  TStringGrid& m_grid;
  // True while the view moves its own current cell. currentChanged then returns early, so these
  // moves neither select in the form nor price an item.
  bool m_syncing = false;
};

// ---------------------------------------------------------------------------------

const QString TTreatmentForm::Caption = QStringLiteral("Treatment");
const QString TTreatmentForm::DeleteItemQuestion =
    QStringLiteral("Are you sure you want to delete the selected treatment item?");
const QString TTreatmentForm::SentToSupportText = QStringLiteral("E-mail sent to Arvale Support.");

const QPixmap& TTreatmentForm::StatusImage(int index) {
  // Drawn once, on the first call, because a QPixmap needs the running GUI application and so
  // cannot be made during static initialisation.
  static const std::array<QPixmap, 4> images{drawStatusImage(0), drawStatusImage(1), drawStatusImage(2),
                                             drawStatusImage(3)};
  // An index outside 0 to 3 is moved to the nearest one, so a wrong index shows a wrong image and
  // never reads past the array.
  return images[size_t(std::clamp(index, 0, 3))];
}

TTreatmentForm::TTreatmentForm(QWidget* owner, QWidget* parentControl)
    : TTreatmentTabForm(owner, parentControl),
      RunDialog([](QDialog& dialog) { return dialog.exec(); }),
      m_grid(TTreatmentGridObserver::ColumnCount, 2) {
  setObjectName(QStringLiteral("TreatmentForm"));
  m_gridObserver = std::make_shared<TTreatmentGridObserver>(m_grid);
  // The titles are in the grid before the model and the view are made, so the first column fit
  // already measures them.
  for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.SetCell(col, 0, QString::fromLatin1(Headers[col]));

  m_model = new TGridModel(*this, m_grid);
  m_view = new TGridView(*this, m_grid);
  m_view->setObjectName(QStringLiteral("TreatmentGrid"));
  m_view->setModel(m_model);
  // A view does not own its delegate; this one is a child of the form and goes with the form's
  // children.
  m_view->setItemDelegate(new TGridDelegate(*this, m_grid));
  m_view->setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), RowHeight - 2));
  m_view->verticalHeader()->hide();
  // The minimum is lowered before the default size is set, since a header does not go below its
  // minimum and the style's may be more than 15 pixels.
  m_view->verticalHeader()->setMinimumSectionSize(RowHeight);
  m_view->verticalHeader()->setDefaultSectionSize(RowHeight);
  m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Leaves room for the 17-pixel mark columns, which a style's own minimum section width could
  // otherwise widen.
  m_view->horizontalHeader()->setMinimumSectionSize(10);
  m_view->horizontalHeader()->setHighlightSections(false);
  m_view->horizontalHeader()->setFont(m_view->font());
  m_view->horizontalHeader()->setFixedHeight(RowHeight + 2);
  m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_view->setSelectionMode(QAbstractItemView::SingleSelection);
  m_view->setSelectionBehavior(QAbstractItemView::SelectItems);
  m_view->setTabKeyNavigation(true);
  m_view->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                          QAbstractItemView::EditKeyPressed);
  m_view->setWordWrap(false);
  // Cells narrower than their text clip it, as the grid always did.
  m_view->setTextElideMode(Qt::ElideNone);
  m_view->horizontalHeader()->setTextElideMode(Qt::ElideNone);
  m_view->setContextMenuPolicy(Qt::DefaultContextMenu);

  auto bold = [this](const QString& text) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
  };
  auto total = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
  };
  m_estTotal = total("EstTotalLabel");
  m_estPatientTotal = total("EstPatientTotalLabel");
  m_completeTotal = total("CompleteTotalLabel");
  m_completePatientTotal = total("CompletePatientTotalLabel");
  // The totals sit under the price and patient columns, their titles under the
  // description (FitColumns keeps them there).
  auto* totals = new QGridLayout;
  m_totals = totals;
  // With no spacing the layout's columns add up exactly to the grid's, which FitColumns relies on
  // to line the totals up.
  totals->setHorizontalSpacing(0);
  // The empty column 4 takes the spare width, so columns 0 to 3 keep the widths FitColumns gives
  // them.
  totals->setColumnStretch(4, 1);
  totals->addWidget(bold(QStringLiteral("Estimate")), 0, 1);
  totals->addWidget(m_estTotal, 0, 2);
  totals->addWidget(m_estPatientTotal, 0, 3);
  totals->addWidget(bold(QStringLiteral("Complete")), 1, 1);
  totals->addWidget(m_completeTotal, 1, 2);
  totals->addWidget(m_completePatientTotal, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(m_view, 1);
  layout->addLayout(totals);

  buildPopup();
  // A text that grows wider than its column widens it; the description's does not.
  connect(&m_grid, &TStringGrid::CellChanged, this, [this](int col, int row) {
    // m_fitting is set during a refill too, so writing hundreds of cells does not start a fit for
    // each; RefillGrid fits once at the end. The header row is left out here and measured in the
    // full fit.
    if (col == Col::ColDescription || row < 1 || m_fitting) return;
    if (cellTextWidth(m_grid.Cell(col, row)) > m_view->columnWidth(col)) FitColumns();
  });
  // Run once the view, the model and the totals layout exist, as it uses all of them.
  FitColumns();
}

TTreatmentForm::~TTreatmentForm() {
  BeginDestroy();
  // Off the course before the grid it fills goes.
  DetachCourse();
  // The widget and its model read the grid, which goes before the form's children.
  delete m_view;
  // FitColumns tests this pointer and does nothing once the view is gone.
  m_view = nullptr;
  delete m_model;
  m_model = nullptr;
}

void TTreatmentForm::AfterConstruction() {
  TTreatmentTabForm::AfterConstruction();
  addFeeTypeItems();
  addStaffItems();
  // Fitted again because the names just added to the menu count towards the width of the By
  // column.
  FitColumns();
}

// Reads its widths through the two given functions and touches no widget, so the result depends
// only on the arguments. Columns other than the description grow to their widest text; the
// description takes what is left.
std::vector<int> TTreatmentForm::FittedColumnWidths(const TStringGrid& grid, const QStringList& staffNames,
                                                    const std::function<int(const QString&)>& textWidth,
                                                    const std::function<int(const QString&)>& headerWidth,
                                                    int available) {
  std::vector<int> widths(ColumnWidths.begin(), ColumnWidths.end());
  auto fit = [&](int col, const QString& text) { widths[size_t(col)] = std::max(widths[size_t(col)], textWidth(text)); };
  for (int col = 0; col < int(widths.size()); ++col) {
    widths[size_t(col)] = std::max(widths[size_t(col)], headerWidth(grid.Cell(col, 0)));
    // Description texts are not measured: one long text would push the price columns out of view.
    // Only its title and the spare room count.
    if (col == Col::ColDescription) continue;
    for (int row = 1; row < grid.RowCount(); ++row) fit(col, grid.Cell(col, row));
  }
  // A completed item's date and any dentist the menu offers, before they are in a row.
  fit(Col::ColDate, FormatDateTime(ShortDateFormat, EncodeDate(2000, 12, 28)));
  for (const QString& name : staffNames) fit(Col::ColStaff, name);
  int others = 0;
  for (int col = 0; col < int(widths.size()); ++col)
    if (col != Col::ColDescription) others += widths[size_t(col)];
  int& description = widths[size_t(Col::ColDescription)];
  // With the least widths the other columns take 425 pixels. A viewport of 700 leaves 275 for the
  // description; one of 500 would leave 75, so it keeps its 173 and the grid is wider than its
  // viewport.
  description = std::max(description, available - others);
  return widths;
}

int TTreatmentForm::cellTextWidth(const QString& text) const {
  // An empty cell needs no margin either, so it cannot widen its column.
  if (text.isEmpty()) return 0;
  // The margins the item delegate leaves beside a text, and a grid line.
  const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 1;
  return QFontMetrics(m_view->font()).horizontalAdvance(text) + margin;
}

int TTreatmentForm::headerTextWidth(const QString& text) const {
  if (text.isEmpty()) return 0;
  const QHeaderView* header = m_view->horizontalHeader();
  // Headers are drawn with the header's own margin and font, so their titles are measured apart
  // from the cells.
  const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 1;
  return QFontMetrics(header->font()).horizontalAdvance(text) + margin;
}

void TTreatmentForm::FitColumns() {
  // Setting widths can resize the viewport, and the viewport's resize calls this method; the flag
  // ends that circle. RefillGrid sets the same flag to put the fit off until its rows are written.
  if (!m_view || m_fitting) return;
  const QScopedValueRollback<bool> fitting(m_fitting, true);
  QStringList staffNames;
  // The dentists and hygienists the menu offers, so that choosing one later does not make the By
  // column jump.
  for (const QAction* action : m_staffItems) staffNames << action->text();
  const std::vector<int> widths = FittedColumnWidths(
      m_grid, staffNames, [this](const QString& text) { return cellTextWidth(text); },
      [this](const QString& text) { return headerTextWidth(text); }, m_view->viewport()->width());
  for (int col = 0; col < int(widths.size()); ++col)
    if (m_view->columnWidth(col) != widths[size_t(col)]) m_view->setColumnWidth(col, widths[size_t(col)]);
  int before = 0;
  for (int col = 0; col < Col::ColDescription; ++col) before += widths[size_t(col)];
  // Column 0 is an empty spacer as wide as the grid's frame and every column left of the
  // description: 321 pixels plus the frame at the least widths. The titles in column 1 then stand
  // under the description, and the totals under the prices.
  m_totals->setColumnMinimumWidth(0, m_view->frameWidth() + before);
  m_totals->setColumnMinimumWidth(1, widths[size_t(Col::ColDescription)]);
  m_estTotal->setFixedWidth(widths[size_t(Col::ColFee)]);
  m_completeTotal->setFixedWidth(widths[size_t(Col::ColFee)]);
  m_estPatientTotal->setFixedWidth(widths[size_t(Col::ColPatientFee)]);
  m_completePatientTotal->setFixedWidth(widths[size_t(Col::ColPatientFee)]);
}

void TTreatmentForm::buildPopup() {
  m_popup = new QMenu(this);
  m_popup->setObjectName(QStringLiteral("TreatmentPopup"));
  auto add = [this](QMenu* menu, const QString& caption, const std::function<void()>& command) {
    QAction* action = menu->addAction(caption);
    // Commands run through guarded, so an exception in one is dealt with there and does not pass
    // into Qt's signal code, which is not made for it.
    connect(action, &QAction::triggered, this, [this, command] { guarded(command); });
    return action;
  };
  m_deleteItem = add(m_popup, QStringLiteral("&Delete treatment item"), [this] { DeleteTreatmentItemClick(); });
  // Starts disabled; NoCourseChanged enables it when there is a course to delete from.
  m_deleteItem->setEnabled(false);
  m_popup->addSeparator();
  m_fillingMaterialMenu = m_popup->addMenu(QStringLiteral("Special &filling/inlay"));
  m_fillingMaterialItem = m_fillingMaterialMenu->menuAction();
  m_materialGroup = new QActionGroup(this);
  // ExclusiveOptional ticks at most one material but allows none, which the menu needs for a row
  // without an item or with a material that is not listed.
  m_materialGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const struct {
    const char* caption;
    int tag;
    bool separatorBefore;
  } materials[] = {{"Auto&matic", 0, false}, {"&Amalgam", 1, true}, {"&Resin", 2, false},
                   {"&Glass", 3, false},     {"Gold &inlay", 4, true}};
  for (const auto& m : materials) {
    if (m.separatorBefore) m_fillingMaterialMenu->addSeparator();
    QAction* action = add(m_fillingMaterialMenu, QString::fromLatin1(m.caption), [this, tag = m.tag] { MaterialClick(tag); });
    action->setCheckable(true);
    // The tag is kept as the action's data for MaterialItem to find the action by; the same number
    // becomes the item's TSpecialFillingInlay in MaterialClick.
    action->setData(m.tag);
    action->setActionGroup(m_materialGroup);
    action->setChecked(m.tag == 0);
  }
  // The ticks are set each time the submenu opens, so they follow the current row.
  connect(m_fillingMaterialMenu, &QMenu::aboutToShow, this, [this] { guarded([this] { FillingMaterialMenuItemClick(); }); });
  m_popup->addSeparator();
  m_freeReplacementItem = m_popup->addAction(QStringLiteral("&Free replacement"));
  m_freeReplacementItem->setCheckable(true);
  m_freeReplacementItem->setEnabled(false);
  // The ticks show the item's state; the commands set it.
  connect(m_freeReplacementItem, &QAction::triggered, this, [this](bool checked) {
    // Qt has flipped the tick before it raises triggered. It is put back, so a change that fails
    // leaves no false tick; the next opening of the menu reads the state from the item.
    m_freeReplacementItem->setChecked(!checked);
    guarded([this] { FreeReplacementItemClick(); });
  });
  m_showBaselineItem = m_popup->addAction(QStringLiteral("&Show baseline-only items"));
  m_showBaselineItem->setCheckable(true);
  connect(m_showBaselineItem, &QAction::triggered, this, [this](bool checked) {
    // ShowBaselineItemClick takes the tick as the state before the click. Unticked, Qt ticks it,
    // this line unticks it, and the command then turns it on; without this line the command would
    // switch it straight back off.
    m_showBaselineItem->setChecked(!checked);
    guarded([this] { ShowBaselineItemClick(); });
  });
  m_breakdownItem = add(m_popup, QStringLiteral("&NHS pricing  breakdown..."), [this] { NHSpricingbreakdown1Click(); });
  m_popup->addSeparator();
  m_sendToSupportItem = add(m_popup, QStringLiteral("S&end to Arvale support..."), [this] { SendToSupportItemClick(); });
  m_importItem = add(m_popup, QStringLiteral("&Import treatment JSON"), [this] { ImportTreatmentItemClick(); });
  // This and the other testing commands stay hidden until TreatmentPopupPopup finds the mediator
  // in testing mode.
  m_importItem->setVisible(false);
  m_copyItem = add(m_popup, QStringLiteral("Copy treatments as FitNesse markup"), [this] { CopyTreatmentsItemClick(); });
  m_copyItem->setVisible(false);
  m_testPricingItem = add(m_popup, QStringLiteral("Test .Net pricing"), [this] { TestPricingItemClick(); });
  m_testPricingItem->setVisible(false);
  m_popup->addSeparator();
  m_exemptionItem = add(m_popup, QStringLiteral("&NHS claim options..."), [this] { Exemptiondetails1Click(); });
}

void TTreatmentForm::addFeeTypeItems() {
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  // Without fee scales there is nothing to choose from, so neither the separator nor "Baseline" is
  // added.
  if (!prefs || prefs->GetFeeScaleNames().Count() == 0) return;
  m_popup->addSeparator();
  auto addItem = [this](const QString& caption, int tag) {
    QAction* action = m_popup->addAction(caption);
    action->setData(tag);
    connect(action, &QAction::triggered, this, [this, tag] { guarded([this, tag] { FeeTypeItemClick(tag); }); });
    m_feeTypeItems.push_back(action);
  };
  addItem(QStringLiteral("Baseline"), 0);
  const TStrings& names = prefs->GetFeeScaleNames();
  // Tag 0 is Baseline, so the scale names count from 1: the third name, at index 2, gets tag 3.
  // FeeTypeItemClick sets the tag as the item's fee type unchanged.
  for (int i = 0; i < names.Count(); ++i) addItem(names.Get(i), i + 1);
}

void TTreatmentForm::addStaffItems() {
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  if (!staff) return;
  TStaffList list;
  staff->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}, list, true);
  if (list.empty()) return;
  m_popup->addSeparator();
  for (const TStaffListEntry& entry : list) {
    QAction* action = m_popup->addAction(ShownName(entry.Name));
    // The number is copied for the command, since the list is local and gone by the time the item
    // is chosen.
    const int id = entry.ID;
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { guarded([this, id] { StaffItemClick(id); }); });
    m_staffItems.push_back(action);
  }
}

QTableView* TTreatmentForm::TreatmentGrid() const { return m_view; }

QAction* TTreatmentForm::MaterialItem(int tag) const {
  // Null when no material has the tag, which callers must allow for.
  for (QAction* action : m_materialGroup->actions())
    if (action->data().toInt() == tag) return action;
  return nullptr;
}

void TTreatmentForm::guarded(const std::function<void()>& command) { GuardEventHandler(command); }

// ---------------------------------------------------------------------------------
// Following the course

void TTreatmentForm::CourseChanged() {
  TTreatmentTabForm::CourseChanged();
  if (Destroying()) return;
  if (!Course()) {
    // The rows keep their texts but no longer hold the items, which belong to a course
    // the page no longer follows (and whose container may go).
    for (int row = 1; row < m_grid.RowCount(); ++row) m_grid.SetObject(row, nullptr);
    // The marks are painted from the items, not from cell texts, so the view is redrawn to take
    // them away.
    m_view->viewport()->update();
    return;
  }
  // This adds the grid's own observer, on top of what the base class follows; DetachCourse takes
  // it off again, and the two must stay paired.
  Course()->AddObserver(m_gridObserver);
  RefillGrid();
  // Until a course has been attached here, ShowPopupAt opens no menu.
  m_popupEnabled = true;
  UpdateTotals();
}

void TTreatmentForm::DetachCourse() {
  // The course's items are priced by its engine when it is attached again.
  m_heldItem = nullptr;
  TTreatmentTabForm::DetachCourse();
  if (Course() && m_gridObserver) Course()->RemoveObserver(m_gridObserver);
}

void TTreatmentForm::NoCourseChanged() {
  m_gridEditing = !NoCourse() && CellEditable(m_grid.Col(), m_grid.Row());
  m_deleteItem->setEnabled(!NoCourse());
}

void TTreatmentForm::TreatmentItemChanged(TTreatmentObserver&, TTreatment& item, uint8_t kind,
                                          TTreatmentChanges changes) {
  // The held pointer does not keep the item alive, so it is dropped as soon as the item is
  // reported deleted; priceHeldItem would otherwise use a freed item.
  if (kind == KindDeleted && &item == m_heldItem) m_heldItem = nullptr;
  if (kind == KindDeleted || (changes.Bits() & TotalsChanges) != 0) UpdateTotals();
  if (kind != KindDeleted) UpdateAcceptanceDate(item);
}

void TTreatmentForm::CourseEvent(TTreatmentObserver&, ITreatmentCourse&, uint8_t, TCourseChanges what) {
  if (what.Contains(ccCharges)) UpdateTotals();
}

// ---------------------------------------------------------------------------------
// Rows and items

void TTreatmentForm::RefillGrid() {
  // A row that could not be priced is shown all the same: the grid is made whole and
  // the first failure is raised after.
  std::exception_ptr failure;
  {
    // The columns are fitted once the rows are written.
    const QScopedValueRollback<bool> filling(m_fitting, true);
    // fillRows returns the first failure instead of throwing it, so the steps below still run on a
    // complete grid.
    failure = fillRows();
  }
  // Stands outside the block above, because FitColumns returns at once while m_fitting is set.
  FitColumns();
  const int last = m_grid.RowCount() - 1;
  if (Course()) {
    // The code cell of the blank last row becomes current, ready for the next treatment to be
    // typed.
    TreatmentGridSelectCell(Col::ColCode, last);
    m_view->SyncCurrent();
    // A page that is not showing must not take the focus from the one that is.
    if (m_view->isVisible()) m_view->setFocus(Qt::OtherFocusReason);
  }
  // Raised last, when the rows, the widths and the current cell are in place, so the error costs
  // the user nothing that could be shown.
  if (failure) std::rethrow_exception(failure);
}

std::exception_ptr TTreatmentForm::fillRows() {
  // Clears the old rows first, so no row keeps a pointer to an item of an earlier filling.
  for (int row = 1; row < m_grid.RowCount(); ++row) {
    for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.SetCell(col, row, QString());
    m_grid.SetObject(row, nullptr);
  }
  const auto& course = Course();
  if (!course) {
    // With no course the grid is the header row and one blank row.
    m_grid.SetRowCount(2);
    return nullptr;
  }
  const bool showAll = m_gridObserver->GetShowAllItems();
  int shown = 0;
  for (int i = 0; i < course->TreatmentCount(); ++i)
    if (showAll || !course->GetTreatment(i)->HasNoFeeType()) ++shown;
  // The rows shown plus the header and the blank entry row. With 5 items of which 2 are hidden,
  // that is 5 rows: 0 the header, 1 to 3 the items, 4 blank.
  m_grid.SetRowCount(shown + 2);
  std::exception_ptr failure;
  int row = 1;
  // The second test keeps the last row free, even if the course should hold more items by now than
  // were counted.
  for (int i = 0; i < course->TreatmentCount() && row < m_grid.RowCount() - 1; ++i) {
    try {
      // A hidden item returns false and takes no row, so the next item is tried in the same one.
      if (FillRow(row, *course->GetTreatment(i))) ++row;
    } catch (...) {
      // The row holds its item, shown as far as it could be.
      if (!failure) failure = std::current_exception();
      ++row;
    }
  }
  const int last = m_grid.RowCount() - 1;
  // Cleared separately because the loop at the top went over the old rows, before SetRowCount made
  // this one.
  for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.SetCell(col, last, QString());
  m_grid.SetObject(last, nullptr);
  return failure;
}

bool TTreatmentForm::FillRow(int row, TTreatment& item) {
  if (!m_gridObserver->GetShowAllItems() && item.HasNoFeeType()) return false;
  // The row gets its item before the observer runs, so it holds the item even when the observer
  // throws; fillRows depends on that.
  m_grid.SetObject(row, &item);
  // Calls the observer directly with the twelve lowest change bits set, as if everything in the
  // item had changed, so that it writes the whole row.
  if (Course()) m_gridObserver->TreatmentChanged(*Course(), item, 1, TTreatmentChanges::FromBits(0x0FFF));
  return true;
}

TTreatment* TTreatmentForm::RowItem(int row) const {
  if (row < 1) return nullptr;
  // Null for a row without an object, so callers use the result to tell an item row from a blank
  // one.
  return dynamic_cast<TTreatment*>(m_grid.Object(row));
}

// Unlike RowItem, this makes an item when the row has none, so it belongs in commands that change
// the course. Code that only looks, such as painting or opening the menu, must use RowItem or it
// would add treatments.
TTreatment* TTreatmentForm::ItemOfRow(int row) {
  if (TTreatment* item = RowItem(row)) return item;
  const auto& course = Course();
  if (!course || row < 1 || row >= m_grid.RowCount()) return nullptr;
  const std::shared_ptr<TTreatment> item = course->NewTreatment();
  // The row and the caller hold plain pointers, which stay valid only as long as the course keeps
  // the item.
  m_grid.SetObject(row, item.get());
  FillRow(row, *item);
  return item.get();
}

void TTreatmentForm::ToggleItemState(TTreatment& item, TTreatmentState state) {
  TTreatmentStatus status = item.GetStatus();
  if (status.Contains(state))
    status.Exclude(state);
  else
    status.Include(state);
  item.SetStatus(status);
  // Only the complete state has a date attached; switching the estimate ends here.
  if (state != TS::tsComplete) return;
  if (status.Contains(TS::tsComplete)) {
    // An item that already has a date keeps it, and one without gets today's. Switching complete
    // off clears the date, so a later completion gets the date of that day.
    if (item.GetDate() == 0) item.SetDate(Date());
  } else {
    item.SetDate(0);
  }
}

void TTreatmentForm::UpdateTotals() {
  const auto& course = Course();
  if (!course) return;
  // The second argument picks the line, 0 for the estimate and 1 for the completed work; the first
  // picks the column, 0 for the price and 1 for the patient's part. Without a course the labels
  // keep their last texts.
  m_estTotal->setText(money(course->GetTotal(0, 0)));
  m_estPatientTotal->setText(money(course->GetTotal(1, 0)));
  m_completeTotal->setText(money(course->GetTotal(0, 1)));
  m_completePatientTotal->setText(money(course->GetTotal(1, 1)));
}

void TTreatmentForm::UpdateAcceptanceDate(TTreatment& item) {
  // The date goes to the patient only for an item that passes this test, and only when the page
  // has a patient bundle.
  if (!item.IsCompleted0101Or0111() || !DentalBundle()) return;
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(DentalBundle()->GetOrCreatePatient());
  if (patient) patient->SetAcceptanceDate(item.GetDate());
}

// ---------------------------------------------------------------------------------
// The grid's events

bool TTreatmentForm::CellEditable(int col, int row) const {
  // Row 0 and rows past the end are refused, so callers may pass the grid's current cell without
  // testing it.
  if (!Course() || NoCourse() || row < 1 || row >= m_grid.RowCount()) return false;
  switch (col) {
    case Col::ColCode:
    case Col::ColTooth:
    case Col::ColSurfaces: return true;
    case Col::ColDescription:
    case Col::ColFee:
    // Description and prices can be typed only in a row without a code. In a row with a code they
    // come from the item's pricing, and typed values would compete with it.
    case Col::ColPatientFee: return m_grid.Cell(Col::ColCode, row).isEmpty();
    default: return false;
  }
}

bool TTreatmentForm::TreatmentGridSelectCell(int col, int row) {
  if (col == Col::ColEstimate || col == Col::ColComplete) return false;
  m_grid.SetCurrentCell(col, row);
  m_gridEditing = CellEditable(col, row);
  // Tested after the move, so the cursor has left even when the pricing throws. Moving between
  // cells of the same row keeps the item held.
  if (m_heldItem && RowItem(row) != m_heldItem) priceHeldItem();
  return true;
}

void TTreatmentForm::TreatmentGridSetEditText(int col, int row, const QString& text) {
  if (!CellEditable(col, row)) return;
  m_grid.SetCell(col, row, text);
  // Typing in the blank row makes the new item here, at the first key.
  TTreatment* item = ItemOfRow(row);
  if (!item) return;
  // Example: typing 1 fails in the calculator, so the error goes out and the item is held. When
  // the next key makes it 12, the hold is in place while the text is set, so the same failure is
  // not raised again; the pricing waits for Enter or for leaving the row.
  std::optional<TCalculatorHold> hold;
  if (item == m_heldItem) hold.emplace();
  try {
    m_gridObserver->SetCellText(*item, col, text, row);
  } catch (const EFeeCodeError&) {
    // An invalid code: the cell keeps what was typed.
  } catch (const EAbort&) {
    // An abort is no calculator failure, so it goes on to the caller without holding the item.
    throw;
  } catch (const std::exception&) {
    // The calculator failing (not answering, stopped) would fail again at each key.
    m_heldItem = item;
    // The first failure still reaches the user; only the keys after it are quiet.
    throw;
  }
}

void TTreatmentForm::TreatmentGridEnter() {
  // The test on the current row keeps Enter from pricing an item held in some other row.
  if (m_heldItem && RowItem(currentRow()) == m_heldItem) priceHeldItem();
}

void TTreatmentForm::priceHeldItem() {
  // The pointer is cleared before the pricing, so a second failure does not leave the item held,
  // and a call made from within the pricing finds nothing to do.
  TTreatment* item = std::exchange(m_heldItem, nullptr);
  if (!item || !Course()) return;
  // Reports the text as changed although it is not, which sends the item through the same pricing
  // as a newly typed code.
  item->Changed(TTreatmentChange::Text);
}

void TTreatmentForm::StoreChanges() {
  try {
    // A failure is shown here and not passed on, so that it does not stop the caller from storing
    // the course.
    priceHeldItem();
  } catch (const std::exception& e) {
    // The item keeps its code; the message says why it has no price.
    HandleApplicationException(e);
  }
}

bool TTreatmentForm::TreatmentGridKeyDown(int key) {
  if (!Course() || key != Qt::Key_Down) return false;
  const int last = m_grid.RowCount() - 1;
  if (m_grid.Row() != last) return false;
  // A last row with neither code nor description is still free, so pressing Down again and again
  // does not pile up blank rows.
  if (m_grid.Cell(Col::ColCode, last).isEmpty() && m_grid.Cell(Col::ColDescription, last).isEmpty()) return false;
  // last is an index and this is a count: with last at 4 there are 5 rows, and 6 are needed for a
  // new row 5.
  m_grid.SetRowCount(last + 2);
  return true;
}

void TTreatmentForm::TreatmentGridMouseDown(Qt::MouseButton button, int col, int row) {
  if (!Course()) return;
  if (button == Qt::RightButton) {
    // A right click selects its cell first, as the menu works on the grid's current row; E and C
    // cells cannot be current, so there the row stays as it was.
    if (row > 0 && col != Col::ColEstimate && col != Col::ColComplete) TreatmentGridSelectCell(col, row);
    return;
  }
  if (button != Qt::LeftButton || (col != Col::ColEstimate && col != Col::ColComplete)) return;
  // RowItem and not ItemOfRow, so a click on a box column in the blank row makes no treatment.
  if (TTreatment* item = RowItem(row))
    ToggleItemState(*item, col == Col::ColEstimate ? TS::tsEstimate : TS::tsComplete);
}

// ---------------------------------------------------------------------------------
// The context menu

void TTreatmentForm::TreatmentPopupPopup() {
  const int col = m_grid.Col();
  const TTreatment* item = RowItem(currentRow());
  m_fillingMaterialItem->setEnabled(item != nullptr);
  // Fee scales are offered only on the Feescale column and staff only on the By column, each on a
  // row that has an item; elsewhere the menu stays short.
  for (QAction* action : m_feeTypeItems) action->setVisible(item && col == Col::ColFeeType);
  for (QAction* action : m_staffItems) action->setVisible(item && col == Col::ColStaff);
  // Opening the menu makes no item: the commands that change one make it when chosen.
  m_freeReplacementItem->setEnabled(Course() != nullptr);
  m_freeReplacementItem->setChecked(item && item->GetStatus().Contains(TS::tsFreeReplacement));
  const auto mediator = Mediator();
  const bool testing = mediator && mediator->GetTestingMode();
  m_importItem->setVisible(testing);
  // Looked at on each opening, since the clipboard can change between two openings.
  m_importItem->setEnabled(testing && !QGuiApplication::clipboard()->text().isEmpty());
  m_copyItem->setVisible(testing);
  m_testPricingItem->setVisible(testing);
}

void TTreatmentForm::DeleteTreatmentItemClick() {
  TTreatment* item = RowItem(currentRow());
  // The blank row has nothing to delete, so no question is asked.
  if (!item || !Course()) return;
  if (UserInteraction::messageBox(DeleteItemQuestion, window()->windowTitle(), MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  Course()->FreeTreatment(item);
}

void TTreatmentForm::FeeTypeItemClick(int tag) {
  if (TTreatment* item = ItemOfRow(currentRow())) item->SetFeeType(tag);
}

void TTreatmentForm::StaffItemClick(int tag) {
  if (TTreatment* item = ItemOfRow(currentRow())) item->SetStaffID(tag);
}

void TTreatmentForm::FillingMaterialMenuItemClick() {
  // All ticks go first, so a row without an item, or one with an unlisted material, shows none
  // left over from another row.
  for (QAction* action : m_materialGroup->actions()) action->setChecked(false);
  const TTreatment* item = RowItem(currentRow());
  if (!item) return;
  // A stored value beyond the list ticks nothing.
  if (QAction* action = MaterialItem(int(item->GetSpecialFillingInlay()))) action->setChecked(true);
}

void TTreatmentForm::MaterialClick(int tag) {
  if (TTreatment* item = ItemOfRow(currentRow())) item->SetSpecialFillingInlay(TSpecialFillingInlay(tag));
}

void TTreatmentForm::FreeReplacementItemClick() {
  // The command is enabled on the blank row too, where choosing it makes an item and marks that
  // one.
  TTreatment* item = ItemOfRow(currentRow());
  if (!item) return;
  TTreatmentStatus status = item->GetStatus();
  if (status.Contains(TS::tsFreeReplacement))
    status.Exclude(TS::tsFreeReplacement);
  else
    status.Include(TS::tsFreeReplacement);
  item->SetStatus(status);
}

void TTreatmentForm::ShowBaselineItemClick() {
  const bool showAll = !m_showBaselineItem->isChecked();
  m_showBaselineItem->setChecked(showAll);
  // Set before the refill, because fillRows and FillRow both ask the observer which items to show.
  m_gridObserver->SetShowAllItems(showAll);
  RefillGrid();
}

void TTreatmentForm::NHSpricingbreakdown1Click() {
  const auto& course = Course();
  if (!course) return;
  TNHSPricingForm form(this);
  const auto pricing = course->GetPricing();
  QString estimate, completed;
  // Both texts are built before the dialog opens, so a pricing error is raised without showing a
  // half-filled form.
  pricing->BuildEstimateBreakdown(estimate);
  pricing->BuildCompletedBreakdown(completed);
  form.SetPage(0, estimate);
  form.SetPage(1, completed);
  RunDialog(form);
}

void TTreatmentForm::Exemptiondetails1Click() {
  const auto course = Course();
  if (!course) return;
  // Read before the dialog, which may change what the course is priced with; the window is given
  // the old answer to compare with.
  const bool usedCalculator = course->UsesCalculator();
  if (!EditNHSClaimOptions(this, course, RunDialog)) return;
  // The course bar's exemption text, the balance and the engine, as after its own button.
  for (QWidget* w = Owner(); w; w = w->parentWidget())
    if (auto* window = qobject_cast<TDentalPatientForm*>(w)) {
      window->ClaimOptionsChanged(usedCalculator);
      // The nearest patient window up the parent chain is told and the search ends. A page placed
      // elsewhere finds none and only updates its totals.
      break;
    }
  UpdateTotals();
}

void TTreatmentForm::SendToSupportItemClick() {
  const auto course = Course();
  if (!course) return;
  const TSendToSupportFormMaker& maker = sendToSupportFormMaker();
  if (!maker) {
    // Without a maker the command explains itself under its own menu caption, and nothing is read
    // or sent.
    UserInteraction::messageBox(TMainForm::NotAvailableText(m_sendToSupportItem->text()), window()->windowTitle(),
                                MessageKind::Information, MessageButton::Ok);
    return;
  }
  const auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(DataServer()->Get(TPracticePreferences::FixedID));
  if (!prefs) throw EArvaleError(QStringLiteral("The practice preferences could not be read."));
  const std::unique_ptr<ISendToSupportForm> form = maker(this);
  form->SetContactDetails(prefs->GetPracticePhoneNumber(), prefs->GetPracticeContact(), prefs->GetPracticeEmail());
  // A cancelled form changes no preference and sends nothing.
  if (!form->Execute()) return;
  // Only what the practice lacks is taken from the form.
  bool changed = false;
  // A stored number is kept even if the user typed another one. The typed one still goes out with
  // the message, because the sending below reads the form and not the preferences.
  if (prefs->GetPracticePhoneNumber().isEmpty() && !form->GetPhone().isEmpty()) {
    prefs->SetPracticePhoneNumber(form->GetPhone());
    changed = true;
  }
  if (prefs->GetPracticeContact().isEmpty() && !form->GetContact().isEmpty()) {
    prefs->SetPracticeContact(form->GetContact());
    changed = true;
  }
  if (prefs->GetPracticeEmail().isEmpty() && !form->GetEmail().isEmpty()) {
    prefs->SetPracticeEmail(form->GetEmail());
    changed = true;
  }
  // One save covers all three details, and none is made when the practice already had them.
  if (changed) TarvisServer()->SaveDirect(std::dynamic_pointer_cast<IDataObject>(prefs), true);
  {
    // The busy cursor lasts to the end of this block, so it is gone before the message box asks
    // for a click. If the sending throws, the confirmation is not shown.
    const BusyCursor busy;
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(DentalBundle()->GetOrCreatePatient());
    Mediator()->GeteDentalServices()->SendClaimsToSupport(patient, course, form->GetDescription(),
                                                          form->GetSubject(), form->GetEmail(), form->GetContact(),
                                                          form->GetPhone());
  }
  UserInteraction::messageBox(SentToSupportText, window()->windowTitle(), MessageKind::Information,
                              MessageButton::Ok);
}

void TTreatmentForm::ImportTreatmentItemClick() {
  // Trimmed because the import looks at the very first character, and copied text often begins
  // with a blank or a line break.
  ImportTreatmentJson(QGuiApplication::clipboard()->text().trimmed());
}

void TTreatmentForm::ImportTreatmentJson(const QString& text) {
  const auto course = Course();
  if (!course) return;
  auto error = [this](const QString& message) {
    UserInteraction::messageBox(message, window()->windowTitle(), MessageKind::Error, MessageButton::Ok);
  };
  if (!text.startsWith(u'{')) {
    error(QStringLiteral("Clipboard does not have JSON text starting with {.\r\n"
                         "The complete course JSON should be copied and pasted."));
    return;
  }
  TJsonValue document;
  try {
    document = TJsonUtils::ParseObject(text);
  } catch (const EConvertError&) {
    error(QStringLiteral("Json parsing resulted in NIL. Nothing imported!"));
    return;
  }
  const auto list = document.find("Treatments");
  if (list == document.end() || !list->is_array()) {
    error(QStringLiteral("No list field called \"Treatments\" in JSON."));
    return;
  }
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  const int32_t nhs = prefs ? prefs->IndexOfFeeScaleName(QStringLiteral("NHS")) : 0;
  int element = 0;
  for (const TJsonValue& entry : *list) {
    // An element that is not an object stops the import before an item is made for it; the items
    // of the elements before it stay in the course.
    if (!entry.is_object()) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    try {
      // The members are read before the item changes, so that a bad one leaves nothing half set.
      const QString itemText = stringMember(entry, "Text", element);
      const int32_t tooth = integerMember(entry, "Tooth", element);
      const TSurfaces surfaces = surfacesMember(entry, "Surfaces", element);
      const double fee = numberMember(entry, "Fee", element);
      const double patientFee = numberMember(entry, "PatientFee", element);
      const int32_t iconID = integerMember(entry, "IconID", element);
      // All the values are set as one update, so the item is not handled as changed while it has a
      // code but no tooth or fee yet.
      item->BeginUpdate();
      item->SetFeeType(nhs);
      item->SetText(itemText);
      item->SetTooth(tooth);
      item->SetSurfaces(surfaces);
      item->SetFee(fee);
      item->SetPatientFee(patientFee);
      // Today's date goes with the complete state set below, as ToggleItemState does for an item
      // completed by hand.
      item->SetDate(Date());
      item->SetIconID(iconID);
      TTreatmentStatus status = item->GetStatus();
      status.Include(TS::tsEstimate);
      status.Include(TS::tsComplete);
      status.Include(TS::tsBaseline);
      item->SetStatus(status);
      item->EndUpdate();
    } catch (...) {
      // The item was added to the course before its element was read, so a failure takes it out
      // again and passes the error on. With a bad third element, the first two treatments stay and
      // the message names item 3.
      course->FreeTreatment(item.get());
      throw;
    }
    ++element;
  }
}

// Builds a table of two heading lines, one line for each treatment whether the grid shows it or
// not, and a last line with the completed fee and patient charge.
QString TTreatmentForm::FitNesseMarkup() {
  const auto& course = Course();
  if (!course) return {};
  const QString lineEnd = QStringLiteral("\r\n");
  QString text = QStringLiteral("!|Treatments|") + lineEnd + QStringLiteral("|Code|Tooth|Surfaces|") + lineEnd;
  for (int i = 0; i < course->TreatmentCount(); ++i) {
    const auto item = course->GetTreatment(i);
    // Tooth 0 means none and gives an empty cell; code 0101 on tooth 16 begins its line with
    // |0101|16|.
    const QString tooth = item->GetTooth() == 0 ? QString() : QString::number(item->GetTooth());
    text += Format(u"|%s|%s|%s|", {item->GetText(), tooth, TeDentalUtils::SurfacesText(item->GetSurfaces())}) +
            lineEnd;
  }
  const auto pricing = course->GetPricing();
  text += Format(u"|Dentist|%.2f|Patient|%.2f|", {pricing->GetCompletedFee(), pricing->GetCompletedPatientCharge()}) +
          lineEnd;
  return text;
}

void TTreatmentForm::CopyTreatmentsItemClick() {
  if (!Course()) return;
  QGuiApplication::clipboard()->setText(FitNesseMarkup());
}

void TTreatmentForm::TestPricingItemClick() {
  const auto course = Course();
  if (!course) return;
  // The course is priced again by the service first, so the totals read for the message are the
  // new ones for the completed work.
  Mediator()->GetPricingServices()->RepriceCourse(*course);
  UserInteraction::messageBox(
      Format(u"Returned: dentist \u00A3%.2f, patient \u00A3%.2f", {course->GetTotal(0, 1), course->GetTotal(1, 1)}),
      window()->windowTitle(), MessageKind::Information, MessageButton::Ok);
}

void RegisterTreatmentTab(IPatientTabs& tabs) {
  // Hands over a maker and not a page, so a page can be made for each patient window when it is
  // wanted.
  tabs.RegisterTab(TPatientTabForm::MakerOf<TTreatmentForm>(), QStringLiteral("TTreatmentForm"),
                   TTreatmentForm::Caption);
}

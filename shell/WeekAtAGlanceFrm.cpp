/*
 * Shows one week from Monday on as a grid of time slots, with a column per staff member in each
 * day, and lets the user pick a slot. The combos set two selections, which are expanded into a
 * list of member IDs; a change of week or staff then queries the server, turns the appointment
 * blocks into cells counted in rows, and places them in pixels. Painting and hit testing both read
 * those cells and the sizes worked out by the layout, so the layout has to run again whenever the
 * hours, the staff or the area's size change. A press records the staff member and time; Goto or a
 * double click accepts them.
 */
#include "shell/WeekAtAGlanceFrm.h"

#include "model/Appointments.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/TextLog.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"
#include "ui/WindowsColors.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The grid's paint box: it paints into a buffer of its own size through the form,
// where the highlight frame can be inverted, and passes presses to the form.
class TWeekPaintBox : public QWidget {
public:
  explicit TWeekPaintBox(TWeekAtAGlanceForm* form) : QWidget(nullptr), m_form(form) {
    // Qt skips erasing the background for this widget, so PaintGrid has to fill every pixel of the
    // buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QImage buffer(size(), QImage::Format_RGB32);
    m_form->PaintGrid(buffer);
    QPainter(this).drawImage(0, 0, buffer);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The position is relative to the paint box, the same origin that the cell rectangles use.
    if (event->button() == Qt::LeftButton) m_form->PaintBoxMouseDown(event->position().toPoint());
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Qt delivers the first press of a double click as an ordinary press, so the slot under the
    // mouse is already chosen when this runs.
    if (event->button() == Qt::LeftButton) m_form->PaintBoxDblClick();
  }

private:
  TWeekAtAGlanceForm* m_form;
};

QToolButton* arrowButton(const char* glyph, const char* hint) {
  auto* button = new QToolButton;
  button->setIcon(QIcon(QPixmap(QStringLiteral(":/shell/%1.xpm").arg(QLatin1String(glyph)))));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(QString::fromLatin1(hint));
  button->setAutoRaise(true);
  return button;
}

// The staff lists' items: a swatch on the window colour, then the name on the item's
// own background (the selection colour when selected), a focus frame round the name.
class TStaffSwatchDelegate : public QStyledItemDelegate {
public:
  // The swatch list is held by value, so the delegate keeps its pictures when the form's list is
  // replaced. The offset turns a row into a swatch index: in a list without "All", row 0 with
  // offset 1 takes swatch 1.
  TStaffSwatchDelegate(const QList<QPixmap>& swatches, int offset, QObject* parent)
      : QStyledItemDelegate(parent), m_swatches(swatches), m_offset(offset) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    // Two pixels of margin on either side of the swatch, matching the position it is drawn at
    // below.
    const int swatchArea = StaffSwatchWidth + 4;
    const QRect rect = option.rect;
    painter->fillRect(QRect(rect.left(), rect.top(), swatchArea, rect.height()), palette.color(QPalette::Base));
    const QRect textPart(rect.left() + swatchArea, rect.top(), rect.width() - swatchArea, rect.height());
    painter->fillRect(textPart, palette.color(selected ? QPalette::Highlight : QPalette::Base));
    const int swatch = index.row() + m_offset;
    if (swatch >= 0 && swatch < m_swatches.size()) painter->drawPixmap(rect.left() + 2, rect.top() + 2, m_swatches[swatch]);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textPart.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.rect = textPart;
      focus.palette = palette;
      QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
    }
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), StaffSwatchHeight + 4));
    return size;
  }

private:
  const QList<QPixmap> m_swatches;
  int m_offset;
};

// Gives null when there is no mediator, so callers have to test the result.
std::shared_ptr<IStaff> staffList() {
  const std::shared_ptr<IMediator> mediator = Mediator();
  return mediator ? mediator->GetStaff() : nullptr;
}

// The accepted counts all divide 60 exactly, which keeps a slot a whole number of minutes; other
// values, zero included, become 6, that is slots of ten minutes.
int validSlotsPerHour(int count) { return count == 3 || count == 4 || count == 6 || count == 12 ? count : 6; }

}  // namespace

// Builds the widgets first, because the layout and loading calls near the end use the header, the
// paint box and the Goto button. The combos are filled before syncCombos looks for the entries to
// select.
TWeekAtAGlanceForm::TWeekAtAGlanceForm(QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Week At A Glance"));
  setMinimumSize(620, 380);

  m_leftBtn = arrowButton("Calendar1Left", "Back one week");
  m_leftBtn->setObjectName(QStringLiteral("LeftBtn"));
  m_rightBtn = arrowButton("Calendar1Right", "Forward one week");
  m_rightBtn->setObjectName(QStringLiteral("RightBtn"));
  m_datePanel = new QLabel;
  m_datePanel->setObjectName(QStringLiteral("DatePanel"));
  m_datePanel->setToolTip(QStringLiteral("Click here to return to current week"));
  m_datePanel->setFrameShape(QFrame::Panel);
  m_datePanel->setFrameShadow(QFrame::Sunken);
  m_datePanel->setAutoFillBackground(true);
  m_datePanel->setAlignment(Qt::AlignCenter);
  QPalette white = m_datePanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  m_datePanel->setPalette(white);
  // Reserves room for a long date, so that the arrows beside the panel stay put as the weeks
  // change.
  m_datePanel->setMinimumWidth(m_datePanel->fontMetrics().horizontalAdvance(QStringLiteral("Wed 30th September 2000")) + 16);
  // A QLabel has no clicked signal; eventFilter picks up the press instead.
  m_datePanel->installEventFilter(this);
  m_gotoButton = new QPushButton(QStringLiteral("&Goto"));
  m_gotoButton->setObjectName(QStringLiteral("GotoButton"));
  m_gotoButton->setFlat(true);
  // Starts disabled because no slot is chosen; from here on setHighlight switches the button, and
  // only when the highlight changes.
  m_gotoButton->setEnabled(false);
  m_gotoButton->setDefault(true);
  m_gotoButton->setToolTip(QStringLiteral("Set the main appointment book to the selected time slot below"));
  m_staffCombo = new TNameComboBox;
  m_staffCombo->setObjectName(QStringLiteral("StaffCombo"));
  m_staff2Combo = new TNameComboBox;
  m_staff2Combo->setObjectName(QStringLiteral("Staff2Combo"));
  for (QComboBox* combo : {m_staffCombo, m_staff2Combo}) {
    combo->setIconSize(QSize(StaffSwatchWidth, StaffSwatchHeight));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  m_staff2CheckBox = new QCheckBox(QStringLiteral("&Staff 2"));
  m_staff2CheckBox->setObjectName(QStringLiteral("Staff2CheckBox"));
  m_staff2CheckBox->setToolTip(QStringLiteral("Check here to show two staff appointment books at the same time"));

  auto* top = new QHBoxLayout;
  top->addWidget(m_leftBtn);
  top->addWidget(m_datePanel);
  top->addWidget(m_rightBtn);
  top->addWidget(m_gotoButton);
  top->addSpacing(8);
  top->addWidget(m_staffCombo);
  top->addWidget(m_staff2CheckBox);
  top->addWidget(m_staff2Combo);
  top->addStretch(1);

  // The header and the paint box are placed by the grid's layout inside this area.
  m_area = new QWidget;
  // The filter reports resizes of the area, which make layoutGrid run again.
  m_area->installEventFilter(this);
  // The model has no rows; it exists only to hold the header texts.
  m_headerModel = new QStandardItemModel(0, DayCount, this);
  m_header = new QHeaderView(Qt::Horizontal, m_area);
  m_header->setObjectName(QStringLiteral("Header"));
  m_header->setModel(m_headerModel);
  m_header->setSectionsMovable(false);
  m_header->setSectionsClickable(false);
  m_header->setSectionResizeMode(QHeaderView::Fixed);
  m_header->setDefaultAlignment(Qt::AlignCenter);
  // resizeSection raises smaller widths to this minimum, so a larger one would push the headings
  // out of line with narrow day columns.
  m_header->setMinimumSectionSize(1);
  static const char* const dayNames[DayCount] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Plain names to start with; showWeek replaces them with dated headings.
  for (int d = 0; d < DayCount; ++d)
    m_headerModel->setHeaderData(d, Qt::Horizontal, QString::fromLatin1(dayNames[d]));
  m_paintBox = new TWeekPaintBox(this);
  m_paintBox->setObjectName(QStringLiteral("PaintBox"));
  m_paintBox->setParent(m_area);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_area, 1);

  // Slots from the appointment preferences; rows follow the hours.
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const auto prefs = mediator->GetAppointmentPrefs()) {
      const int stored = prefs->GetSlotsPerHour();
      m_slotsPerHour = validSlotsPerHour(stored);
      if (m_slotsPerHour != stored)
        WriteAppLogFormat(u"Week at a glance: %d slots an hour stored, %d used", {stored, m_slotsPerHour});
    }
  m_minutesPerSlot = 60 / m_slotsPerHour;
  // For example, hours 8 to 18 with six slots an hour give 60 rows. The last hour is exclusive.
  m_rowCount = (m_lastHour - m_firstHour) * m_slotsPerHour;

  layoutGrid();
  SetWeek(Date());
  fillCombos();
  syncCombos();
  updateStaff2Controls();
  setWindowState(Qt::WindowMaximized);

  connect(m_leftBtn, &QToolButton::clicked, this, [this] { dateChangeClick(-7); });
  connect(m_rightBtn, &QToolButton::clicked, this, [this] { dateChangeClick(7); });
  connect(m_gotoButton, &QPushButton::clicked, this, &TWeekAtAGlanceForm::PaintBoxDblClick);
  // The activated signal comes only from the user's choice, so syncCombos can change the current
  // item without calling back into these handlers.
  connect(m_staffCombo, &QComboBox::activated, this, &TWeekAtAGlanceForm::staffComboClick);
  connect(m_staff2Combo, &QComboBox::activated, this, &TWeekAtAGlanceForm::staff2ComboClick);
  connect(m_staff2CheckBox, &QCheckBox::clicked, this, &TWeekAtAGlanceForm::staff2CheckBoxClick);
}

// Each entry carries a number as its data, either a group constant or a staff ID, and the click
// handlers and syncCombos work with that number and not with the text. The order of entries has to
// agree with the swatch list: "All", the two groups, then the members as listed. Without a staff
// object only the group entries appear.
void TWeekAtAGlanceForm::fillCombos() {
  const std::shared_ptr<IStaff> staff = staffList();
  TStaffList members;
  if (staff) {
    staff->ListStaff({TStaffType::stDentist, TStaffType::stHygienist}, members, true);
    m_swatches = CreateStaffColourImageList(*staff);
  }
  m_staffCombo->clear();
  m_staff2Combo->clear();
  m_staffCombo->addItem(QStringLiteral("All"), AllStaff);
  for (QComboBox* combo : {m_staffCombo, m_staff2Combo}) {
    combo->addItem(QStringLiteral("Dentists"), Dentists);
    combo->addItem(QStringLiteral("Hygienists"), Hygienists);
    for (const TStaffListEntry& member : members) combo->addItem(ShownName(member.Name), member.ID);
    // Makes the open list tall enough to show its entries without scrolling.
    combo->setMaxVisibleItems(std::max(1, combo->count()));
  }
  // The swatch of an item: its index in the first combo, which alone has "All".
  for (int i = 0; i < m_staffCombo->count() && i < m_swatches.size(); ++i)
    m_staffCombo->setItemIcon(i, QIcon(m_swatches[i]));
  for (int i = 0; i < m_staff2Combo->count() && i + 1 < m_swatches.size(); ++i)
    m_staff2Combo->setItemIcon(i, QIcon(m_swatches[i + 1]));
  // The open lists draw their items themselves (each combo owns its delegate).
  for (QComboBox* combo : {m_staffCombo, m_staff2Combo})
    combo->setItemDelegate(new TStaffSwatchDelegate(m_swatches, combo == m_staffCombo ? 0 : 1, combo));
}

// ---------------------------------------------------------------------------
// The week

void TWeekAtAGlanceForm::SetWeek(TDateTime date) {
  const TDateTime day = DateOf(date);
  // With Sunday counted as day 1, a Wednesday is day 4 and goes back two days. A Sunday gives 1 -
  // 2 = -1 and so moves forward to the next day's Monday, showing the coming week.
  const TDateTime monday = day - (DayOfWeek(day) - 2);
  // A date in the week already shown changes nothing, so the highlight and the chosen slot
  // survive.
  if (monday == m_weekStart) return;
  m_weekStart = monday;
  showWeek();
}

void TWeekAtAGlanceForm::showWeek() {
  // Works in two passes: the quotes carry %s through the date formatting as literal text, giving
  // for example "Mon 3%s", and Format then puts in the suffix to make "Mon 3rd".
  m_datePanel->setText(Format(FormatDateTime(u"ddd d\"%s\" mmmm yyyy", m_weekStart), {DayOrdinalSuffix(m_weekStart)}));
  loadWeek();
  for (int d = 0; d < DayCount; ++d) {
    const TDateTime day = m_weekStart + d;
    m_headerModel->setHeaderData(d, Qt::Horizontal, Format(FormatDateTime(u"ddd d\"%s\" mmm", day), {DayOrdinalSuffix(day)}));
  }
}

void TWeekAtAGlanceForm::dateChangeClick(int days) { SetWeek(m_weekStart + days); }

void TWeekAtAGlanceForm::SetFirstHour(int hour) {
  hour = std::clamp(hour, 0, 23);
  if (hour == m_firstHour) return;
  m_firstHour = hour;
  // Zero rows result when the first hour is not before the last; the layout and hitTest both allow
  // for that.
  m_rowCount = std::max(0, m_lastHour - m_firstHour) * m_slotsPerHour;
  // Cells are stored as row numbers counted from the first hour and clipped to the hours shown, so
  // they have to be built again from the server's blocks. layoutGrid follows to fit the new row
  // count and place the cells once more.
  if (m_loaded) loadWeek();
  layoutGrid();
}

void TWeekAtAGlanceForm::SetLastHour(int hour) {
  // The last hour is the end of the grid, so 24 means that the rows run up to midnight.
  hour = std::clamp(hour, 1, 24);
  if (hour == m_lastHour) return;
  m_lastHour = hour;
  m_rowCount = std::max(0, m_lastHour - m_firstHour) * m_slotsPerHour;
  if (m_loaded) loadWeek();
  layoutGrid();
}

// The order of the IDs is the order of the columns within each day. The layout runs after loading
// because the column width depends on the number of members.
void TWeekAtAGlanceForm::SetStaff(const std::vector<int32_t>& staffIDs) {
  // The same members again (the main window sets the staff, then the selection that
  // names them) need no second query.
  if (m_loaded && staffIDs == m_staffIDs) return;
  m_staffIDs = staffIDs;
  loadWeek();
  layoutGrid();
}

void TWeekAtAGlanceForm::loadWeek() {
  // The old highlight and chosen slot belong to the previous contents, so they are dropped first;
  // this also disables Goto until a new press.
  setHighlight(QRect());
  m_chosenStaffID = 0;
  m_chosenDateTime = 0;
  for (auto& day : m_week) day.clear();
  // Stays false until loading has finished, so if something below throws, setting the same staff
  // again runs the query instead of returning early.
  m_loaded = false;
  if (!m_staffIDs.empty()) {
    const std::shared_ptr<IStaff> staff = staffList();
    const std::shared_ptr<ITarvisServer> server = TarvisServer();
    std::vector<QColor> colours;
    std::vector<uint8_t> ids;
    for (int32_t id : m_staffIDs) {
      if (!staff) throw EArvaleError(Format(u"No staff member with ID %d", {id}));
      colours.push_back(ColorToQColor(staff->GetByID(id)->Color));
      ids.push_back(static_cast<uint8_t>(id));
    }
    TAppointmentBlocks blocks;
    // Without a server the blocks stay empty, but the columns are still made and the grid shows as
    // free.
    if (server) {
      ++m_loadCount;
      // The last date is inclusive. The answer is read below by day first and then by member, in
      // the order of the IDs passed.
      server->GetAppointmentBlocks(ids, m_weekStart, m_weekStart + DayCount - 1, blocks);
    }
    for (int d = 0; d < DayCount; ++d) {
      auto& columns = m_week[static_cast<size_t>(d)];
      for (size_t s = 0; s < m_staffIDs.size(); ++s) {
        Column column{m_staffIDs[s], colours[s], {}};
        // A shorter answer than expected just leaves the remaining columns empty.
        if (static_cast<size_t>(d) < blocks.size() && s < blocks[static_cast<size_t>(d)].size())
          for (const TAppointmentBlock& block : blocks[static_cast<size_t>(d)][s]) {
            int hour = 0, minute = 0, second = 0, msec = 0;
            DecodeTime(block.DateTime, hour, minute, second, msec);
            // Durations are fractions of a day, 1440 minutes long. Rounding matters because half
            // an hour may come out slightly under 30 and would otherwise lose a slot.
            const int minutes = static_cast<int>(std::lround(block.Duration * 1440.0));
            // With a first hour of 8 and ten-minute slots, 9:20 gives 20 / 10 + 1 * 6 = row 8. A
            // start inside a slot is moved back to that slot's beginning.
            int first = minute / m_minutesPerSlot + (hour - m_firstHour) * m_slotsPerHour;
            // A length of 30 minutes takes three rows and 25 minutes takes two; anything shorter
            // than a slot still takes one, so it stays visible.
            int last = first + std::max(1, minutes / m_minutesPerSlot);
            // Clipped to the rows of the hours shown.
            first = std::max(first, 0);
            last = std::min(last, m_rowCount);
            // A block from 7:40 to 8:10 in a grid starting at 8 has rows -2 to 1 and keeps only
            // row 0. One wholly outside the hours ends with first at or beyond last and is
            // dropped.
            if (first < last) column.Cells.push_back({first, last - first, QRect()});
          }
        columns.push_back(std::move(column));
      }
    }
    m_loaded = true;
  }
  // Uses the sizes of the last layout, which still hold when only the week has changed; callers
  // that change the staff or hours run layoutGrid afterwards.
  placeCells();
  m_paintBox->update();
}

// ---------------------------------------------------------------------------
// Layout

void TWeekAtAGlanceForm::layoutGrid() {
  // Derives all pixel sizes from the area's size, the staff count and the row count. Whole-number
  // division keeps columns and rows equal, and the width left over centres the grid.
  QFont bold = font();
  bold.setBold(true);
  m_rulerWidth = 2 * QFontMetrics(bold).horizontalAdvance(QStringLiteral("10"));
  const int width = m_area->width();
  const int height = m_area->height();
  const int staffCount = static_cast<int>(m_staffIDs.size());
  // An area 1000 wide with a ruler of 32 and two members over six days gives 960 / 12 = 80 pixels
  // a column, a day width of 160 and a total of 992. Zero means no staff, a value that painting
  // and hitTest test for.
  m_staffColWidth = staffCount > 0 ? std::max(1, (width - m_rulerWidth - 8) / (staffCount * DayCount)) : 0;
  m_dayWidth = staffCount * m_staffColWidth;
  const int top = m_header->sizeHint().height();
  m_rowHeight = m_rowCount > 0 ? std::max(1, (height - top - 4) / m_rowCount) : 1;
  m_hourHeight = m_slotsPerHour * m_rowHeight;
  const int total = m_rulerWidth + DayCount * m_dayWidth;
  const int left = std::max(0, (width - total) / 2);
  // The extra pixel of height holds the closing line under the last row.
  m_paintBox->setGeometry(left, top, total, m_rowHeight * m_rowCount + 1);
  // Starts after the ruler, so that each heading sits over its day.
  m_header->setGeometry(left + m_rulerWidth, 0, std::max(0, total - m_rulerWidth), top);
  for (int d = 0; d < DayCount; ++d) m_header->resizeSection(d, m_dayWidth);
  placeCells();
  m_paintBox->update();
}

// Walks the days and members in the order they are shown, moving x on for empty columns too, so a
// column's position depends only on its place in the list.
void TWeekAtAGlanceForm::placeCells() {
  int x = m_rulerWidth;
  for (auto& day : m_week)
    for (Column& column : day) {
      // The rectangle stays inside the grid lines. With rows 11 pixels high, row 8 and a length of
      // 3 give y 89 to 120, between the lines at 88 and 121.
      for (Cell& cell : column.Cells)
        cell.Rect = QRect(x, m_rowHeight * cell.FirstRow + 1, m_staffColWidth - 1, m_rowHeight * cell.RowCount - 1);
      x += m_staffColWidth;
    }
}

// Both events are only observed; they still go on to the base class and the widgets.
bool TWeekAtAGlanceForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_area && event->type() == QEvent::Resize) layoutGrid();
  if (watched == m_datePanel && event->type() == QEvent::MouseButtonPress) SetWeek(Date());
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Painting

void TWeekAtAGlanceForm::PaintGrid(QImage& buffer) const {
  // Draws from the stored layout without changing it, and in layers: ruler, white grid, silver
  // lines, black lines, blocks, highlight. Later layers cover earlier ones, so the order matters.
  // Exceptions are logged here because they must not pass through Qt's event handling.
  const QPalette palette = this->palette();
  buffer.fill(palette.color(QPalette::Window));
  try {
    QPainter p(&buffer);
    const int height = buffer.height();
    const int width = buffer.width();
    const QColor face = palette.color(QPalette::Button);
    const QColor light = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    // The ruler: a raised frame, a line at each hour, the hour numbers.
    p.fillRect(0, 0, m_rulerWidth, height, face);
    p.setPen(Qt::black);
    // An outline drawn with a one-pixel pen reaches one pixel beyond the given size, hence the
    // subtraction.
    p.drawRect(0, 0, m_rulerWidth - 1, height - 1);
    p.setPen(light);
    p.drawLine(1, 1, m_rulerWidth - 2, 1);
    p.drawLine(1, 1, 1, height - 2);
    p.setPen(shadow);
    p.drawLine(m_rulerWidth - 2, 1, m_rulerWidth - 2, height - 2);
    p.drawLine(1, height - 2, m_rulerWidth - 2, height - 2);
    // Begins at 1 because the frame already marks the top. Dark, black and light lines side by
    // side make each hour look like a separate raised button.
    for (int h = 1; h < m_lastHour - m_firstHour; ++h) {
      const int y = h * m_hourHeight;
      p.setPen(shadow);
      p.drawLine(1, y - 1, m_rulerWidth - 2, y - 1);
      p.setPen(Qt::black);
      p.drawLine(0, y, m_rulerWidth, y);
      p.setPen(light);
      p.drawLine(2, y + 1, m_rulerWidth - 2, y + 1);
    }
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    const QFontMetrics metrics(bold);
    const QColor navy(0, 0, 128), maroon(128, 0, 0);
    // The height check ends the loop before the closing hour, whose number would start below the
    // bottom edge.
    for (int h = m_firstHour, y = 4; h <= m_lastHour && y < height; ++h, y += m_hourHeight) {
      // Twelve-hour numbering: 13 shows as 1, while 12 stays 12.
      const int shown = h > 12 ? h - 12 : h;
      int x = (m_rulerWidth + 1) / 2;
      // Two-digit numbers start one digit further left, which lines up the units under each other.
      if (shown >= 10) x -= metrics.horizontalAdvance(QLatin1Char('0'));
      // Hours from 12 on are maroon, earlier ones navy.
      p.setPen(m_firstHour > 11 || h >= 12 ? maroon : navy);
      p.drawText(x, y + metrics.ascent(), QString::number(shown));
    }
    // The grid: silver slot and column lines, black hour and day lines.
    const QRect grid(m_rulerWidth - 1, 0, width - m_rulerWidth + 1, height);
    // The grid begins one pixel inside the ruler, so its black left border replaces the ruler's
    // right edge.
    p.fillRect(grid, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(grid.adjusted(0, 0, -1, -1));
    p.setPen(QColor(192, 192, 192));
    for (int y = m_rowHeight; y < height - 1; y += m_rowHeight) p.drawLine(m_rulerWidth, y, width - 2, y);
    // Without staff the width is zero, and the loop would never advance.
    if (m_staffColWidth > 0)
      for (int x = m_rulerWidth - 1 + m_staffColWidth; x < width - 1; x += m_staffColWidth)
        p.drawLine(x, 1, x, height - 2);
    p.setPen(Qt::black);
    if (m_hourHeight > 0)
      for (int y = m_hourHeight; y < height - 1; y += m_hourHeight) p.drawLine(m_rulerWidth, y, width - 2, y);
    if (m_dayWidth > 0)
      for (int x = m_rulerWidth - 1 + m_dayWidth; x < width - 1; x += m_dayWidth) p.drawLine(x, 1, x, height - 2);
    // The blocks, in their members' colours.
    for (const auto& day : m_week)
      for (const Column& column : day)
        for (const Cell& cell : column.Cells) p.fillRect(cell.Rect, column.Colour);
    // The highlight frame, inverted.
    if (!m_highlight.isEmpty()) {
      // This mode flips the pixels already there and ignores the brush colour, so the frame shows
      // on white and on coloured blocks alike.
      p.setCompositionMode(QPainter::RasterOp_NotDestination);
      const QRect outer = m_highlight.adjusted(-1, -1, 1, 1);
      const QRect inner = m_highlight.adjusted(1, 1, -1, -1);
      const QRegion frame = QRegion(outer).subtracted(QRegion(inner));
      // The rectangles of a region do not overlap, so each pixel is flipped once; drawing
      // overlapping sides would flip the corners back.
      for (const QRect& r : frame) p.fillRect(r, Qt::black);
    }
  } catch (const std::exception& e) {
    WriteAppLogFormat(u"Week at a glance: painting failed: %s", {QString::fromUtf8(e.what())});
  }
}

// ---------------------------------------------------------------------------
// Clicks

QRect TWeekAtAGlanceForm::hitTest(const QPoint& point) {
  // Besides returning the rectangle to highlight, this records the chosen member and time. Both
  // are cleared first, so a press outside the slots also cancels an earlier choice.
  m_chosenStaffID = 0;
  m_chosenDateTime = 0;
  const int x = point.x(), y = point.y();
  // Without staff there are no columns to choose from.
  if (m_dayWidth <= 0 || m_staffColWidth <= 0 || m_rowHeight <= 0) return {};
  if (x < m_rulerWidth || x >= m_rulerWidth + DayCount * m_dayWidth || y < 0 || y >= m_rowHeight * m_rowCount)
    return {};
  // With a ruler of 32, days of 160 and columns of 80, x = 300 lies 268 into the grid: day 1, a
  // Tuesday, and 108 / 80 = column 1.
  const int day = (x - m_rulerWidth) / m_dayWidth;
  const int column = ((x - m_rulerWidth) % m_dayWidth) / m_staffColWidth;
  // At 11 pixels a row, y = 100 is row 9; from 8:00 in ten-minute slots that is 480 + 90 = 570
  // minutes, or 9:30.
  const int minutes = m_firstHour * 60 + (y / m_rowHeight) * m_minutesPerSlot;
  m_chosenDateTime = m_weekStart + day + EncodeTime(minutes / 60, minutes % 60, 0, 0);
  if (column >= 0 && column < static_cast<int>(m_staffIDs.size())) m_chosenStaffID = m_staffIDs[static_cast<size_t>(column)];
  // Pressing on a block highlights the whole block, but the chosen time remains that of the row
  // pressed, not the block's start.
  for (const auto& days : m_week)
    for (const Column& c : days)
      for (const Cell& cell : c.Cells)
        if (cell.Rect.contains(point)) return cell.Rect;
  // A free slot's rectangle includes the grid lines on its sides, hence the extra pixel each way.
  // For x = 300 in the example above it runs from 271 to 351.
  return QRect(m_rulerWidth - 1 + m_staffColWidth * ((x - m_rulerWidth) / m_staffColWidth),
               m_rowHeight * (y / m_rowHeight), m_staffColWidth + 1, m_rowHeight + 1);
}

void TWeekAtAGlanceForm::PaintBoxMouseDown(const QPoint& point) { setHighlight(hitTest(point)); }

// The one place where the highlight changes, which keeps Goto enabled exactly while there is
// something highlighted. An empty rectangle removes the frame.
void TWeekAtAGlanceForm::setHighlight(QRect rect) {
  rect = rect.normalized();
  if (rect == m_highlight) return;
  m_highlight = rect;
  m_gotoButton->setEnabled(!rect.isEmpty());
  m_paintBox->update();
}

// Serves both the double click and Goto. It closes the dialog as accepted, leaving the chosen
// member and time in the form; without a chosen member it does nothing.
void TWeekAtAGlanceForm::PaintBoxDblClick() {
  if (m_chosenStaffID != 0) accept();
}

// ---------------------------------------------------------------------------
// Staff selections

std::vector<int32_t> TWeekAtAGlanceForm::MembersOf(int32_t selection) {
  // Numbers below GroupFirst are single staff IDs and are returned unchecked against the staff
  // list; the rest name groups. An unknown group gives an empty list.
  if (selection < GroupFirst) return {selection};
  std::vector<TStaffType> kinds;
  if (selection == AllStaff) kinds = {TStaffType::stDentist, TStaffType::stHygienist};
  if (selection == Dentists) kinds = {TStaffType::stDentist};
  if (selection == Hygienists) kinds = {TStaffType::stHygienist};
  std::vector<int32_t> ids;
  const std::shared_ptr<IStaff> staff = staffList();
  if (!staff) return ids;
  // For "All" the dentists come before the hygienists, and this becomes the column order. Members
  // not marked visible are left out.
  for (TStaffType kind : kinds)
    for (int i = 0; i < staff->CountOfType(kind); ++i) {
      const TStaffMember* member = staff->GetOfType(kind, i);
      if (member->Visible) ids.push_back(member->ID);
    }
  return ids;
}

// The new selection is stored before the other calls because both read it from the field.
void TWeekAtAGlanceForm::SetSelection(int32_t selection) {
  if (selection == m_selection1) return;
  m_selection1 = selection;
  syncCombos();
  rebuildStaff();
}

void TWeekAtAGlanceForm::SetSelection2(int32_t selection) {
  if (selection == m_selection2) return;
  m_selection2 = selection;
  syncCombos();
  rebuildStaff();
}

void TWeekAtAGlanceForm::staffComboClick() {
  updateStaff2Controls();
  SetSelection(m_staffCombo->currentData().toInt());
}

void TWeekAtAGlanceForm::staff2ComboClick() { SetSelection2(m_staff2Combo->currentData().toInt()); }

void TWeekAtAGlanceForm::staff2CheckBoxClick() {
  if (m_staff2CheckBox->isChecked()) {
    // Nothing chosen in the second list yet (it has no "All"): its first entry.
    if (m_staff2Combo->currentIndex() < 0 && m_staff2Combo->count() > 0) m_staff2Combo->setCurrentIndex(0);
    staff2ComboClick();
  } else {
    // Zero stands for no second selection; rebuildStaff leaves it out.
    SetSelection2(0);
  }
  // SetSelection2 returns early when the selection is unchanged, and the list's visibility still
  // has to follow the box.
  updateStaff2Controls();
}

void TWeekAtAGlanceForm::updateStaff2Controls() {
  // "All" already covers both groups, so a second selection is not offered beside it.
  const bool boxShown = m_selection1 != AllStaff;
  m_staff2CheckBox->setVisible(boxShown);
  m_staff2Combo->setEnabled(m_staff2CheckBox->isChecked());
  m_staff2Combo->setVisible(boxShown && m_staff2CheckBox->isChecked());
}

void TWeekAtAGlanceForm::rebuildStaff() {
  // The first selection's members keep their order and new ones from the second follow: {3, 5}
  // with {5, 9} becomes {3, 5, 9}.
  std::vector<int32_t> ids = MembersOf(m_selection1);
  // The second selection counts while its box shows; a member already shown gets no
  // second column.
  if (m_selection1 != AllStaff && m_staff2CheckBox->isChecked() && m_selection2 != m_selection1 && m_selection2 != 0)
    for (int32_t id : MembersOf(m_selection2))
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  SetStaff(ids);
  updateStaff2Controls();
}

// Brings the lists into line with the stored selections, also when these were set from code and
// not by a click.
void TWeekAtAGlanceForm::syncCombos() {
  SelectComboItemByObject(m_staffCombo, m_selection1);
  SelectComboItemByObject(m_staff2Combo, m_selection2);
}

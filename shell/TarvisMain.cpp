/*
 * Builds the main window around three parts, the calendar, the staff list and the appointment
 * book, and keeps them in step. The current staff ID is held by the mediator: choosing a row sets
 * it there, and the notice that follows reloads the book, the label and the selection. Changes
 * told by the data server pass through TellMainForm to the main thread and lead to one queued
 * reload. Loading a day fills the caches of appointments and patients that painting then reads.
 * The window registers itself at the end of its constructor and takes its hooks back first in its
 * destructor.
 */
#include "shell/TarvisMain.h"

#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/decl/eDentalIntf.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "shell/Appoint.h"
#include "shell/OrrinCal.h"
#include "ui/ApplicationException.h"
#include "ui/ApplicationHelp.h"
#include "ui/Fonts.h"
#include "ui/TarvisModule.h"
#include "ui/WindowsColors.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace {

// Colours hold red in the lowest byte, so 0x000080 is a dark red. The button face value is a
// system colour number and not a mix of red, green and blue, which is why LabelColourFor tests for
// it separately.
constexpr uint32_t clBtnFace = 0x8000000F;
constexpr uint32_t clMaroon = 0x000080;
constexpr uint32_t clWhite = 0xFFFFFF;
constexpr uint32_t clBlack = 0x000000;
constexpr int StaffImageWidth = 34;
constexpr int DefaultSlotsPerHour = 6;
constexpr int DefaultFirstHour = 8;
constexpr int DefaultLastHour = 20;

TMainForm* g_mainForm = nullptr;
// Guards the testing window maker alone. ShowTestingWindow copies the maker under the lock and
// calls it after letting go, so a maker may itself call SetTestingWindowMaker without blocking.
std::mutex g_makerMutex;
TTestingWindowMaker g_testingWindowMaker;

// The accepted values give slots of 20, 15, 10 and 5 minutes.
bool validSlots(int perHour) { return perHour == 3 || perHour == 4 || perHour == 6 || perHour == 12; }

// A measuring hook for start-up benchmarks and whole-program tests: with the variable
// naming a file, the main window writes that file once, right after its book has
// painted a loaded day (written beside, then renamed, so a watcher never sees half of
// it). It holds the process's peak resident memory at that moment ("VmHWM <n> kB") and
// what the day view shows ("Day <yyyy-mm-dd> staff <ID> appointments <n>"), so that a
// benchmark can check it timed a full day.
const char* const DayViewPaintedVariable = "ARVALE_DAY_VIEW_PAINTED";

// Watches the panel's paint events and acts on the first one that comes after the loaded test
// holds. It is a child of the panel and goes with it, so the two functions it holds must stay
// usable for the panel's lifetime.
class TDayViewPaintedMark final : public QObject {
public:
  TDayViewPaintedMark(QWidget* panel, QString fileName, std::function<bool()> loaded, std::function<QByteArray()> shown)
      : QObject(panel), m_fileName(std::move(fileName)), m_loaded(std::move(loaded)), m_shown(std::move(shown)) {
    panel->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_done && m_loaded()) {
      m_done = true;
      watched->removeEventFilter(this);
      // Queued: written once the paint event has been handled.
      QMetaObject::invokeMethod(this, [this] { write(); }, Qt::QueuedConnection);
    }
    // False passes the event on, so the panel still paints itself.
    return false;
  }

private:
  // The kernel's line reads like "VmHWM:   51234 kB"; cutting 6 characters and simplifying the
  // spaces leaves "51234 kB". If the status cannot be read, the figure stays blank but the file is
  // still written.
  void write() const {
    QByteArray peak;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) peak = line.mid(6).simplified();
    const QString partial = m_fileName + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write("VmHWM " + peak + '\n');
    file.write(m_shown() + '\n');
    file.close();
    // QFile::rename does not replace an existing file, so an old result has to go first.
    QFile::remove(m_fileName);
    QFile::rename(partial, m_fileName);
  }

  QString m_fileName;
  std::function<bool()> m_loaded;
  std::function<QByteArray()> m_shown;
  bool m_done = false;
};

// The in and out pictures of the staff list: a tick in a green box for a member who
// is in, an empty grey box for one who is out.
QPixmap staffImage(bool in) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(in ? QColor(0, 110, 0) : QColor(128, 128, 128));
  p.setBrush(in ? QColor(200, 240, 200) : QColor(235, 235, 235));
  // The half-pixel offset lays the one-pixel outline on whole pixels, so smoothing does not blur
  // it.
  p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
  if (in) {
    QPen pen(QColor(0, 110, 0));
    pen.setWidthF(2);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 4)}));
  }
  return pixmap;
}

// Draws each row's check box as the staff picture in the image column.
class TStaffImageDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Splits the row in two: the first 34 pixels get a white ground and the picture, and the style
  // draws the rest as a normal item. A selected row's highlight therefore starts to the right of
  // the picture.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Without this the style would draw its own check box next to the picture.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const bool in = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    painter->fillRect(QRect(option.rect.left(), option.rect.top(), StaffImageWidth, option.rect.height()), Qt::white);
    // Made once, on the first paint, and shared by all rows after that. A pixmap needs a running
    // application, so these cannot be globals.
    static const QPixmap inImage = staffImage(true), outImage = staffImage(false);
    const QPixmap& image = in ? inImage : outImage;
    // Centres the picture in its column: (34 - 16) / 2 = 9 pixels from the left edge of the row.
    painter->drawPixmap(option.rect.left() + (StaffImageWidth - image.width()) / 2,
                        option.rect.top() + (option.rect.height() - image.height()) / 2, image);
    opt.rect.setLeft(option.rect.left() + StaffImageWidth);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least 18 pixels, so that the 16-pixel picture keeps a pixel free above and below it when
    // the font is small.
    size.setHeight(std::max(size.height(), 18));
    return size;
  }
  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    return false;  // the list view toggles the ticks itself
  }
};

// The staff list: a click on a row's picture or Space ticks the member in or out
// without selecting the row; the arrows move the selection.
class TStaffListView : public QTreeWidget {
public:
  using QTreeWidget::QTreeWidget;

protected:
  void mousePressEvent(QMouseEvent* event) override {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The press is not passed on, so a click on the picture changes the tick but neither the
    // current row nor the selection.
    if (item && event->button() == Qt::LeftButton && event->position().x() < StaffImageWidth) {
      toggle(item);
      return;
    }
    QTreeWidget::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Qt reports the second press of a quick pair as a double click. The first press has already
    // changed the tick, so the second one is dropped.
    if (event->position().x() < StaffImageWidth) return;
    QTreeWidget::mouseDoubleClickEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space && currentItem()) {
      toggle(currentItem());
      return;
    }
    QTreeWidget::keyPressEvent(event);
  }

private:
  static void toggle(QTreeWidgetItem* item) {
    // Setting the state sends itemChanged, and the handler connected in BuildLayout stores the
    // tick from there.
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
};

// The bin picture at the bottom of the left column.
QPixmap binPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(64, 64, 64), 1.5));
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(QRectF(8, 9, 16, 20));
  p.drawRect(QRectF(6, 5, 20, 4));
  p.drawRect(QRectF(13, 2, 6, 3));
  for (int x : {12, 16, 20}) p.drawLine(QPointF(x, 12), QPointF(x, 26));
  return pixmap;
}

// Runs a handler of the staff list's own signals: a notice that arrives inside it
// (a tick stores the staff list) must not delete the row the signal is about.
class TStaffSignalScope {
public:
  // Remembers the earlier value rather than simply clearing the flag at the end. When one staff
  // list signal runs inside another, the flag stays set until the outer handler has finished.
  explicit TStaffSignalScope(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
  ~TStaffSignalScope() { m_flag = m_was; }

private:
  bool& m_flag;
  bool m_was;
};

// Locations count from 1, so location 1 is entry 0. The painting code accepts 1 to 6 as named
// rooms, and that limit must follow the length of this list.
const char* const LocationNames[] = {"Cons Room 1", "Cons Room 2", "Cons Room 3",
                                     "Vividaziz",   "NW Cons 1",   "NW Cons 2"};

}  // namespace

// ---------------------------------------------------------------------------

TDateTime TApplicationState::GetCalendarDate() { return m_form ? m_form->Calendar()->Date() : 0; }

void TApplicationState::SetCalendarDate(TDateTime date) {
  if (m_form) m_form->Calendar()->SetDate(date);
}

int32_t TApplicationState::GetCurrentStaffID() { return Mediator()->GetCurrentStaffID(); }

void TApplicationState::SetCurrentStaffID(int32_t staffID) { Mediator()->SetCurrentStaffID(staffID); }

TTestingWindowMaker SetTestingWindowMaker(TTestingWindowMaker maker) {
  std::lock_guard lock(g_makerMutex);
  // After the swap the parameter holds the maker that was set before, so the caller gets it back
  // and can restore it later.
  std::swap(g_testingWindowMaker, maker);
  return maker;
}

TMainForm* MainForm() { return g_mainForm; }

namespace {

// Hands a change the data server tells to the main window on the main thread: at once
// when told there, else queued to it (`queued` says which).
void TellMainForm(std::function<void(TMainForm&, bool queued)> tell) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no main thread to hand the change to, and it is
  // dropped.
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    if (TMainForm* form = MainForm()) tell(*form, false);
  } else {
    // The window is looked up again when the queued call runs, because it may have been closed in
    // the meantime.
    QMetaObject::invokeMethod(app, [tell = std::move(tell)] {
      if (TMainForm* form = MainForm()) tell(*form, true);
    }, Qt::QueuedConnection);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

const QString TMainForm::Caption = QStringLiteral("Arvale Professional");

// The parts are built before they are filled. The date, the staff list and the slot geometry are
// set before the window registers itself, so data server changes told during this time find no
// window.
TMainForm::TMainForm(QWidget* parent) : TNotificationForm(parent, Qt::Window) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(Caption);
  setSizeGripEnabled(false);
  RunDialog = [](QDialog& dialog) { return dialog.exec(); };
  BuildLayout();

  // What the create handler does.
  InstallApplicationExceptionHandler();
  CalendarDateChanged();
  ReloadStaffList();
  // The geometry is applied again when the window is shown; applying it now loads the
  // first day at the member's own slots, once.
  ApplySlotGeometry();
  // The services, the toolbar programs and the testing window are optional extras around the book,
  // which is complete by this point.
  StartEDentalServices();
  DetectToolbarPrograms();
  if (Mediator()->GetTestingMode()) ShowTestingWindow();

  StartMemoryTimer();
  if (const QString mark = qEnvironmentVariable(DayViewPaintedVariable); !mark.isEmpty())
    new TDayViewPaintedMark(m_book->AppointmentPanel(), mark, [this] { return m_bookLoads > 0; }, [this] {
      return "Day " + FormatDateTime(u"yyyy-mm-dd", m_book->Date()).toLatin1() + " staff " +
             QByteArray::number(Mediator()->GetCurrentStaffID()) + " appointments " + QByteArray::number(m_book->AppointmentCount());
    });
  // Handed to each patient window, which reaches the calendar date and the current staff member
  // through it.
  m_state = std::make_shared<TApplicationState>(this);
  SetApplicationHelpHandler([this] { ApplicationHelp(); });
  // Set before the two hooks below, since their notices look for the window here.
  g_mainForm = this;
  SetAppointmentChangedHook([](IDataServer* sender, uint8_t staffID, TDateTime date) {
    TellMainForm([=](TMainForm& form, bool queued) { form.AppointmentsChanged(sender, staffID, date, queued); });
  });
  SetObjectChangedHook([](IDataServer* sender, int32_t id, uint8_t kind) {
    TellMainForm([=](TMainForm& form, bool) { form.ObjectChanged(sender, id, kind); });
  });
}

TMainForm::~TMainForm() {
  // Destroying the staff list can still send row signals; with this flag set StaffListViewChange
  // ignores them.
  m_destroying = true;
  SetAppointmentChangedHook({});
  SetObjectChangedHook({});
  // Only the window that is registered clears the global, so destroying another instance leaves
  // the registered one in place.
  if (g_mainForm == this) {
    g_mainForm = nullptr;
    SetApplicationHelpHandler({});
  }
  SetApplicationExceptionHandler({});
  // The book's events reach into this window: they go before the window's parts.
  m_book->SetOnLoadAppointments({});
  m_book->OnPaintAppointment = nullptr;
  m_book->OnMakeAppt = m_book->OnMoveAppt = nullptr;
  m_book->OnApptSelected = m_book->OnApptDeselected = m_book->OnApptReselected = m_book->OnApptOpened = nullptr;
}

void TMainForm::BuildLayout() {
  // The layout is given in pixels of a 96-dpi screen with an 8-point system font
  // (13 pixels of text height): scale by the font actually used.
  const double scale = std::max(1.0, QFontMetrics(font()).height() / 13.0);
  // With a text height of 20 pixels the scale is 20 / 13, about 1.54, and the left column's 249
  // pixels become 383. A font smaller than 13 pixels keeps the design size, because the scale does
  // not go below 1.
  const auto px = [scale](int pixels) { return int(std::lround(pixels * scale)); };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top bar: current patient, free text, toolbar.
  auto* top = new QWidget(this);
  top->setFixedHeight(std::max(px(29), QFontMetrics(font()).height() + 12));
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(px(2), px(2), px(2), px(2));
  topLayout->setSpacing(px(4));
  m_patientCombo = new QComboBox(top);
  m_patientCombo->setObjectName(QStringLiteral("PatientCombo"));
  QFont bold = font();
  bold.setBold(true);
  m_patientCombo->setFont(bold);
  m_patientCombo->setFixedWidth(px(169));
  m_patientCombo->setToolTip(QStringLiteral("Current patient - drag from here to make a patient appointment"));
  // The activated signal comes from the user's choices and not from setCurrentIndex, so filling
  // the box from code does not choose a patient.
  connect(m_patientCombo, QOverload<int>::of(&QComboBox::activated), this, [this] {
    GuardEventHandler([this] { PatientComboClick(); });
  });
  topLayout->addWidget(m_patientCombo);
  m_freeTextLabel = new QLabel(QStringLiteral("Free Text"), top);
  m_freeTextLabel->setObjectName(QStringLiteral("FreeTextLabel"));
  m_freeTextLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_freeTextLabel->setContentsMargins(px(4), 0, px(4), 0);
  m_freeTextLabel->setToolTip(QStringLiteral("Drag from here to make a free text appointment"));
  topLayout->addWidget(m_freeTextLabel);
  m_toolBar = new QToolBar(top);
  m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
  topLayout->addWidget(m_toolBar, 1);
  outer->addWidget(top);
  BuildMenus();
  BuildToolBar();

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  // Left column: calendar, staff list, bin.
  auto* left = new QWidget(this);
  left->setFixedWidth(px(249));
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(px(4), px(4), px(4), px(4));
  leftLayout->setSpacing(px(4));
  m_calendar = new TOrrinCalendar(left);
  m_calendar->setObjectName(QStringLiteral("Calendar"));
  QFont calendarFont(MappedFontFamily(QStringLiteral("Fixedsys")));
  calendarFont.setPixelSize(px(15));
  m_calendar->setFont(calendarFont);
  QPalette calendarPalette = m_calendar->palette();
  calendarPalette.setColor(QPalette::WindowText, QColor(128, 0, 0));
  calendarPalette.setColor(QPalette::Text, QColor(128, 0, 0));
  m_calendar->setPalette(calendarPalette);
  m_calendar->setFixedSize(px(241), px(153));
  m_calendar->setFocusPolicy(Qt::StrongFocus);
  m_calendar->OnDateChanged = [this](QObject*) { GuardEventHandler([this] { CalendarDateChanged(); }); };
  leftLayout->addWidget(m_calendar);

  m_staffListView = new TStaffListView(left);
  m_staffListView->setObjectName(QStringLiteral("StaffListView"));
  m_staffListView->setColumnCount(1);
  m_staffListView->setHeaderLabels({QStringLiteral("Staff")});
  m_staffListView->setColumnWidth(0, px(237));
  // Together with the zero indentation this makes the rows start at the left edge. TStaffListView
  // compares mouse positions with the picture width and depends on that.
  m_staffListView->setRootIsDecorated(false);
  m_staffListView->setIndentation(0);
  m_staffListView->setFont(bold);
  m_staffListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_staffListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_staffListView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_staffListView->setItemDelegate(new TStaffImageDelegate(m_staffListView));
  m_staffListView->header()->setSectionsClickable(false);
  // A tick arrives as itemChanged and a move of the selection as currentItemChanged. Both go to
  // the same handler, which works out from the row and the current item what there is to do.
  connect(m_staffListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    TStaffSignalScope scope(m_inStaffSignal);
    GuardEventHandler([this, item] { StaffListViewChange(item); });
  });
  connect(m_staffListView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    TStaffSignalScope scope(m_inStaffSignal);
    GuardEventHandler([this, item] { StaffListViewChange(item); });
  });
  leftLayout->addWidget(m_staffListView, 1);

  m_image = new QLabel(left);
  m_image->setObjectName(QStringLiteral("Image"));
  m_image->setPixmap(binPicture());
  m_image->setFixedSize(32, 32);
  leftLayout->addWidget(m_image);
  body->addWidget(left);

  // Right: the date label above the book, on the member's colour.
  m_apptPanel = new QFrame(this);
  m_apptPanel->setObjectName(QStringLiteral("ApptPanel"));
  m_apptPanel->setAutoFillBackground(true);
  auto* apptLayout = new QVBoxLayout(m_apptPanel);
  apptLayout->setContentsMargins(px(4), px(4), px(4), px(4));
  apptLayout->setSpacing(px(4));
  // A long name is elided; the date after it stays whole.
  m_dateLabel = new TElidedLabel(m_apptPanel);
  m_dateLabel->setObjectName(QStringLiteral("DatePanelLabel"));
  QFont labelFont = FontWithCellHeight(QStringLiteral("MS Sans Serif"), px(16), true);
  m_dateLabel->setFont(labelFont);
  apptLayout->addWidget(m_dateLabel);
  m_book = new TAppointmentWindow(m_apptPanel);
  m_book->setObjectName(QStringLiteral("AppointmentWindow"));
  m_book->setFocusPolicy(Qt::StrongFocus);
  m_book->verticalScrollBar()->setSingleStep(16);
  m_book->OnPaintAppointment = [this](QPainter& canvas, TDateTime date, TDateTime start, quint16 length,
                                      QRect rect, qint32 ref, bool selected) {
    AppointmentWindowPaintAppointment(canvas, date, start, length, rect, ref, selected);
  };
  // The book asks for its appointments through this handler whenever it loads, so the changes of
  // date, staff member and slot geometry share one loading path.
  m_book->SetOnLoadAppointments([this](QObject* sender) { LoadStaffAppointments(sender); });
  apptLayout->addWidget(m_book, 1);
  body->addWidget(m_apptPanel, 1);

  auto* statusBar = new QStatusBar(this);
  statusBar->setObjectName(QStringLiteral("StatusBar"));
  statusBar->setSizeGripEnabled(false);
  m_statusPanel = new QLabel(statusBar);
  m_statusPanel->setFixedWidth(px(150));
  statusBar->addWidget(m_statusPanel);
  outer->addWidget(statusBar);

  BuildAppointmentHandling();

  setTabOrder(m_calendar, m_staffListView);
  setTabOrder(m_staffListView, m_book);
  resize(px(800), px(600));
}

void TMainForm::showEvent(QShowEvent* event) {
  TNotificationForm::showEvent(event);
  GuardEventHandler([this] { ApplySlotGeometry(); });
  // Once per window: showing it again (after a minimise) does not ask again.
  if (!m_firstRunPosted && Mediator()->GetWizardRan()) {
    m_firstRunPosted = true;
    // Queued, so the prompt comes up after the show event has been handled and does not hold it
    // up.
    QMetaObject::invokeMethod(this, [this] { GuardEventHandler([this] { FirstRunPrompt(); }); }, Qt::QueuedConnection);
  }
}

void TMainForm::StartEDentalServices() {
  try {
    // A failure to start is logged and goes no further, so the main window opens without these
    // services.
    if (std::shared_ptr<IeDentalServices> services = Mediator()->GeteDentalServices()) services->Start();
  } catch (const std::exception& e) {
    CodeSite().LogWarning(Format(u"eDental services not started: %s (%s)",
                                 {ExceptionMessage(e), ExceptionClassName(e)}));
  }
}

// ---------------------------------------------------------------------------
// Change notices

void TMainForm::Notify(uint8_t kind) {
  switch (kind) {
    case IMediator::ckStaff:
      // A row's handler is still using its item, and a reload would clear the list and delete that
      // item.
      if (m_inStaffSignal) {
        // Inside a row's own signal: reload once that signal has returned.
        if (!m_staffReloadPending) {
          m_staffReloadPending = true;
          QMetaObject::invokeMethod(this, [this] {
            m_staffReloadPending = false;
            GuardEventHandler([this] { ReloadStaffList(); });
          }, Qt::QueuedConnection);
        }
      } else {
        ReloadStaffList();
      }
      break;
    case IMediator::ckFeeScales:
      break;
    // New preferences can change the slots, the hours and the status colours, so the geometry is
    // applied and the panel repainted. Clearing the flag marks the category data as out of date.
    case IMediator::ckAppointmentPrefs:
      ApplySlotGeometry();
      m_book->AppointmentPanel()->update();
      m_categoriesBuilt = false;
      break;
    case IMediator::ckCurrentStaff:
      CurrentStaffChanged();
      break;
    case IMediator::ckPracticePreferences:
      UpdateEdiMenu();
      break;
    default:
      break;
  }
}

// Answers the mediator's notice that another member is current. The list is brought in line last
// and with its signals blocked, so the change does not go round again.
void TMainForm::CurrentStaffChanged() {
  RefreshSlotGeometry();
  UpdateDateLabel();
  const int32_t id = Mediator()->GetCurrentStaffID();
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  TStaffMember* member = id < 1 || !staff ? nullptr : staff->FindByID(id);
  // Root category 0 stands for no member, whether the ID is below 1, the staff list is missing or
  // the ID is not found in it.
  SetRootCategory(member ? member->RootCategoryID : 0);
  SelectStaffItem(id);
}

void TMainForm::SelectStaffItem(int32_t staffID) {
  // Unblocked, choosing the row here would run StaffListViewChange and set the same ID in the
  // mediator once more.
  const QSignalBlocker blocker(m_staffListView);
  QTreeWidgetItem* found = nullptr;
  for (int i = 0; i < m_staffListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_staffListView->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toInt() == staffID) found = item;
  }
  if (found) {
    m_staffListView->setCurrentItem(found);
  } else {
    m_staffListView->clearSelection();
    m_staffListView->setCurrentItem(nullptr);
  }
  m_staffListView->viewport()->update();
}

// ---------------------------------------------------------------------------
// Staff list and date label

void TMainForm::ReloadStaffList() {
  // Setting the current member at the end of a reload can bring further notices to this window; a
  // second reload inside the first would clear rows that are still in use.
  if (m_staffListBusy) return;
  m_staffListBusy = true;
  // Lowers the flag on every way out, an exception included. A flag left up would stop all later
  // reloads.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{m_staffListBusy};

  {
    // Filling the list changes ticks and the current row, which would otherwise be taken for the
    // user's own actions and stored.
    const QSignalBlocker blocker(m_staffListView);
    m_staffListView->clear();
    AddStaffOfType(int(TStaffType::stDentist));
    AddStaffOfType(int(TStaffType::stHygienist));
    // When the current member has no row, being hidden or gone, the first row is chosen instead.
    if (m_staffListView->topLevelItemCount() > 0 && m_staffListView->selectedItems().isEmpty())
      m_staffListView->setCurrentItem(m_staffListView->topLevelItem(0));
    m_staffListView->viewport()->update();
  }
  // Tells the mediator which row ended up chosen. After the fallback to the first row this makes
  // that row's member current, so the list and the book agree.
  SyncCurrentStaffFromList();
  UpdateDateLabel();
  BuildWeekMenu();
  BuildStaffMenus();
}

void TMainForm::AddStaffOfType(int kind) {
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  if (!staff) return;
  const int32_t current = Mediator()->GetCurrentStaffID();
  const TStaffType type = TStaffType(kind);
  for (int i = 0; i < staff->CountOfType(type); ++i) {
    TStaffMember* member = staff->GetOfType(type, i);
    if (!member || !member->Visible) continue;
    auto* item = new QTreeWidgetItem(m_staffListView, {ShownName(member->Name)});
    item->setData(0, Qt::UserRole, member->ID);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    if (member->ID == current) m_staffListView->setCurrentItem(item);
  }
  // Sets the ticks of all rows in the list, including those added by an earlier call for another
  // type. The signals are blocked by ReloadStaffList, so none of this is stored as a change.
  for (int i = 0; i < m_staffListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_staffListView->topLevelItem(i);
    const TStaffMember* member = staff->GetByID(item->data(0, Qt::UserRole).toInt());
    item->setCheckState(0, member->IsIn ? Qt::Checked : Qt::Unchecked);
  }
}

void TMainForm::SyncCurrentStaffFromList() {
  // An item can be current without being selected; such a row does not count as a choice.
  if (QTreeWidgetItem* item = m_staffListView->currentItem(); item && item->isSelected())
    Mediator()->SetCurrentStaffID(item->data(0, Qt::UserRole).toInt());
}

// Handles both ticks and moves of the selection. A tick on a row that is not the current one is
// stored, but leaves the current staff member as it is.
void TMainForm::StaffListViewChange(QTreeWidgetItem* item) {
  if (m_destroying || !item) return;
  const int32_t id = item->data(0, Qt::UserRole).toInt();
  if (id != 0 && !m_staffListBusy) StaffCheckChanged(item);
  if (item == m_staffListView->currentItem()) Mediator()->SetCurrentStaffID(id);
}

void TMainForm::StaffCheckChanged(QTreeWidgetItem* item) {
  const int32_t id = item->data(0, Qt::UserRole).toInt();
  const bool ticked = item->checkState(0) == Qt::Checked;
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  // itemChanged also comes for changes other than ticks, so only a real difference from the stored
  // state goes to the server.
  if (TStaffMember* member = staff ? staff->FindByID(id) : nullptr; member && member->IsIn != ticked) {
    if (std::shared_ptr<ITarvisServer> server = TarvisServer()) server->SetStaffMemberIsIn(uint8_t(id), ticked);
  }
  m_staffListView->viewport()->update();
}

// Null when the ID is below 1 or there is no staff list, which callers take to mean that nobody is
// current.
TStaffMember* TMainForm::CurrentStaffMember() const {
  const int32_t id = Mediator()->GetCurrentStaffID();
  if (id < 1) return nullptr;
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  if (!staff) return nullptr;
  return staff->GetByID(id);
}

uint32_t TMainForm::LabelColourFor(uint32_t colour) {
  if (colour == clBtnFace) return clMaroon;
  const uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  // Weighs the parts by how bright they look. Pure yellow gives (255 * 30 + 255 * 59) / 100 = 226
  // and gets black text; pure blue gives 255 * 11 / 100 = 28 and gets white. Exactly 150 still
  // gets white.
  const uint32_t luminance = (red * 30 + green * 59 + blue * 11) / 100;
  return luminance <= 150 ? clWhite : clBlack;
}

void TMainForm::UpdateDateLabel() {
  const TStaffMember* member = CurrentStaffMember();
  const QString name = member ? ShownName(member->Name) : QString();
  // With nobody current the panel takes the button face colour, and LabelColourFor answers maroon
  // for it.
  const uint32_t colour = member ? member->Color : clBtnFace;
  QPalette panel = m_apptPanel->palette();
  panel.setColor(QPalette::Window, ColorToQColor(colour));
  m_apptPanel->setPalette(panel);
  QPalette label = m_dateLabel->palette();
  label.setColor(QPalette::WindowText, ColorToQColor(LabelColourFor(colour)));
  m_dateLabel->setPalette(label);
  QString caption = Format(u"%s - %s", {name, FormatDateTime(u"dddd, mmmm d, yyyy", m_calendar->Date())});
  // Appointments outside the book's hours would otherwise go unnoticed.
  if (const int hidden = m_book->HiddenCount(); hidden > 0)
    caption += Format(u" (%d outside the book's hours)", {hidden});
  m_dateLabel->setText(caption);
  // Everything after the name is kept whole. For a name of 7 characters in a caption of 40 the
  // last 33 are kept, and only the name is shortened.
  m_dateLabel->SetKeptEnd(caption.size() - name.size());
}

void TMainForm::CalendarDateChanged() {
  // The book goes first, because the label reads the number of hidden appointments from it.
  m_book->SetDate(m_calendar->Date());
  UpdateDateLabel();
}

// ---------------------------------------------------------------------------
// Current patient and the patient window

int32_t TMainForm::CurrentPatientID() const { return m_currentPatient ? m_currentPatient->GetID() : 0; }

void TMainForm::SetCurrentPatient(int32_t patientID) {
  // ID 0 is ignored, so this method cannot clear the current patient, and choosing the same
  // patient again does not fetch it anew.
  if (patientID == 0 || patientID == CurrentPatientID()) return;
  const std::shared_ptr<IDataServer> server = ConnectedDataServer();
  auto patient = std::dynamic_pointer_cast<IPatient>(server->Get(patientID));
  // Thrown before anything is changed, so the earlier patient stays current and shown.
  if (!patient) throw EArvaleError(Format(u"Object %d is not a patient", {patientID}));
  m_currentPatient = patient;
  ShowCurrentPatient();
}

// Keeps the box as a list of recent patients with the current one on top. With entries A, B, C and
// C chosen, C is removed from position 2 and inserted at 0, giving C, A, B.
void TMainForm::ShowCurrentPatient() {
  const QSignalBlocker blocker(m_patientCombo);
  if (m_currentPatient) {
    const int32_t id = m_currentPatient->GetID();
    // Runs from the end so that removals do not shift the entries still to be checked, and stops
    // before entry 0, which is dealt with below.
    for (int i = m_patientCombo->count() - 1; i > 0; --i)
      if (m_patientCombo->itemData(i).toInt() == id) m_patientCombo->removeItem(i);
    if (m_patientCombo->count() == 0 || m_patientCombo->itemData(0).toInt() != id)
      m_patientCombo->insertItem(0, m_currentPatient->GetFullName(), id);
    else
      m_patientCombo->setItemText(0, m_currentPatient->GetFullName());
    m_patientCombo->setCurrentIndex(0);
  } else {
    m_patientCombo->setCurrentIndex(-1);
  }
  UpdatePatientDragMode();
}

void TMainForm::UpdatePatientDragMode() {
  // Dragging from the box makes a patient appointment, so the property is off while there is no
  // current patient.
  m_patientCombo->setProperty("dragAutomatic", CurrentPatientID() > 0);
}

void TMainForm::PatientComboClick() {
  const QVariant data = m_patientCombo->currentData();
  // An entry without data becomes ID 0, which SetCurrentPatient ignores.
  SetCurrentPatient(data.isValid() ? data.toInt() : 0);
  FollowPatientDentist();
}

void TMainForm::FollowPatientDentist() {
  // A patient whose dentist ID is 0 leaves the current staff member alone.
  if (m_currentPatient && m_currentPatient->GetDentist() != 0)
    Mediator()->SetCurrentStaffID(m_currentPatient->GetDentist());
}

bool TMainForm::ChoosePatient(int32_t patientID, bool open) {
  SetCurrentPatient(patientID);
  FollowPatientDentist();
  // The result tells whether the patient window was closed with OK, so it is false when no window
  // was asked for, although the patient has been chosen.
  return open ? OpenPatientWindow(patientID, -1) : false;
}

bool TMainForm::OpenPatientWindow(int32_t patientID, int32_t courseID, const QString& tabCaption) {
  const std::shared_ptr<IDentalFactory> factory = DentalFactory();
  if (!factory) throw EArvaleError(QStringLiteral("The patient window is not available"));
  const std::shared_ptr<IPatientForm> form = factory->NewPatientForm(m_state);
  try {
    form->SetPatientID(patientID);
    // A negative course ID means that no particular course was asked for; ChoosePatient passes -1.
    if (courseID >= 0) form->SetCourseID(courseID);
  } catch (const EFeeCodeError& e) {
    // A course whose fees cannot be worked out still opens.
    WriteAppLogException(e);
  }
  if (!tabCaption.isEmpty()) form->ShowTab(tabCaption);
  const bool ok = form->ShowModal() == 1;
  // Takes the ID from the window and not from the parameter, since the window may show another
  // patient by the time it is closed. Without OK the current patient stays.
  if (ok) SetCurrentPatient(form->GetPatientID());
  return ok;
}

void TMainForm::ShowTestingWindow() {
  // The window is made on the first call and kept, so later calls show the same one again.
  if (!m_testingWindow) {
    TTestingWindowMaker maker;
    {
      std::lock_guard lock(g_makerMutex);
      maker = g_testingWindowMaker;
    }
    if (!maker) {
      CodeSite().LogWarning(QStringLiteral("No automated-testing window is registered"));
      return;
    }
    m_testingWindow = maker(this);
    if (!m_testingWindow) return;
  }
  m_testingWindow->show();
  m_testingWindow->showMinimized();
}

void TMainForm::StartMemoryTimer() {
  // A registry key that is missing or cannot be read leaves this false, so the figures do not
  // appear and no timer is made.
  bool on = false;
  try {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Debug")))
      on = registry.ReadBool(QStringLiteral("MemoryLogging"), false);
  } catch (const std::exception&) {
  }
  if (!on) return;
  m_memoryTimer = new QTimer(this);
  m_memoryTimer->setInterval(1000);
  connect(m_memoryTimer, &QTimer::timeout, this, [this] {
    ShowMemoryFigures(m_memoryFigures, [this](const QString& text) { m_statusPanel->setText(text); });
  });
  m_memoryTimer->start();
}

// ---------------------------------------------------------------------------
// Stored appointment changes

void TMainForm::AppointmentsChanged(IDataServer*, uint8_t staffID, TDateTime date, bool fromNetwork) {
  // The book's Date may carry a time of day: the whole day counts.
  if (DateOf(date) != DateOf(m_book->Date())) return;
  // The book shows one member's day; a change for another member needs no reload, because that day
  // is read afresh when it is chosen.
  if (staffID != Mediator()->GetCurrentStaffID()) return;
  if (!fromNetwork) {
    PostBookReload();
    return;
  }
  if (!m_networkReloadTimer) {
    m_networkReloadTimer = new QTimer(this);
    m_networkReloadTimer->setSingleShot(true);
    m_networkReloadTimer->setInterval(NetworkReloadDelayMs);
    connect(m_networkReloadTimer, &QTimer::timeout, this, [this] { PostBookReload(); });
  }
  // A timer that is already running is not started again. A steady stream of network changes
  // therefore delays the reload by one interval at most, instead of putting it off each time.
  if (!m_networkReloadTimer->isActive()) m_networkReloadTimer->start();
}

// With the entry gone from the cache, the repaint fetches the patient again through CachedPatient.
// The box at the top is then brought up to date as well.
void TMainForm::ObjectChanged(IDataServer*, int32_t id, uint8_t) {
  // Only that patient's entry goes: the others stay kept until the day reloads.
  if (m_patients.remove(id) > 0) m_book->AppointmentPanel()->update();
  PatientNamesChanged(id);
}

void TMainForm::PatientNamesChanged(int32_t id) {
  // Patients that are not in the box have no text to refresh, so they are not loaded.
  if (id <= 0 || m_patientCombo->findData(id) < 0) return;
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) return;
  std::shared_ptr<IPatient> patient;
  try {
    patient = std::dynamic_pointer_cast<IPatient>(server->Load(id));
  } catch (const Exception& e) {
    WriteAppLogException(e);  // deleted or unreadable: the box keeps what it showed
  }
  if (!patient) return;
  // The current patient is replaced by the newly loaded object, so later reads such as the dentist
  // see the stored change.
  if (id == CurrentPatientID()) m_currentPatient = patient;
  const QSignalBlocker blocker(m_patientCombo);
  for (int i = 0; i < m_patientCombo->count(); ++i)
    if (m_patientCombo->itemData(i).toInt() == id) m_patientCombo->setItemText(i, patient->GetFullName());
}

void TMainForm::PostBookReload() {
  // A save with notification tells twice, a bracket of saves many times: one reload
  // after the handler that saved has returned.
  if (m_reloadPending) return;
  m_reloadPending = true;
  QMetaObject::invokeMethod(this, [this] { BookReloadMessage(); }, Qt::QueuedConnection);
}

QJsonObject TMainForm::WidgetMapDetails() const {
  // A running network timer counts as a pending reload too, because the book is going to change
  // once it fires.
  const bool gathering = m_networkReloadTimer && m_networkReloadTimer->isActive();
  return QJsonObject{{QStringLiteral("reloadPending"), m_reloadPending || m_staffReloadPending || gathering}};
}

void TMainForm::BookReloadMessage() {
  // Cleared before the reload, so that a change told while the book is reloading can queue another
  // one.
  m_reloadPending = false;
  GuardEventHandler([this] { m_book->Reload(); });
}

// ---------------------------------------------------------------------------
// Slot geometry

int TMainForm::SlotsPerHourOf(const TStaffMember* member) const {
  // A dentist's own value wins unless it is 0, which means that the practice's value applies.
  // Other staff, and a null member, fail the cast and take the practice's value.
  if (const auto* dentist = dynamic_cast<const TDentist*>(member); dentist && dentist->SlotsPerHour != 0)
    return dentist->SlotsPerHour;
  const std::shared_ptr<IAppointmentPrefs> prefs = Mediator()->GetAppointmentPrefs();
  return prefs ? prefs->GetSlotsPerHour() : DefaultSlotsPerHour;
}

int TMainForm::CurrentSlotsPerHour() const {
  int perHour = 0, first = 0, last = 0;
  ValidSlotGeometry(perHour, first, last);
  return perHour;
}

// Fills in values that the book can show, whatever is stored. The slots and the hours are checked
// separately, so a bad value in one does not throw away the other.
void TMainForm::ValidSlotGeometry(int& slotsPerHour, int& firstHour, int& lastHour) const {
  const std::shared_ptr<IAppointmentPrefs> prefs = Mediator()->GetAppointmentPrefs();
  const TStaffMember* member = nullptr;
  // A current ID that cannot be resolved is treated as if nobody were current, so the practice's
  // values apply.
  try {
    member = CurrentStaffMember();
  } catch (const std::exception&) {
  }
  QStringList problems;
  slotsPerHour = SlotsPerHourOf(member);
  if (!validSlots(slotsPerHour)) {
    problems << Format(u"slots per hour %d", {slotsPerHour});
    // A dentist stored with 5 slots gets the practice's value if that one is valid, and otherwise
    // 6.
    slotsPerHour = prefs && validSlots(prefs->GetSlotsPerHour()) ? prefs->GetSlotsPerHour() : DefaultSlotsPerHour;
  }
  firstHour = prefs ? prefs->GetFirstHour() : DefaultFirstHour;
  lastHour = prefs ? prefs->GetLastHour() : DefaultLastHour;
  // Hours 18 to 9 fail the last test and become 8 to 20. Both ends are replaced together, since
  // one stored end with one default end could again be the wrong way round.
  if (firstHour < 0 || lastHour > 24 || firstHour >= lastHour) {
    problems << Format(u"hours %d to %d", {firstHour, lastHour});
    firstHour = DefaultFirstHour;
    lastHour = DefaultLastHour;
  }
  if (!problems.isEmpty()) {
    const QString text = Format(u"Appointment book: stored %s cannot be shown; using %d slots per hour, %d to %d",
                                {problems.join(QStringLiteral(", ")), slotsPerHour, firstHour, lastHour});
    // This runs on each change of staff member, so the same warning is logged once and not
    // repeated until its text changes.
    if (text != m_lastGeometryWarning) CodeSite().LogWarning(text);
    m_lastGeometryWarning = text;
  }
}

void TMainForm::ApplySlotGeometry() {
  int perHour = 0, first = 0, last = 0;
  ValidSlotGeometry(perHour, first, last);
  m_book->SetSlotGeometry(perHour, first, last);
}

void TMainForm::RefreshSlotGeometry() {
  // Hours are the same for the whole practice, so a change of member can alter only the slots per
  // hour. When these are equal, the reload alone brings in the new member's day.
  if (CurrentSlotsPerHour() != m_book->SlotsPerHour()) {
    ApplySlotGeometry();
  } else {
    m_book->Reload();
  }
}

// ---------------------------------------------------------------------------
// Loading the book

void TMainForm::LoadStaffAppointments(QObject* sender) {
  // Comes before the caches are cleared below, so that an edit in progress is committed before the
  // appointments behind it are dropped.
  CommitApptEdit();
  auto* book = qobject_cast<TAppointmentWindow*>(sender);
  if (!book) return;
  // The main book follows the current staff member. Any other book names its member in its tag,
  // and leaves the caches and the date label alone.
  const bool own = book == m_book;
  if (own) {
    // The painted-day mark waits for this count to rise above 0.
    ++m_bookLoads;
    m_appointments.clear();
    m_patients.clear();
  }
  const int32_t current = Mediator()->GetCurrentStaffID();
  if (current == 0) {
    if (own) UpdateDateLabel();
    return;
  }
  const int32_t staffID = own ? current : book->Tag();
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  // The server takes the ID as a single byte. Without the check an ID of 256 would turn into 0 and
  // ask for another member's day.
  if (server && staffID > 0 && staffID <= 255) {
    for (int32_t id : server->ListStaffDayAppointments(uint8_t(staffID), book->Date())) AddOneAppointment(book, id);
  }
  if (own) UpdateDateLabel();
}

void TMainForm::AddOneAppointment(TAppointmentWindow* book, int32_t id) {
  // An appointment that cannot be loaded is logged and skipped, so the rest of the day still
  // appears.
  try {
    const std::shared_ptr<IDataServer> server = ConnectedDataServer();
    auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Get(id));
    if (!appointment) throw EArvaleError(Format(u"Object %d is not an appointment", {id}));
    const TDateTime start = appointment->GetDateTime();
    // Whole minutes of the duration; a duration of a day or more (or below 0) is cut
    // to the rest of the appointment's day.
    const double seconds = std::round(appointment->GetDuration() * 86400.0);
    const int dayMinutes = 24 * 60;
    // A time in the last half minute of the day rounds up to 1440; the remainder turns that into
    // 0, which keeps the value within 0 to 1439.
    const int startMinute = int(std::lround(TimeOf(start) * 1440.0)) % dayMinutes;
    // Part minutes are dropped, so 90 seconds give 1. Zero, negative and non-finite durations give
    // 0. The limit is applied before the conversion to int, because a huge duration would not fit.
    int length = seconds <= 0 || !std::isfinite(seconds) ? 0 : int(std::min(seconds / 60.0, double(dayMinutes)));
    // An appointment at 23:30 starts at minute 1410. Lasting 60 minutes, it exceeds the 1440 -
    // 1410 = 30 that are left and is shown with 30.
    if (length >= dayMinutes || length > dayMinutes - startMinute) {
      CodeSite().LogWarning(Format(u"Appointment %d lasts beyond its day; shown to the end of the day", {id}));
      length = dayMinutes - startMinute;
    }
    book->AddAppointment(quint16(length), id, start);
    // The caches belong to the main book; loading another book must not add to them.
    if (book == m_book) m_appointments.insert(id, appointment);
  } catch (const std::exception& e) {
    WriteAppLogFormat(u"Exception %s (%s) loading appointment ID %d",
                      {ExceptionMessage(e), ExceptionClassName(e), id});
  }
}

void TMainForm::SetApptTimes(IAppointment& appointment, int length, TDateTime start) {
  appointment.SetDateTime(start);
  // The length is in minutes and is stored as a fraction of a day: 90 becomes 1 hour 30, which is
  // 0.0625.
  appointment.SetDuration(EncodeTime(length / 60, length % 60, 0, 0));
}

std::shared_ptr<IAppointment> TMainForm::CachedAppointment(qint32 ref) {
  if (auto found = m_appointments.constFind(ref); found != m_appointments.constEnd()) return *found;
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) return nullptr;
  auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Load(ref));
  // Only an appointment that was found is kept, so one that is missing is asked for again at the
  // next paint.
  if (appointment) m_appointments.insert(ref, appointment);
  return appointment;
}

std::shared_ptr<IPatient> TMainForm::CachedPatient(int32_t id) {
  if (auto found = m_patients.constFind(id); found != m_patients.constEnd()) return *found;
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) return nullptr;
  auto patient = std::dynamic_pointer_cast<IPatient>(server->Load(id));
  // Unlike appointments, a patient that was not found is kept as null. The server is then not
  // asked on every repaint; the entry goes when that object changes or the day reloads.
  m_patients.insert(id, patient);
  return patient;
}

// ---------------------------------------------------------------------------
// Painting a box

void TMainForm::AppointmentWindowPaintAppointment(QPainter& canvas, TDateTime, TDateTime, quint16, QRect rect,
                                                  qint32 ref, bool selected) {
  // The book's painter is shared by all boxes, so the pen, brush and font set here are put back,
  // both on the early return below and at the end.
  canvas.save();
  try {
    // Edges as the box's pixels run: left and top inclusive, right and bottom not.
    int left = rect.left(), top = rect.top(), right = rect.left() + rect.width(), bottom = rect.top() + rect.height();
    // Moves the outline of a box at the left edge just out of view, so no line is drawn there.
    if (left == 0) left = -1;
    const std::shared_ptr<IAppointment> appointment = CachedAppointment(ref);
    if (!appointment) {
      canvas.restore();
      return;
    }
    const QPaintDevice* device = canvas.device();
    const bool printing = device && device->devType() == QInternal::Printer;
    QFont font = canvas.font();
    // Paper gets its own small font and a white ground, while the screen uses the painter's font
    // and the status colours.
    if (printing) {
      font = QFont(MappedFontFamily(QStringLiteral("Arial")));
      font.setPointSize(7);
    }
    const QPalette palette = QApplication::palette();
    canvas.setPen(palette.color(QPalette::WindowText));
    QColor textColour = palette.color(QPalette::WindowText);
    QColor brush = Qt::white;
    // The highlight replaces the status colour while a box is selected.
    if (selected) {
      textColour = palette.color(QPalette::HighlightedText);
      brush = palette.color(QPalette::Highlight);
    } else if (!printing) {
      const std::shared_ptr<IAppointmentPrefs> prefs = Mediator()->GetAppointmentPrefs();
      if (prefs) brush = ColorToQColor(prefs->GetStateColour(int(appointment->GetStatus())));
    }
    canvas.setBrush(brush);
    // An outline covers one pixel more than the width given to drawRect. From left 10 to right 110
    // the width is 99, which covers pixels 10 to 109 and stays inside the box.
    canvas.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));

    const int32_t patientID = appointment->GetPatientID();
    const int middle = (left + right) / 2;
    // With a patient the box is split: pictures and name on the left, category text on the right.
    // With edges -1 and 200 the middle is 99, so the name may use 0 to 98 and the text 102 to 199.
    // Without a patient the text has the full width.
    int tl = left + 1, tt = top + 1, tr = (patientID != 0 ? middle : right) - 1, tb = bottom - 1;
    canvas.setPen(textColour);
    canvas.setBrush(Qt::NoBrush);

    if (patientID != 0) {
      const std::shared_ptr<IPatient> patient = CachedPatient(patientID);
      const QList<QPixmap>& images = TTarvisModule::Images();
      // Each picture moves the left edge on, so the next picture and then the name follow
      // directly, without gaps for pictures that do not apply.
      const auto icon = [&](int index, int advance) {
        canvas.drawPixmap(tl, tt, images[index]);
        tl += advance;
      };
      if (appointment->GetRemindersSent() > 0) icon(TTarvisModule::ReminderSentImage, 12);
      if (patient) {
        if (auto dental = std::dynamic_pointer_cast<IDentalPatient>(patient);
            dental && dental->GetDentalStatus().Contains(TDentalState::dsMedicalAlert))
          icon(TTarvisModule::MedicalAlertImage, 12);
        // The margin of half a hundredth keeps a rounding remainder in the balance from counting
        // as money owed.
        if (patient->GetOutstandingBalance() > 0.005) icon(TTarvisModule::MoneyOwedImage, 7);
      }
      QString name;
      if (!patient)
        name = Format(u"No patient %d", {patientID});
      else if (printing)
        name = Format(u"%s (%d, %s)", {patient->GetFullName(), patient->GetCode(), DateToText(patient->GetDOB())});
      else
        name = patient->GetFullName();
      if (const uint8_t location = appointment->GetLocation(); location != 0) {
        name += u' ';
        // Location 2 adds "in Cons Room 2", and a number above 6 adds "- Off Site". Location 0 has
        // been left out above.
        name += location <= 6 ? QStringLiteral("in ") + QLatin1String(LocationNames[location - 1])
                              : QStringLiteral("- Off Site");
      }
      // A time of 0 means that no arrival is recorded; otherwise the name ends in something like "
      // (9:05am)".
      if (!name.isEmpty() && appointment->GetInTime() != 0)
        name += QStringLiteral(" (") + FormatDateTime(u"h:nnam/pm", appointment->GetInTime()) + u')';
      QFont boldFont = font;
      boldFont.setBold(true);
      canvas.setFont(boldFont);
      canvas.save();
      // Text drawn at a point is neither wrapped nor cut, so a long name would run into the
      // category text. The point gives the baseline, hence the font's ascent is added to the top.
      canvas.setClipRect(QRect(tl, tt, std::max(0, tr - tl), std::max(0, tb - tt)), Qt::IntersectClip);
      canvas.drawText(QPoint(tl + 2, top + 2 + QFontMetrics(boldFont, canvas.device()).ascent()), name);
      canvas.restore();
      tl = middle + 3;
      tr = right - 1;
    } else {
      tl += 2;
      tr -= 2;
    }
    tt += 1;
    // Without a patient the category text is all the box says, so it takes over the bold type of
    // the name.
    font.setBold(patientID == 0);
    canvas.setFont(font);
    const QString text = Mediator()->GetAppointmentCategoryText(appointment, false);
    // In a very narrow or low box no room is left after the margins, and the text is left out.
    if (!text.isEmpty() && tr > tl && tb > tt)
      canvas.drawText(QRect(tl, tt, tr - tl, tb - tt), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  } catch (...) {
    // A box that cannot be painted stays as far as it was drawn.
  }
  canvas.restore();
}

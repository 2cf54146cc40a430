// What reception does to an appointment in the main window's book: booking by a drag
// from the current patient or "Free Text", moving and stretching a box, the notes
// editor over the selected box, the bin, and the appointment popup (state, recall,
// categories, move or copy to another member). Each change is saved at once with
// notification; the saved change comes back as one reload of the book.

#include "shell/TarvisMain.h"

#include "model/Appointments.h"
#include "model/StaffUnit.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "shell/Appoint.h"
#include "shell/CopyToFrm.h"
#include "ui/SharedWidgetRoutines.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <QTextCursor>

#include <algorithm>
#include <functional>

namespace {

// Lies outside 0 to 4, the range AppointmentStateClick accepts, so an item carrying it can't be
// taken for a status.
constexpr int NoTag = 9999;         // items that are not states
constexpr int CategoriesTag = -2;   // the categories submenu
// Negative on purpose: BuildStaffMenus deletes the entries whose data is 0 or more and so leaves
// these two in place when the staff list is rebuilt.
constexpr int KeptStaffTag = -1;    // "&Multiple..." and its separator
// In pixels. A short appointment gives a box too low to type in, so the editor may reach below its
// box.
constexpr int MinimumEditorHeight = 60;

// Throws instead of returning null, so callers in this file use the result without a check of
// their own.
std::shared_ptr<IDataServer> server() {
  std::shared_ptr<IDataServer> s = DataServer();
  if (!s) throw EArvaleError(QStringLiteral("No data server is connected"));
  return s;
}

// Every action under a menu, at every depth (a submenu counts by its own action).
void forEachAction(QMenu* menu, const std::function<void(QAction*)>& visit) {
  // An entry is visited before the entries of its submenu, and the submenu's own entry is passed
  // to the visitor as well.
  for (QAction* action : menu->actions()) {
    visit(action);
    if (QMenu* sub = action->menu()) forEachAction(sub, visit);
  }
}

}  // namespace

TApptEdit::TApptEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("ApptEdit"));
  setFrameShape(QFrame::NoFrame);
  // Tab leaves the editor for the next control instead of putting a tab character into the notes.
  setTabChangesFocus(true);
  hide();
}

void TApptEdit::keyPressEvent(QKeyEvent* event) {
  // Escape with a modifier key still goes to the base class. Accepting the plain key stops it from
  // travelling up to the parent widgets.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Wiring

void TMainForm::BuildAppointmentHandling() {
  // The start time, length, reference and accept flag are passed on by reference, so what the
  // handlers write into them reaches the book.
  m_book->OnMakeAppt = [this](QObject* sender, QObject* source, TDateTime& start, quint16& length, qint32& ref,
                              bool& accept) { AppointmentWindowMakeAppt(sender, source, start, length, ref, accept); };
  m_book->OnMoveAppt = [this](QObject* sender, QObject* source, TDateTime& start, quint16& length, qint32& ref,
                              bool& accept) { AppointmentWindowMoveAppt(sender, source, start, length, ref, accept); };
  m_book->OnApptSelected = [this](QObject* s, TDateTime t, quint16 l, qint32 r) { AppointmentWindowApptSelected(s, t, l, r); };
  m_book->OnApptDeselected = [this](QObject* s, TDateTime t, quint16 l, qint32 r) {
    AppointmentWindowApptDeselected(s, t, l, r);
  };
  m_book->OnApptReselected = [this](QObject* s, TDateTime t, quint16 l, qint32 r) {
    AppointmentWindowApptReselected(s, t, l, r);
  };
  m_book->OnApptOpened = [this](QObject* s, TDateTime t, quint16 l, qint32 r) { AppointmentWindowApptOpened(s, t, l, r); };

  // Drag sources: the current patient and "Free Text".
  StartDragFrom = [](QWidget* source) {
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    // The data is empty because the format alone marks the drag as one for the book. What is being
    // dragged is told by the source widget, which ImageDragOver and AppointmentWindowMakeAppt
    // compare with the known controls.
    mime->setData(TAppointmentWindow::DragMimeType(), QByteArray());
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction | Qt::MoveAction);
  };
  m_patientCombo->installEventFilter(this);
  m_freeTextLabel->installEventFilter(this);
  m_image->setAcceptDrops(true);
  m_image->installEventFilter(this);

  // The popup.
  m_appointmentPopup = new QMenu(this);
  m_appointmentPopup->setObjectName(QStringLiteral("AppointmentPopup"));
  // Makes an entry and files it under its object name in m_popupItems, where the other methods
  // look it up. The tag is stored as the action's data.
  const auto item = [this](QMenu* menu, const QString& name, const QString& caption, int tag) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setData(tag);
    m_popupItems.insert(name, action);
    return action;
  };
  const auto separator = [](QMenu* menu, int tag) { menu->addSeparator()->setData(tag); };
  auto* states = new QActionGroup(this);
  // At most one of the grouped states is ticked, and none may be. That is needed for a cancelled
  // appointment, whose item stands outside the group.
  states->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const struct {
    const char* name;
    const char* caption;
    bool radio;
  } stateItems[] = {{"NormalItem", "&Normal", true},     {"CheckedInItem", "Check &In", true},
                    {"CheckedOutItem", "Check &Out", true}, {"Failed1", "&Failed", true},
                    {"Cancelled1", "&Cancelled", false}};
  // The position in the table becomes the tag, which AppointmentStateClick casts straight to
  // TAppointmentStatus. The rows must therefore stay in the order of the status values: a click on
  // the third row, for example, stores status 2.
  for (int tag = 0; tag < 5; ++tag) {
    if (tag == 4) separator(m_appointmentPopup, 0);
    QAction* action = item(m_appointmentPopup, stateItems[tag].name, stateItems[tag].caption, tag);
    action->setCheckable(true);
    if (stateItems[tag].radio) states->addAction(action);
    // Bound to triggered and not to toggled, because AppointmentPopupPopup calls setChecked on
    // these items at each opening. That emits toggled, and a handler there would save the
    // appointment merely because the menu was shown.
    connect(action, &QAction::triggered, this, [this, action] { GuardEventHandler([this, action] { AppointmentStateClick(action); }); });
  }
  separator(m_appointmentPopup, 0);
  QAction* recall = item(m_appointmentPopup, QStringLiteral("RecallItem"), QStringLiteral("&Recall"), NoTag);
  recall->setCheckable(true);
  connect(recall, &QAction::triggered, this, [this] { GuardEventHandler([this] { RecallItemClick(); }); });
  separator(m_appointmentPopup, 0);
  const auto submenu = [&](const QString& name, const QString& caption, int tag) {
    auto* menu = new QMenu(caption, m_appointmentPopup);
    menu->setObjectName(name + QStringLiteral("Menu"));
    QAction* action = m_appointmentPopup->addMenu(menu);
    action->setObjectName(name);
    action->setData(tag);
    m_popupItems.insert(name, action);
    return menu;
  };
  submenu(QStringLiteral("MoveToItem"), QStringLiteral("&Move to"), NoTag);
  QMenu* copyTo = submenu(QStringLiteral("CopyToItem"), QStringLiteral("&Copy to"), NoTag);
  QAction* multiple = item(copyTo, QStringLiteral("Multiple1"), QStringLiteral("&Multiple..."), KeptStaffTag);
  connect(multiple, &QAction::triggered, this, [this] { GuardEventHandler([this] { Multiple1Click(); }); });
  separator(copyTo, KeptStaffTag);
  separator(m_appointmentPopup, 0);
  submenu(QStringLiteral("CategoriesItem"), QStringLiteral("&Categories"), CategoriesTag);
  // Ticks and enabled states are worked out afresh at each opening, so the menu follows the box
  // selected at that moment.
  connect(m_appointmentPopup, &QMenu::aboutToShow, this, [this] { GuardEventHandler([this] { AppointmentPopupPopup(); }); });

  // A right click on the area, or the context-menu key or Shift+F10 on the book.
  m_book->AppointmentPanel()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_book->AppointmentPanel(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupAppointmentMenu(m_book->AppointmentPanel()->mapToGlobal(pos)); });
  auto* popupKey = new QAction(m_book);
  popupKey->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
  // The shortcut works while the book or one of its child widgets has the focus, and not elsewhere
  // in the window.
  popupKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  m_book->addAction(popupKey);
  connect(popupKey, &QAction::triggered, this, [this] {
    QWidget* panel = m_book->AppointmentPanel();
    const TAppointmentWrapper* selected = m_book->Selected();
    // The menu opens at the middle of the box's top edge: a box with its left at 100 and a width
    // of 80 gives x = 140. With nothing selected it opens at the area's top left corner.
    const QPoint at = selected ? selected->Rect.topLeft() + QPoint(selected->Rect.width() / 2, 0) : QPoint(0, 0);
    PopupAppointmentMenu(panel->mapToGlobal(at));
  });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_image) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this one cast serves both event types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasFormat(TAppointmentWindow::DragMimeType()) && ImageDragOver(drag->source()))
          drag->acceptProposedAction();
        else
          drag->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QObject* source = drop->source();
        drop->acceptProposedAction();
        GuardEventHandler([this, source] { ImageDragDrop(source); });
        return true;
      }
      default:
        break;
    }
  } else if (watched == m_patientCombo || watched == m_freeTextLabel) {
    return DragSourceEvent(static_cast<QWidget*>(watched), event);
  }
  return TNotificationForm::eventFilter(watched, event);
}

// A press on a source starts a drag once the mouse has moved the platform's drag
// distance. The combo, which opens on a press, opens on the release instead while
// it holds a patient.
bool TMainForm::DragSourceEvent(QWidget* source, QEvent* event) {
  const bool combo = source == m_patientCombo;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Without a current patient there is nothing to drag, so the combo gets its press back and
      // opens in the usual way.
      if (mouse->button() != Qt::LeftButton || (combo && CurrentPatientID() <= 0)) return false;
      m_dragPressSource = source;
      m_dragPressPos = mouse->position().toPoint();
      // Swallowing the press keeps the combo's list closed until it is known whether a drag
      // follows. The label has no such action, so its press passes on.
      return combo;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (m_dragPressSource != source || !(mouse->buttons() & Qt::LeftButton)) return false;
      // The distance is the horizontal plus the vertical movement: 6 right and 3 down count as 9,
      // which starts no drag where the platform asks for 10.
      if ((mouse->position().toPoint() - m_dragPressPos).manhattanLength() < QApplication::startDragDistance())
        return combo;
      // Cleared before the drag starts, because QDrag::exec runs until the drop. Later moves or a
      // release then can't be taken as belonging to this press.
      m_dragPressSource = nullptr;
      if (StartDragFrom) StartDragFrom(source);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (m_dragPressSource != source) return false;
      m_dragPressSource = nullptr;
      // Reached when the press did not turn into a drag, so this release does what the swallowed
      // press would have done.
      if (combo) m_patientCombo->showPopup();
      return combo;
    }
    default:
      return false;
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Running this again from done does no harm: the first call hides the editor, and CommitApptEdit
  // returns at once for a hidden one.
  GuardEventHandler([this] { CommitApptEdit(); });
  TNotificationForm::closeEvent(event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // The main window is a dialog, which Escape would dismiss: the program ends only by
  // Exit or the window's close button, never by a stray key at the desk.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  TNotificationForm::keyPressEvent(event);
}

void TMainForm::done(int result) {
  // Notes still open in the editor are stored before the window goes.
  GuardEventHandler([this] { CommitApptEdit(); });
  TNotificationForm::done(result);
}

std::shared_ptr<IAppointment> TMainForm::GetAppointment(qint32 ref) const {
  // An object of another type makes the cast give null, which is turned into an exception below.
  // Callers may therefore use the result unchecked.
  auto appointment = std::dynamic_pointer_cast<IAppointment>(server()->Get(ref));
  if (!appointment) throw EArvaleError(Format(u"Object %d is not an appointment", {ref}));
  return appointment;
}

// ---------------------------------------------------------------------------
// The book's events

void TMainForm::AppointmentWindowMakeAppt(QObject*, QObject* source, TDateTime& startTime, quint16& length,
                                          qint32& ref, bool& accept) {
  CommitApptEdit();
  const int32_t staffID = Mediator()->GetCurrentStaffID();
  if (staffID < 1) throw EArvaleError(QStringLiteral("No staff member selected"));
  // The appointment holds the staff ID in one byte. Without this test 256 would be cut to 0 by the
  // cast below and the booking filed under the wrong number.
  if (staffID > 255) throw EArvaleError(Format(u"No staff member with ID %d", {staffID}));
  auto appointment = std::make_shared<TAppointment>();
  // A new booking takes exactly one slot, whatever length came in: 4 slots an hour give 15
  // minutes. The division is a whole-number one, so the slot count must not be 0.
  length = quint16(60 / CurrentSlotsPerHour());
  SetApptTimes(*appointment, length, startTime);
  appointment->SetStaffID(uint8_t(staffID));
  // Patient 0 marks a free-text appointment. A source other than the free-text label books the
  // current patient.
  appointment->SetPatientID(source == m_freeTextLabel ? 0 : CurrentPatientID());
  // When the book has already refused the drop, nothing is stored and ref keeps its value,
  // although the length has been set.
  if (accept) {
    server()->Save(appointment, true);
    // Taken after the save, so that the book refers to the stored appointment and can ask for it
    // again by this number.
    ref = appointment->GetID();
  }
}

void TMainForm::AppointmentWindowMoveAppt(QObject*, QObject*, TDateTime& startTime, quint16& length, qint32& ref,
                                          bool&) {
  // Open notes are stored before the appointment is fetched. The other way round, saving the moved
  // appointment would write its older notes over those just typed.
  CommitApptEdit();
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // Serves both moving and stretching, since the start and the length are set together from what
  // the book passes in.
  SetApptTimes(*appointment, length, startTime);
  server()->Save(appointment, true);
}

void TMainForm::AppointmentWindowApptSelected(QObject*, TDateTime, quint16, qint32 ref) {
  CommitApptEdit();
  // Selecting a box only arms the editor. It appears when the same box is reported as reselected,
  // so the first selection shows the patient without covering the box.
  m_editorArmed = true;
  // A free-text appointment has patient 0, which SetCurrentPatient ignores, so the previous
  // patient stays current.
  SetCurrentPatient(GetAppointment(ref)->GetPatientID());
}

void TMainForm::AppointmentWindowApptDeselected(QObject*, TDateTime, quint16, qint32) { CommitApptEdit(); }

void TMainForm::AppointmentWindowApptReselected(QObject*, TDateTime, quint16, qint32 ref) {
  if (!m_editorArmed) return;
  const TAppointmentWrapper* box = m_book->Selected();
  if (!box) return;
  if (!m_apptEdit) {
    // Over the area, so that it scrolls with the box.
    m_apptEdit = new TApptEdit(m_book->AppointmentPanel());
    m_apptEdit->setFont(font());
  }
  // Over the box's right half, whatever the box's place in the area. (Placed in the
  // area, the ruler's width and the scroll position are already allowed for.)
  const int left = box->Rect.left(), right = left + box->Rect.width();
  const int top = box->Rect.top(), bottom = top + box->Rect.height();
  const int half = (right - left) / 2;
  // With left 100 and width 200, half is 100: the editor starts at 200 and is 97 wide, leaving 3
  // pixels at the right edge. A box 4 wide would give -1, so the width is held to at least 1. A
  // box 30 high gets an editor of 60.
  m_apptEdit->setGeometry(right - half, top, std::max(1, half - 3), std::max(bottom - top, MinimumEditorHeight));
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // Text being typed stays; a closed editor has nothing waiting and shows the notes
  // as stored now, which another workstation may have changed since.
  if (m_apptEdit->Tag() != appointment->GetID() || m_apptEdit->isHidden()) {
    m_apptEdit->setPlainText(appointment->GetNotes());
    // The modified flag is what CommitApptEdit goes by, so text loaded from the store must not
    // count as typed.
    m_apptEdit->document()->setModified(false);
    // The tag ties the text to its appointment. CommitApptEdit stores under this number and not
    // under the book's selection, which may have moved on by then.
    m_apptEdit->SetTag(appointment->GetID());
  }
  QTextCursor cursor = m_apptEdit->textCursor();
  cursor.movePosition(QTextCursor::End);
  m_apptEdit->setTextCursor(cursor);
  m_apptEdit->show();
  m_apptEdit->raise();
  m_apptEdit->setFocus();
}

void TMainForm::AppointmentWindowApptOpened(QObject*, TDateTime, quint16, qint32 ref) {
  CommitApptEdit();
  const int32_t patientID = GetAppointment(ref)->GetPatientID();
  if (patientID > 0) {
    // The editor stays closed on later reselections until a box is selected again. A free-text
    // appointment opens no window and leaves the editor armed.
    m_editorArmed = false;
    OpenPatientWindow(patientID, -1);
  }
}

void TMainForm::CommitApptEdit() {
  if (!m_apptEdit || m_apptEdit->isHidden()) return;
  // Asked before hiding, because a hidden widget loses the focus. The book takes the focus back
  // only if the editor had it, so a click on another control is not undone.
  const bool bookHadFocus = m_apptEdit->hasFocus();
  m_apptEdit->hide();
  if (bookHadFocus) m_book->setFocus();
  // Unchanged notes are not saved, which spares a notification and the reload of the book that
  // follows it.
  if (!m_apptEdit->document()->isModified()) return;
  // An appointment deleted meanwhile takes the typed notes with it.
  auto appointment = std::dynamic_pointer_cast<IAppointment>(server()->Load(m_apptEdit->Tag()));
  if (appointment) {
    // The text goes into an appointment loaded just now, so a new time or status stored while the
    // editor was open is kept.
    appointment->SetNotes(m_apptEdit->toPlainText());
    server()->Save(appointment, true);
  }
  m_apptEdit->document()->setModified(false);
}

// ---------------------------------------------------------------------------
// The bin

bool TMainForm::ImageDragOver(QObject* source) const { return source != nullptr && source == m_book; }

void TMainForm::ImageDragDrop(QObject* source) {
  if (!ImageDragOver(source) || m_book->SelectedRef() <= 0) return;
  CommitApptEdit();
  // Read after the commit, which may save and so set off change notices. Should the selection be
  // gone by then, nothing is deleted.
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0) return;
  server()->Delete(ref);
  // Takes the box away at once instead of leaving it on view until the reload.
  m_book->RemoveAppointment(ref);
}

// ---------------------------------------------------------------------------
// The popup

void TMainForm::PopupAppointmentMenu(const QPoint& globalPos) { m_appointmentPopup->popup(globalPos); }

void TMainForm::AppointmentPopupPopup() {
  // Notes still open are stored first, so that what the items change is not
  // written over by the editor afterwards.
  CommitApptEdit();
  // Disabled first: an appointment that cannot be fetched leaves nothing to choose.
  for (QAction* action : m_appointmentPopup->actions()) action->setEnabled(false);
  const qint32 ref = m_book->SelectedRef();
  // With no box selected the pointer is null, the status counts as 0 and the items stay disabled.
  const std::shared_ptr<IAppointment> appointment = ref > 0 ? GetAppointment(ref) : nullptr;
  const int status = appointment ? int(appointment->GetStatus()) : 0;
  for (const char* name : {"NormalItem", "CheckedInItem", "CheckedOutItem", "Failed1", "Cancelled1"}) {
    QAction* action = m_popupItems.value(QLatin1String(name));
    action->setChecked(action->data().toInt() == status);
  }
  m_popupItems.value(QStringLiteral("RecallItem"))->setChecked(appointment && appointment->GetRecall());
  for (QAction* action : m_appointmentPopup->actions())
    if (!action->isSeparator()) action->setEnabled(appointment != nullptr);
  // The category submenu is built at the first opening and again after SetRootCategory has changed
  // the root. Other openings only renew the ticks.
  if (!m_categoriesBuilt) BuildCategoryMenus();
  if (appointment) CheckAppointmentCategories(*appointment);
  QAction* categories = m_popupItems.value(QStringLiteral("CategoriesItem"));
  // With no visible category under the root the entry disappears, so no empty submenu is offered.
  categories->setVisible(!categories->menu()->isEmpty());
  categories->setEnabled(appointment != nullptr);
}

void TMainForm::AppointmentStateClick(QAction* item) {
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0 || !item) return;
  const int tag = item->data().toInt();
  // Tags 0 to 4 stand for normal, checked in, checked out, failed and cancelled, as the item table
  // in BuildAppointmentHandling orders them.
  if (tag < 0 || tag > 4) return;
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  appointment->SetStatus(TAppointmentStatus(tag));
  switch (tag) {
    case 1:
      // Checking in leaves an earlier out time as it was, and checking out leaves the in time. The
      // remaining states clear both.
      appointment->SetInTime(Now());
      break;
    case 2:
      appointment->SetOutTime(Now());
      break;
    default:
      // Answering No returns before the save, so the status set above is not stored. The tick that
      // the click changed is put right at the next opening of the menu.
      if (tag == 4 &&
          UserInteraction::messageBox(QStringLiteral("Are you sure you want to cancel this appointment?"),
                                      QStringLiteral("Confirm"), MessageKind::Confirmation,
                                      MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
        return;
      appointment->SetInTime(0);
      appointment->SetOutTime(0);
      if (tag == 4) {
        // In this format nn stands for minutes. Earlier notes follow after a full stop and a
        // blank, as in "Cancelled at 2:05 pm on .... Prefers mornings"; notes made up of blanks
        // add nothing.
        QString notes = FormatDateTime(u"\"Cancelled at\" h:nn am/pm \"on\" ddd dd-mmm-yy", Now());
        if (const QString old = appointment->GetNotes().trimmed(); !old.isEmpty()) notes += QStringLiteral(". ") + old;
        appointment->SetNotes(notes);
      }
      break;
  }
  server()->Save(appointment, true);
}

void TMainForm::RecallItemClick() {
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0) return;
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // The new value comes from the stored appointment and not from the item's tick.
  const bool wasRecall = appointment->GetRecall();
  appointment->SetRecall(!wasRecall);
  // The patient is fetched before anything is stored: a patient deleted meanwhile
  // leaves the appointment as it was.
  std::shared_ptr<IPatient> patient;
  if (!wasRecall && appointment->GetPatientID() > 0) {
    patient = std::dynamic_pointer_cast<IPatient>(server()->Get(appointment->GetPatientID()));
    if (!patient) throw EArvaleError(Format(u"Object %d is not a patient", {appointment->GetPatientID()}));
  }
  server()->Save(appointment, true);
  if (patient) {
    // Marking the appointment as a recall clears the patient's recall date. Taking the mark off
    // again does not bring the date back, since no patient is fetched in that case.
    patient->SetRecallDate(0);
    server()->Save(patient, true);
  }
}

// ---------------------------------------------------------------------------
// Categories

void TMainForm::SetRootCategory(int32_t id) {
  id = std::max(id, 0);
  if (id == m_rootCategoryID) return;
  m_rootCategoryID = id;
  // Nothing is built here: the next opening of the popup sees the flag and calls
  // BuildCategoryMenus.
  m_categoriesBuilt = false;
}

void TMainForm::BuildCategoryMenus() {
  QMenu* menu = m_popupItems.value(QStringLiteral("CategoriesItem"))->menu();
  menu->clear();
  // clear() removes the entries but not the submenu objects, which belong to the menu as children.
  // Deleting the direct ones is enough, as deeper submenus are owned by these and go with them.
  for (QMenu* sub : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete sub;
  const std::shared_ptr<IAppointmentPrefs> prefs = Mediator()->GetAppointmentPrefs();
  const std::function<void(QMenu*, const TCategory&)> addChildren = [&](QMenu* into, const TCategory& parent) {
    for (int i = 0; i < parent.ChildCount(); ++i) {
      const TCategory* category = parent.GetChild(i);
      // A hidden category takes its whole branch with it, visible children included.
      if (!category->Visible) continue;
      // Decides between submenu and plain item. A category whose children are all hidden becomes
      // an item that can be clicked.
      bool hasVisibleChild = false;
      for (int j = 0; j < category->ChildCount() && !hasVisibleChild; ++j)
        hasVisibleChild = category->GetChild(j)->Visible;
      QAction* action = nullptr;
      if (hasVisibleChild) {
        auto* sub = new QMenu(MenuItemText(category->Text), into);
        action = into->addMenu(sub);
        addChildren(sub, *category);
      } else {
        action = into->addAction(MenuItemText(category->Text));
        connect(action, &QAction::triggered, this, [this, action] {
          GuardEventHandler([this, action] { CategoryItemClick(action); });
        });
      }
      // Submenu entries are checkable too, so that a category held by the appointment shows its
      // tick even where it has children. CategoryItemClick ignores these entries.
      action->setCheckable(true);
      action->setData(category->ID);
    }
  };
  if (const TCategory* root = prefs ? prefs->FindCategory(m_rootCategoryID) : nullptr) addChildren(menu, *root);
  // Set last, so an exception while building leaves the flag false and the next opening tries
  // again. A missing root also counts as built and leaves the submenu empty.
  m_categoriesBuilt = true;
}

void TMainForm::CheckAppointmentCategories(const IAppointment& appointment) {
  // By the whole ID: a stored category above 255 ticks only its own item.
  QSet<int> held;
  // Gathered into a set first, so that each menu entry needs one lookup instead of a pass over the
  // appointment's categories.
  for (int i = 0; i < appointment.CategoryCount(); ++i) held.insert(appointment.GetCategory(i));
  QAction* categories = m_popupItems.value(QStringLiteral("CategoriesItem"));
  forEachAction(categories->menu(), [&](QAction* action) {
    if (!action->isSeparator()) action->setChecked(held.contains(action->data().toInt()));
  });
  categories->setEnabled(true);
}

void TMainForm::CategoryItemClick(QAction* item) {
  if (!item || item->menu()) return;
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0) return;
  const int id = item->data().toInt();
  // Categories are stored as 16-bit numbers; 65536 would be cut to 0 by the casts below.
  if (id < 1 || id > 0xFFFF) return;
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // The item's tick has already turned: it says what the appointment is to hold.
  if (item->isChecked())
    appointment->AddCategory(uint16_t(id));
  else
    appointment->RemoveCategory(uint16_t(id));
  server()->Save(appointment, true);
}

// ---------------------------------------------------------------------------
// Move to and copy to another member

void TMainForm::BuildStaffMenus() {
  // Until BuildAppointmentHandling has made the popup there are no submenus to fill.
  if (!m_appointmentPopup) return;
  QMenu* moveTo = m_popupItems.value(QStringLiteral("MoveToItem"))->menu();
  QMenu* copyTo = m_popupItems.value(QStringLiteral("CopyToItem"))->menu();
  for (QMenu* menu : {moveTo, copyTo}) {
    // actions() returns its own list, so entries can be removed and deleted while the loop runs.
    for (QAction* action : menu->actions())
      if (action->data().toInt() >= 0) {
        menu->removeAction(action);
        delete action;
      }
  }
  TStaffList members;
  if (const std::shared_ptr<IStaff> staff = Mediator()->GetStaff())
    staff->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}, members, true);
  for (const TStaffListEntry& member : members) {
    QAction* move = moveTo->addAction(MenuItemText(member.Name));
    // The member's ID travels in the entry's data, from where MoveApptTo and CopyApptTo read it.
    move->setData(member.ID);
    connect(move, &QAction::triggered, this, [this, move] { GuardEventHandler([this, move] { MoveApptTo(move); }); });
    QAction* copy = copyTo->addAction(MenuItemText(member.Name));
    copy->setData(member.ID);
    connect(copy, &QAction::triggered, this, [this, copy] { GuardEventHandler([this, copy] { CopyApptTo(copy); }); });
  }
}

void TMainForm::MoveApptTo(QAction* item) {
  if (item) MoveOrCopyAppt(item->data().toInt(), true);
}

void TMainForm::CopyApptTo(QAction* item) {
  if (item) MoveOrCopyAppt(item->data().toInt(), false);
}

void TMainForm::MoveOrCopyAppt(int32_t staffID, bool move) {
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0 || staffID < 1 || staffID > 255) return;
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // Choosing the member who already has the appointment does nothing, so a copy can't land on top
  // of its original.
  if (appointment->GetStaffID() == staffID) return;
  const int32_t id = appointment->GetID();
  appointment->SetStaffID(uint8_t(staffID));
  // Reset before the save makes the object go in as a new appointment, and the original stays with
  // its member. A move skips this and saves under the same ID.
  if (!move) appointment->Reset();
  server()->Save(appointment, true);
  // The moved appointment no longer belongs to the shown member, so its box goes at once. The ID
  // was noted before any Reset could change it.
  if (move) m_book->RemoveAppointment(id);
}

void TMainForm::Multiple1Click() {
  TCopyToForm form(this);
  if (RunDialog(form) != QDialog::Accepted) return;
  update();
  // The selection is read after the dialog has closed, so the copies come from the box selected
  // now and not from one that has gone in the meantime.
  const qint32 ref = m_book->SelectedRef();
  if (ref <= 0) return;
  const std::shared_ptr<IAppointment> appointment = GetAppointment(ref);
  // Noted before the loop, which overwrites the staff ID. If the appointment belongs to member 3
  // and members 3 and 5 are ticked, one copy is made, for 5.
  const int32_t own = appointment->GetStaffID();
  BusyCursor busy;
  for (int32_t staffID : form.TickedStaffIDs()) {
    if (staffID == own || staffID < 1 || staffID > 255) continue;
    // The same object each time: every save stores a new copy.
    appointment->SetStaffID(uint8_t(staffID));
    // Needed on each round: without it the next save would change the copy just stored instead of
    // adding another.
    appointment->Reset();
    server()->Save(appointment, true);
  }
}

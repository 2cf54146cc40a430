/*
 * Lists a patient's appointments and takes the main window to a chosen one. PatientChanged fetches
 * only the IDs and gives them to the model; the view then asks data() for cells, and Row loads an
 * appointment the first time its row is needed. Selection changes and model resets both lead to
 * GotoActionUpdate, which keeps the action and its button in step. Button, context menu, double
 * click and Enter all end in ApptHistoryListViewDblClick, which works from the selected row.
 */
#include "patient/ApptHistoryFrm.h"

#include "model/Appointments.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "ui/NameControls.h"

#include <algorithm>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The order is shared by three places: the header titles, the caption in colDate, and SubItems,
// which holds column n at index n - 1.
enum TColumn { colDate, colTime, colWith, colNotes, ColumnCount };

// Throws for a null object as well as for one of another kind, so callers can use the result
// unchecked. ReadRow turns the exception into a caption; on the Goto path it goes on to
// GuardEventHandler.
std::shared_ptr<IAppointment> AsAppointment(const std::shared_ptr<IDataObject>& object) {
  auto appointment = std::dynamic_pointer_cast<IAppointment>(object);
  if (!appointment) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return appointment;
}

QPixmap StatusImage(const QColor& fill, bool crossed) {
  QPixmap image(16, 16);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(fill);
  // The half-pixel coordinates let the one-pixel pen cover whole pixels, which keeps the straight
  // edges sharp under antialiasing.
  painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
  if (crossed) {
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(5, 5), QPointF(11, 11));
    painter.drawLine(QPointF(11, 5), QPointF(5, 11));
  }
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------
// The rows

void TApptHistoryModel::SetIDs(std::vector<int32_t> ids) {
  beginResetModel();
  m_ids = std::move(ids);
  // Sized from m_ids because ids has just been moved from. Both vectors must keep the same length,
  // since Row uses the same row count for each.
  m_rows.assign(m_ids.size(), std::nullopt);
  m_rowsRead = 0;
  endResetModel();
}

// Reverses the order: with three IDs, row 0 reads index 2 and row 2 reads index 0. A row outside
// the list, negative ones included, wraps to an index that at() rejects with an exception.
int32_t TApptHistoryModel::IDAt(int row) const { return m_ids.at(m_ids.size() - 1 - size_t(row)); }

// Fills the mutable cache from a const method because the view reads through data(). Failed rows
// are kept too, so an appointment that could not be read is not tried again until SetIDs. The
// reference is good only until then.
const TApptHistoryRow& TApptHistoryModel::Row(int row) const {
  std::optional<TApptHistoryRow>& kept = m_rows.at(size_t(row));
  if (!kept) {
    kept = ReadRow(IDAt(row));
    ++m_rowsRead;
  }
  return *kept;
}

TApptHistoryRow TApptHistoryModel::ReadRow(int32_t id) {
  TApptHistoryRow row;
  try {
    const std::shared_ptr<IDataObject> object = DataServer()->Load(id);
    if (!object) {
      row.Caption = Format(u"Appt %d not found", {id});
      return row;
    }
    const std::shared_ptr<IAppointment> appointment = AsAppointment(object);
    const TDateTime when = appointment->GetDateTime();
    const int32_t staffID = appointment->GetStaffID();
    const std::shared_ptr<IMediator> mediator = Mediator();
    // A missing staff list and an unknown member are treated alike: both leave member null and
    // show the staff number instead of a name.
    const TStaffMember* member = mediator->GetStaff() ? mediator->GetStaff()->FindByID(staffID) : nullptr;
    TApptHistoryRow filled;
    filled.Caption = FormatDateTime(u"dd-MMM-yyyy", when);
    // Must follow the order colTime, colWith, colNotes, as data() finds these texts by position.
    filled.SubItems << FormatDateTime(u"hh:nn am/pm", when)
                    << (member ? ShownName(member->Name) : Format(u"No staff #%d", {staffID}))
                    << mediator->GetAppointmentCategoryText(appointment, true);
    const int status = int(appointment->GetStatus());
    // A status without a picture gets no image instead of an index past the list: with five
    // images, 4 is kept and 5 becomes -1.
    filled.ImageIndex = status >= 0 && status < ApptImages().size() ? status : -1;
    return filled;
  } catch (const std::exception& e) {
    // The failure becomes the row's text because the view calls data() while painting, and Qt does
    // not support exceptions passing through its event handling.
    row = TApptHistoryRow();
    row.Caption = ExceptionMessage(e);
    return row;
  }
}

int TApptHistoryModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invisible root has rows, so a valid parent reports none.
  return parent.isValid() ? 0 : int(m_ids.size());
}

int TApptHistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TApptHistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) {
    const TApptHistoryRow& row = Row(index.row());
    if (index.column() == colDate) return row.Caption;
    // A row that failed has a caption but no SubItems, so its other columns come out blank.
    return index.column() - 1 < row.SubItems.size() ? row.SubItems[index.column() - 1] : QString();
  }
  if (role == Qt::DecorationRole && index.column() == colDate) {
    const int image = Row(index.row()).ImageIndex;
    if (image >= 0) return ApptImages()[image];
  }
  return {};
}

QVariant TApptHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const Titles[ColumnCount] = {"Date", "Time", "With", "Notes"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(Titles[section]) : QVariant();
}

// The images are made on first call, not at program start, because a QPixmap needs the GUI
// application to exist.
const QList<QPixmap>& TApptHistoryModel::ApptImages() {
  // Normal, checked in, checked out, failed, cancelled.
  static const QList<QPixmap> images = {
      StatusImage(QColor(0x80, 0xB0, 0xFF), false), StatusImage(QColor(0x20, 0xB0, 0x40), false),
      StatusImage(QColor(0x90, 0x90, 0x90), false), StatusImage(QColor(0xE0, 0x20, 0x20), false),
      StatusImage(QColor(0x30, 0x30, 0x30), true)};
  return images;
}

// ---------------------------------------------------------------------------
// The page

const QString TApptHistoryForm::Caption = QStringLiteral("Appointments");

TApptHistoryForm::TApptHistoryForm(QWidget* owner, QWidget* parentControl) : TPatientTabForm(owner, parentControl) {
  m_model = new TApptHistoryModel(this);
  m_list = new QTreeView(this);
  m_list->setObjectName(QStringLiteral("ApptHistoryListView"));
  // The model must be set before the column widths and the selectionModel() connection below: it
  // supplies the columns, and setting it gives the view a new selection model.
  m_list->setModel(m_model);
  m_list->setRootIsDecorated(false);
  // One row's height serves for all, so the view need not measure, and thereby load, further rows
  // just for their height.
  m_list->setUniformRowHeights(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setAllColumnsShowFocus(true);
  m_list->header()->setStretchLastSection(true);
  m_list->setColumnWidth(colDate, 120);
  m_list->setColumnWidth(colTime, 80);
  m_list->setColumnWidth(colWith, 140);

  m_gotoAction = new QAction(QStringLiteral("&Goto appointment"), this);
  m_gotoAction->setToolTip(QStringLiteral("Go to selected appointment in main appointment book"));
  m_gotoAction->setStatusTip(m_gotoAction->toolTip());
  m_list->addAction(m_gotoAction);
  m_list->installEventFilter(this);
  m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

  m_gotoButton = new QPushButton(m_gotoAction->text(), this);
  m_gotoButton->setFlat(true);
  m_gotoButton->setToolTip(m_gotoAction->toolTip());
  // The button only triggers the action, so the enabled state and the handler are kept in one
  // place.
  connect(m_gotoButton, &QPushButton::clicked, m_gotoAction, &QAction::trigger);
  connect(m_gotoAction, &QAction::changed, m_gotoButton,
          [this] { m_gotoButton->setEnabled(m_gotoAction->isEnabled()); });
  connect(m_gotoAction, &QAction::triggered, this,
          [this] { GuardEventHandler([this] { ApptHistoryListViewDblClick(); }); });
  connect(m_list, &QTreeView::doubleClicked, this,
          [this] { GuardEventHandler([this] { ApptHistoryListViewDblClick(); }); });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { GotoActionUpdate(); });
  // A reset clears the selection without a selectionChanged signal; without this connection Goto
  // would stay enabled with nothing selected.
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] { GotoActionUpdate(); });

  auto* bar = new QHBoxLayout;
  bar->addWidget(m_gotoButton);
  bar->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(m_list, 1);
  GotoActionUpdate();
}

void TApptHistoryForm::PatientChanged() {
  TPatientTabForm::PatientChanged();
  const int32_t patientID = Bundle() ? Bundle()->GetPatientID() : 0;
  std::vector<int32_t> ids;
  if (patientID > 0) {
    if (const std::shared_ptr<ITarvisServer> server = TarvisServer()) ids = server->ListPatientAppointments(patientID);
  }
  // Runs even with no patient or no server, so an empty list replaces the previous patient's rows.
  m_model->SetIDs(std::move(ids));
}

void TApptHistoryForm::StoredObjectChanged(int32_t id) {
  // Refers to the model's own vector, which PatientChanged replaces, so it must not be used after
  // that call.
  const std::vector<int32_t>& ids = m_model->IDs();
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) PatientChanged();
}

bool TApptHistoryForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the list is Goto, and only Goto: the window's default button must not
  // see it as well.
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (m_gotoAction->isEnabled()) m_gotoAction->trigger();
      // The key is consumed even while Goto is disabled, so Enter without a selected row does
      // nothing.
      return true;
    }
  }
  return TPatientTabForm::eventFilter(watched, event);
}

int TApptHistoryForm::SelectedRow() const {
  const QModelIndexList rows = m_list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TApptHistoryForm::GotoActionUpdate() {
  m_gotoAction->setEnabled(SelectedRow() >= 0);
  m_gotoButton->setEnabled(m_gotoAction->isEnabled());
}

void TApptHistoryForm::ApptHistoryListViewDblClick() {
  const int row = SelectedRow();
  if (row < 0 || !ApplicationState()) return;
  // Fetched by ID because a row keeps only texts. This comes before any change to the application
  // state, so a failure here leaves calendar and staff member as they were.
  const std::shared_ptr<IAppointment> appointment = AsAppointment(DataServer()->Get(m_model->IDAt(row)));
  ApplicationState()->SetCalendarDate(appointment->GetDateTime());
  if (appointment->GetStaffID() != 0) ApplicationState()->SetCurrentStaffID(appointment->GetStaffID());
  // Comes last, so the calendar and staff member are already set when the OK handler takes over.
  if (OnOK()) OnOK()(this);
}

void RegisterApptHistoryTab(IPatientTabs& tabs) {
  tabs.RegisterTab(TPatientTabForm::MakerOf<TApptHistoryForm>(), QStringLiteral("TApptHistoryForm"),
                   TApptHistoryForm::Caption);
}

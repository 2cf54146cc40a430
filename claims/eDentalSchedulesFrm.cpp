/*
 * Lists the stored schedule records, sends new requests and opens the report of the selected
 * schedule. The record list and the tree keep the same order, so one row number serves both, and a
 * row added to one must be added to the other at the same place. Saved records come in through the
 * server observer or, with a server that is not local, through the object-changed hook, which
 * reloads the record. Both paths replace the record by ID and redraw its row. The form's
 * destructor undoes these registrations, because they hold pointers to it.
 */
#include "claims/eDentalSchedulesFrm.h"

#include "claims/EdiListRows.h"
#include "claims/eDentalHooks.h"
#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/eDentalIntf.h"
#include "platform/ApplicationException.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/TarvisModule.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The data server's saves handed to the window while it exists.
class TSchedulesObserver : public IServerObserver {
public:
  // The form is held as a plain pointer, so the form must call Detach before it is destroyed; the
  // shared observer can outlive it.
  explicit TSchedulesObserver(TeDentalSchedulesForm* form) : m_form(form) {}
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override {
    if (m_form) m_form->ObjectSaved(object);
  }
  // A deleted schedule keeps its row until the window is opened again; ObjectChanged ignores
  // deletions likewise.
  void ObjectDeleted(int32_t) override {}
  void Detach() { m_form = nullptr; }

private:
  TeDentalSchedulesForm* m_form;
};

}  // namespace

// ---------------------------------------------------------------------------------
// TeDentalSchedules

QStringList TeDentalSchedules::RowTexts(const IScheduleInfo& record) {
  // The texts are added in the order of the header labels set in the form's constructor. A zero
  // date means not set and gives an empty cell.
  QStringList texts;
  texts << (record.GetDate() == 0 ? QString() : FormatDateTime(u"mm/yyyy", record.GetDate()));
  texts << (record.GetDateRequested() == 0 ? QString()
                                           : FormatDateTime(u"dd-mmm-yyyy HH:nn", record.GetDateRequested()));
  // Before an answer the item count says nothing yet, so it is shown as "n/a" rather than 0.
  texts << (record.GetReceived() != 0 ? QString::number(record.GetNumberOfItems()) : QStringLiteral("n/a"));
  QString information;
  // Both remarks can apply: a record with another schedule for its month and the error "Late"
  // reads "Duplicate. Late".
  if (record.GetExistingScheduleId() != 0) information = QStringLiteral("Duplicate");
  if (!record.GetErrors().isEmpty()) {
    if (!information.isEmpty()) information += QStringLiteral(". ");
    information += JoinLines(record.GetErrors());
  }
  texts << information;
  return texts;
}

int TeDentalSchedules::RowImage(const IScheduleInfo& record) {
  // The received time is tested first, so an answered request never shows as expired, however late
  // the answer came.
  if (record.GetReceived() != 0) return record.GetErrors().isEmpty() ? NoImage : ErrorImage;
  // The moment of expiry itself counts as expired. The clock is read when the row is drawn, so a
  // waiting image changes only when its row is redrawn.
  return Now() >= record.GetSttlExpiry() ? ExpiredImage : WaitingImage;
}

void TeDentalSchedules::Fill(IDataServer& server) {
  m_rows.clear();
  const std::shared_ptr<IRawKeyData> rows =
      server.QueryRawKeyData(QStringLiteral("ScheduleInfoByDateRequested"), {0.0}, {100000.0}, -1, 0);
  // Walks the index by request date backwards, which puts the latest request on top, where
  // RequestSchedule also inserts new ones.
  for (int32_t row = rows->GetCount() - 1; row >= 0; --row) {
    rows->SetPosition(row);
    const int32_t id = rows->GetObjectID();
    auto record = std::dynamic_pointer_cast<IScheduleInfo>(server.Get(id));
    // Fails the whole fill instead of skipping the object, so the list has no null records and
    // Record(row) can be used unchecked.
    if (!record) throw EArvaleError(Format(u"Object %d is not a schedule", {id}));
    m_rows.push_back(std::move(record));
  }
}

QString TeDentalSchedules::RequestSchedule(IeDentalServices& services) {
  std::shared_ptr<IScheduleInfo> record;
  services.RequestSchedule(record);
  // When the service hands back no record the list stays as it is, though the status text is still
  // returned. The form tells the two cases apart by the row count.
  if (record) m_rows.insert(m_rows.begin(), std::move(record));
  return QStringLiteral("Schedule request sent on ") + FormatDateTime(u"dd-mmm-yyyy HH:nn", Now());
}

// Returns the row to redraw, or -1 when the object is not a schedule or is not listed. An unlisted
// schedule is not added, so one created for an unknown request appears only at the next fill.
int TeDentalSchedules::ObjectSaved(const std::shared_ptr<IDataObject>& object) {
  auto record = std::dynamic_pointer_cast<IScheduleInfo>(object);
  if (!record) return -1;
  for (size_t row = 0; row < m_rows.size(); ++row)
    if (m_rows[row]->GetID() == record->GetID()) {
      m_rows[row] = std::move(record);
      return int(row);
    }
  return -1;
}

bool TeDentalSchedules::CanOpen(int row) const {
  // The range check also covers -1, the index the tree gives when no row is current.
  return row >= 0 && row < RowCount() && !Record(row)->GetReportFileName().isEmpty();
}

void TeDentalSchedules::Open(int row) const {
  if (!CanOpen(row)) return;
  ShellOpen::open(Record(row)->GetReportFileName());
}

// ---------------------------------------------------------------------------------
// TeDentalSchedulesForm

TeDentalSchedulesForm::TeDentalSchedulesForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("eDentalSchedulesForm"));
  setWindowTitle(QStringLiteral("Schedules"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_list = new QTreeWidget;
  m_list->setObjectName(QStringLiteral("ListView"));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setIconSize(QSize(TTarvisModule::ImageSize, TTarvisModule::ImageSize));
  m_list->setHeaderLabels({QStringLiteral("Month"), QStringLiteral("Requested"), QStringLiteral("Items"),
                           QStringLiteral("Additional information")});
  const std::pair<int, const char*> widths[] = {{70, "Month"}, {120, "Requested"}, {50, "Items"}};
  for (int column = 0; column < 3; ++column)
    m_list->setColumnWidth(column, EdiListColumnWidth(*m_list, widths[column].first,
                                                      QString::fromLatin1(widths[column].second), column == 0));
  // Wide enough for long error texts to be reached by scrolling. Stretching is turned off because
  // Qt would otherwise size the last column to the view.
  m_list->setColumnWidth(TeDentalSchedules::scInformation, 1500);
  m_list->header()->setStretchLastSection(false);

  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("CloseButton"));
  close->setDefault(true);
  m_requestButton = new QPushButton(QStringLiteral("Request Schedule"));
  m_requestButton->setObjectName(QStringLiteral("RequestButton"));
  // Qt makes dialog buttons auto-default, so a focused one would take over Enter from Close; this
  // is turned off here and for the open button.
  m_requestButton->setAutoDefault(false);
  m_openAction = new QAction(QStringLiteral("Open Selected Schedule..."), this);
  m_openAction->setObjectName(QStringLiteral("OpenAction"));
  auto* open = new QPushButton(m_openAction->text());
  open->setObjectName(QStringLiteral("OpenButton"));
  open->setAutoDefault(false);
  connect(open, &QPushButton::clicked, m_openAction, &QAction::trigger);
  // The button has no link to the action's state of its own, so it copies the enabled flag at each
  // change. UpdateActions therefore only needs to set the action.
  connect(m_openAction, &QAction::changed, open, [this, open] { open->setEnabled(m_openAction->isEnabled()); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // An exception must not escape from a slot into Qt's event loop, hence the guard around the
  // handlers.
  connect(m_requestButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { RequestScheduleClick(); }); });
  connect(m_openAction, &QAction::triggered, this, [this] { GuardEventHandler([this] { OpenScheduleClick(); }); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this,
          [this] { GuardEventHandler([this] { OpenScheduleClick(); }); });
  m_list->installEventFilter(this);
  connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });

  m_statusBar = new QStatusBar;
  m_statusBar->setObjectName(QStringLiteral("StatusBar"));
  m_statusBar->setSizeGripEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_requestButton);
  buttons->addWidget(open);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
  layout->addWidget(m_statusBar);
  resize(620, 360);

  m_server = DataServer();
  // Without a server the window still opens, with an empty list.
  if (m_server) m_schedules.Fill(*m_server);
  for (int row = 0; row < m_schedules.RowCount(); ++row) {
    // The item must exist before ShowRow, which looks it up by row number.
    m_list->addTopLevelItem(new QTreeWidgetItem);
    ShowRow(row);
  }
  if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
  if (m_server) {
    m_observer = std::make_shared<TSchedulesObserver>(this);
    m_server->AddObserver(m_observer);
  }
  // The network data server calls no observers: the window follows its change
  // notifications, which the mediator hands on, and passes them on in turn.
  if (m_server && !std::dynamic_pointer_cast<TTarvisLocalServer>(m_server)) {
    m_followsNotifications = true;
    m_previousHook = SetObjectChangedHook([this](IDataServer* sender, int32_t id, uint8_t kind) {
      // The earlier hook is called first, so that its owner goes on receiving changes while this
      // window is open.
      if (m_previousHook) m_previousHook(sender, id, kind);
      GuardEventHandler([&] { ObjectChanged(id, kind); });
    });
  }
  // An empty list raises no current-item signal, so the open action is disabled by this call.
  UpdateActions();
}

TeDentalSchedulesForm::~TeDentalSchedulesForm() {
  // Puts back the hook found at construction. Anything that installs its own hook later must
  // remove it before this window closes, or it is dropped here.
  if (m_followsNotifications) SetObjectChangedHook(m_previousHook);
  if (m_observer) {
    // Detached before removal, so that a save reaching the observer from now on does not touch the
    // form.
    static_cast<TSchedulesObserver&>(*m_observer).Detach();
    if (m_server) m_server->RemoveObserver(m_observer);
  }
  // The receiver's function captures this form and must not outlive it.
  ScheduleStatusReceiver().Clear();
}

void TeDentalSchedulesForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ScheduleStatusReceiver().Set([this](const QString& text) { ShowStatus(text); });
}

bool TeDentalSchedulesForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The list handles Enter itself and consumes the key; passed on, it would reach the dialog and
    // press the default Close button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      GuardEventHandler([this] { OpenScheduleClick(); });
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TeDentalSchedulesForm::ShowStatus(const QString& text) { m_statusBar->showMessage(text); }

void TeDentalSchedulesForm::ShowRow(int row) {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  const IScheduleInfo& record = *m_schedules.Record(row);
  const QStringList texts = TeDentalSchedules::RowTexts(record);
  for (int column = 0; column < texts.size(); ++column) item->setText(column, texts[column]);
  const int image = TeDentalSchedules::RowImage(record);
  // The empty icon is set explicitly to clear an earlier image, for example when a waiting
  // schedule arrives without errors.
  item->setIcon(0, image == TeDentalSchedules::NoImage ? QIcon() : QIcon(TTarvisModule::Images().at(image)));
}

void TeDentalSchedulesForm::UpdateActions() {
  m_openAction->setEnabled(m_schedules.CanOpen(m_list->indexOfTopLevelItem(m_list->currentItem())));
}

void TeDentalSchedulesForm::RequestScheduleClick() {
  const QString status = m_schedules.RequestSchedule(*Mediator()->GeteDentalServices());
  // A new record shows as one row more than the tree has items, such as 6 against 5. The item goes
  // in at 0 to match the record's place, which moves the other rows down together.
  if (m_schedules.RowCount() > m_list->topLevelItemCount()) {
    m_list->insertTopLevelItem(0, new QTreeWidgetItem);
    ShowRow(0);
  }
  ShowStatus(status);
  UpdateActions();
}

void TeDentalSchedulesForm::OpenScheduleClick() {
  const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
  if (!m_schedules.CanOpen(row)) return;
  m_schedules.Open(row);
}

void TeDentalSchedulesForm::ObjectChanged(int32_t id, uint8_t kind) {
  if (kind == ckDeleted || !m_server) return;
  // The ID is looked up first, so that changes to objects outside the list cause no load from the
  // server.
  for (int row = 0; row < m_schedules.RowCount(); ++row)
    if (m_schedules.Record(row)->GetID() == id) {
      ObjectSaved(m_server->Load(id));
      return;
    }
}

void TeDentalSchedulesForm::ObjectSaved(const std::shared_ptr<IDataObject>& object) {
  const int row = m_schedules.ObjectSaved(object);
  // Saves of other kinds of object, and of schedules not in the list, end here.
  if (row < 0) return;
  ShowRow(row);
  // A save can bring the report's name, which makes the selected schedule openable without a
  // change of selection.
  UpdateActions();
}

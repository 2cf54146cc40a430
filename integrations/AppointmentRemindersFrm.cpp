/*
 * Shows a run's progress, with m_progress holding the state and the widgets drawn from it. Each
 * operation changes m_progress first, then calls ShowRow for one line or ShowState for the
 * caption, status line and button. Rows in the list and in m_progress share one index, so both
 * must grow together. Closing is refused until m_progress allows it or the run has been abandoned.
 * The operations touch widgets and so belong on the main thread.
 */
#include "integrations/AppointmentRemindersFrm.h"

#include "platform/ApplicationException.h"
#include "platform/UserInteraction.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Draws on a transparent 16 by 16 pixmap. The half coordinates of the envelope put its one-pixel
// lines on pixel centres, which keeps them sharp under antialiasing.
QIcon drawIcon(int kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case 0:  // queued: a grey envelope
      p.setPen(QPen(QColor(90, 90, 90), 1));
      p.setBrush(QColor(235, 235, 235));
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
      break;
    case 2: {  // sending: a blue arrow
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 100, 220));
      QPainterPath arrow;
      arrow.addPolygon(QPolygonF({QPointF(1, 6), QPointF(9, 6), QPointF(9, 2), QPointF(15, 8), QPointF(9, 14),
                                  QPointF(9, 10), QPointF(1, 10)}));
      p.drawPath(arrow);
      break;
    }
    case 3:  // sent: a green tick
      p.setPen(QPen(QColor(20, 150, 40), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
      break;
    case 4:  // error: a red cross in a circle
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(210, 30, 30));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
    // Kind 1 ends here and stays fully transparent; ShowRow uses it for rows without an icon.
    default:
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

// A status's icon is found by its position, so the list must keep the order of drawIcon's kinds.
const QList<QIcon>& TAppointmentRemindersForm::StatusIcons() {
  // Made once and never freed: pixmaps must not outlive the application object.
  static const QList<QIcon>* icons = new QList<QIcon>{drawIcon(0), drawIcon(1), drawIcon(2), drawIcon(3), drawIcon(4)};
  return *icons;
}

TAppointmentRemindersForm::TAppointmentRemindersForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AppointmentRemindersForm"));
  m_list = new QTreeWidget;
  m_list->setObjectName(QStringLiteral("ReminderList"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Length"), QStringLiteral("Patient code"),
                           QStringLiteral("Patient name"), QStringLiteral("Mobile phone"), QStringLiteral("Status")});
  // One width for each of the six headers above; ShowRow fills its texts in the same column order.
  const int widths[] = {70, 60, 80, 200, 120, 200};
  for (int i = 0; i < 6; ++i) m_list->setColumnWidth(i, widths[i]);
  m_list->setIconSize(QSize(16, 16));
  m_statusLabel = new QLabel;
  m_statusLabel->setObjectName(QStringLiteral("StatusLabel"));
  QFont bold = m_statusLabel->font();
  bold.setBold(true);
  m_statusLabel->setFont(bold);
  m_button = new QPushButton;
  m_button->setObjectName(QStringLiteral("CancelButton"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_statusLabel, 1);
  bottom->addWidget(m_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(bottom);
  resize(780, 420);
  // Gives the caption, status line and button their first contents before anything has run.
  ShowState();
  connect(m_button, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { CancelButtonClick(); }); });
}

// Qt can send further show events, for example when a minimised window is restored. The flag keeps
// those from centring the window again and from starting a second run.
void TAppointmentRemindersForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  CenterOnScreen(this);
  if (OnShow) OnShow();
}

// Covers closing from the title bar; reject has the same test because Escape goes there without a
// close event.
void TAppointmentRemindersForm::closeEvent(QCloseEvent* event) {
  if (m_progress.CanClose() || m_abandoned)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

// Escape during a run does nothing, and it does not cancel the run either.
void TAppointmentRemindersForm::reject() {
  if (m_progress.CanClose() || m_abandoned) QDialog::reject();
}

// The new item appends itself to the list, which owns it. Its position has to equal the index
// returned by m_progress, since ShowRow uses one number for both.
void TAppointmentRemindersForm::AddRow(TDateTime time, TDateTime length) {
  const int row = m_progress.AddRow(time, length);
  new QTreeWidgetItem(m_list);
  ShowRow(row);
}

void TAppointmentRemindersForm::ShowValidated(const TReminderRowUpdate& update) {
  m_progress.ShowValidated(update);
  ShowRow(update.Row);
}

void TAppointmentRemindersForm::ShowStatus(const TReminderRowUpdate& update) {
  m_progress.ShowStatus(update);
  ShowRow(update.Row);
}

void TAppointmentRemindersForm::ShowFinished() {
  m_progress.ShowFinished();
  ShowState();
}

void TAppointmentRemindersForm::ShowTestMode() {
  m_progress.ShowTestMode();
  ShowState();
}

// The box is opened from a timer so that its event loop does not start inside the queued call that
// brought the error. The text stays in m_pendingError until then; if TakePendingError has cleared
// it, the timer shows nothing. A second error posted before the timer fires replaces the first.
void TAppointmentRemindersForm::PostError(const QString& text) {
  m_pendingError = text;
  QTimer::singleShot(0, this, [this] {
    const QString text = m_pendingError.trimmed();
    // Cleared before the box opens, because other events, including a new PostError, can run while
    // it is up.
    m_pendingError.clear();
    if (!text.isEmpty())
      UserInteraction::messageBox(text, windowTitle(), MessageKind::Error, MessageButton::Ok);
  });
}

// After the end the button closes the window. During the run it only asks for a stop: the window
// stays open until ShowFinished arrives. The new state is shown before OnCancel is called, and
// nothing happens when m_progress does not take the cancel.
void TAppointmentRemindersForm::CancelButtonClick() {
  if (m_progress.Finished()) {
    accept();
    return;
  }
  if (m_progress.Cancel()) {
    ShowState();
    if (OnCancel) OnCancel();
  }
}

void TAppointmentRemindersForm::ShowRow(int row) {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  // topLevelItem gives null for a row outside the list, so this also guards the index into Rows
  // below.
  if (!item) return;
  const TReminderRow& r = m_progress.Rows()[static_cast<size_t>(row)];
  // A refusal's lines go on one line of the list; the whole message is the tip.
  const QString texts[] = {r.Time, r.Length, r.PatientCode, r.PatientName, r.MobilePhone, r.Status.simplified()};
  for (int i = 0; i < 6; ++i) item->setText(i, texts[i]);
  // Column 5 is the status; its tip keeps the line breaks that the cell text loses.
  item->setToolTip(5, r.Status.trimmed());
  // A row without an icon gets an empty one, so that its time lines up with the others.
  item->setIcon(0, StatusIcons()[r.Icon >= 0 ? r.Icon : 1]);
}

// Redraws everything outside the list from m_progress, so it has to follow each change to the
// run's overall state.
void TAppointmentRemindersForm::ShowState() {
  setWindowTitle(m_progress.WindowCaption());
  m_statusLabel->setText(m_progress.StatusText());
  m_statusLabel->setStyleSheet(m_progress.StatusGreen() ? QStringLiteral("color: #008000;")
                                                        : QStringLiteral("color: #ff0000;"));
  m_button->setText(m_progress.ButtonCaption());
  m_button->setEnabled(m_progress.ButtonEnabled());
}

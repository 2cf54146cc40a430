/*
 * Builds the dialog in code and keeps the Print button in step with the ticks in the staff list. A
 * changed tick reaches staffChanged, which drops the cached IDs in m_ticked and enables Print if
 * somebody is ticked. printClick then checks the date, lets PrinterDialog set up m_printer and
 * accepts the dialog. After that the caller reads the date, the IDs and the printer from the form,
 * which must therefore outlive the printing.
 */
#include "shell/ApptPrintoutFrm.h"

#include "model/decl/TarvisIntf.h"
#include "platform/ApplicationException.h"
#include "ui/DateEdit.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TApptPrintoutForm::TApptPrintoutForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      PrinterDialog([](QPrinter& printer, QWidget* parent) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
      }),
      m_printer(QPrinter::HighResolution) {
  setWindowTitle(QStringLiteral("Print Appointment Day Sheets"));

  m_pageControl = new QTabWidget;
  m_pageControl->setObjectName(QStringLiteral("PageControl"));
  auto* options = new QWidget;
  m_pageControl->addTab(options, QStringLiteral("Options"));

  auto* dateLabel = new QLabel(QStringLiteral("&Date"));
  m_datePicker = new TDateEdit;
  m_datePicker->setObjectName(QStringLiteral("DatePicker"));
  // The short date with the whole year, so that a typed year is never read as the 1900s.
  QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
  // Turns "dd/MM/yy" into "dd/MM/yyyy". The test before it matters, as replacing inside "yyyy"
  // would double it to eight letters.
  if (!dateFormat.contains(QStringLiteral("yyyy"))) dateFormat.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  m_datePicker->setDisplayFormat(dateFormat);
  dateLabel->setBuddy(m_datePicker);
  auto* staffLabel = new QLabel(QStringLiteral("&Staff"));
  m_staffListBox = new QListWidget;
  m_staffListBox->setObjectName(QStringLiteral("StaffListBox"));
  staffLabel->setBuddy(m_staffListBox);
  m_tickAllButton = new QPushButton(QStringLiteral("Tick &All"));
  m_tickAllButton->setObjectName(QStringLiteral("TickAllButton"));
  // Push buttons in a dialog are auto-default, so with the focus here Enter would press this
  // button instead of Print.
  m_tickAllButton->setAutoDefault(false);
  m_tickNoneButton = new QPushButton(QStringLiteral("Tick &None"));
  m_tickNoneButton->setObjectName(QStringLiteral("TickNoneButton"));
  m_tickNoneButton->setAutoDefault(false);

  auto* page = new QGridLayout(options);
  page->addWidget(dateLabel, 0, 0);
  page->addWidget(m_datePicker, 0, 1);
  page->addWidget(staffLabel, 1, 0, Qt::AlignTop);
  // The list spans three rows; the third takes the spare height, so the two tick buttons stay
  // together at the top.
  page->addWidget(m_staffListBox, 1, 1, 3, 1);
  page->addWidget(m_tickAllButton, 1, 2);
  page->addWidget(m_tickNoneButton, 2, 2);
  page->setRowStretch(3, 1);
  page->setColumnStretch(1, 1);

  m_printButton = new QPushButton(QStringLiteral("Print"));
  m_printButton->setObjectName(QStringLiteral("PrintButton"));
  m_printButton->setDefault(true);
  // Matches the list's starting state, in which nobody is ticked.
  m_printButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  m_cancelButton->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_printButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pageControl, 1);
  layout->addLayout(buttons);

  // Without a mediator or staff the list stays empty, and Print can then never be enabled.
  TStaffList members;
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const std::shared_ptr<IStaff> staff = mediator->GetStaff())
      staff->ListStaff({TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff}, members, true);
  for (const TStaffListEntry& member : members) {
    auto* item = new QListWidgetItem(ShownName(member.Name), m_staffListBox);
    // The ID travels with the item; TickedStaffIDs reads it back from the same role.
    item->setData(Qt::UserRole, member.ID);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // An item shows a check box only once it has a check state, so the unticked state has to be
    // set as well.
    item->setCheckState(Qt::Unchecked);
  }
  FitNameList(m_staffListBox, 40, 30);

  // Connected after the list is filled, so that adding the members does not call staffChanged.
  connect(m_staffListBox, &QListWidget::itemChanged, this, &TApptPrintoutForm::staffChanged);
  connect(m_tickAllButton, &QPushButton::clicked, this, [this] { tickAll(true); });
  connect(m_tickNoneButton, &QPushButton::clicked, this, [this] { tickAll(false); });
  connect(m_printButton, &QPushButton::clicked, this, &TApptPrintoutForm::printClick);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TApptPrintoutForm::SetDate(TDateTime date) { m_datePicker->setDate(DateTimeToQDate(date)); }

TDateTime TApptPrintoutForm::GetDate() const { return QDateToDateTime(m_datePicker->date()); }

// Collects the IDs on the first call after a change and answers from m_ticked until the next one.
// The reference points into that cache: staffChanged destroys the vector, so a caller that needs
// the IDs beyond a change of ticks must copy them.
const std::vector<int32_t>& TApptPrintoutForm::TickedStaffIDs() const {
  // No value means not collected yet; an empty vector means nobody is ticked.
  if (!m_ticked) {
    std::vector<int32_t> ids;
    for (int i = 0; i < m_staffListBox->count(); ++i) {
      const QListWidgetItem* item = m_staffListBox->item(i);
      if (item->checkState() == Qt::Checked) ids.push_back(item->data(Qt::UserRole).toInt());
    }
    m_ticked = std::move(ids);
  }
  return *m_ticked;
}

void TApptPrintoutForm::tickAll(bool ticked) {
  // Without the block each changed item would call staffChanged, and each call would scan the
  // whole list again. The single call below makes up for the blocked signals.
  const QSignalBlocker block(m_staffListBox);
  for (int i = 0; i < m_staffListBox->count(); ++i)
    m_staffListBox->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  staffChanged();
}

void TApptPrintoutForm::staffChanged() {
  // Has to come before TickedStaffIDs, which would otherwise answer with the IDs from before the
  // change.
  m_ticked.reset();
  m_printButton->setEnabled(!TickedStaffIDs().empty());
}

void TApptPrintoutForm::printClick() {
  // An enabled button stands for at least one ticked member.
  if (!m_printButton->isEnabled()) return;
  // A typed date that is no date keeps the window open.
  bool dated = false;
  // dated becomes true only when CheckedDate returns; an exception skips the assignment.
  GuardEventHandler([this, &dated] {
    m_datePicker->CheckedDate();
    dated = true;
  });
  if (!dated) return;
  // Cancelling the printer dialog leaves this one open with its choices intact. An empty
  // PrinterDialog counts as cancelled.
  if (PrinterDialog && PrinterDialog(m_printer, this)) accept();
}

void TApptPrintoutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

/*
 * Shows a patient's payments and balances and lets the user add a payment, change the opening
 * balance or print a receipt. The list model holds only a row count and asks ListViewData for the
 * cells, so the page has to tell it whenever the number of payments changes. A new patient or a
 * stored change leads through RefillList to RefreshTotals, which recalculates the balance, and
 * then to RefreshBalances, which only displays it. A balance change announced by the patient
 * enters at that last step. Edits go straight into the objects of the bundle, so a cancelled new
 * payment has to be deleted again.
 */
#include "patient/PaymentsFrm.h"

#include "model/eDentalUtils.h"
#include "patient/OpeningBalanceFrm.h"
#include "patient/PaymentDetailsFrm.h"
#include "patient/PaymentReceipt.h"
#include "platform/ApplicationException.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"
#include "ui/TarvisModule.h"
#include "ui/WindowsColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The order here has to match the Titles in headerData and the cells returned by ListViewData,
// which are both picked by position. ColumnCount stays last, as it serves as the number of
// columns.
enum TColumn { colDate, colMethod, colAllocatedTo, colAmount, colFeeScale, colComments, ColumnCount };

// Always gives a text: without a mediator or a staff list, a member with ID 17 is shown as "*17",
// just like one who is not found.
QString StaffText(int32_t staffID) {
  if (staffID == 0) return QStringLiteral("Unallocated");
  const std::shared_ptr<IMediator> mediator = Mediator();
  const std::shared_ptr<IStaff> staff = mediator ? mediator->GetStaff() : nullptr;
  // A member since removed shows the ID, as staff initials do.
  const TStaffMember* member = staff ? staff->FindByID(staffID) : nullptr;
  return member ? ShownName(member->Name) : Format(u"*%d", {staffID});
}

QLabel* MoneyPanel(QWidget* parent) {
  auto* panel = new QLabel(parent);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setAlignment(Qt::AlignCenter);
  panel->setMinimumWidth(100);
  return panel;
}

}  // namespace

// ---------------------------------------------------------------------------
// The rows

TPaymentsModel::TPaymentsModel(TRowText rowText, QObject* parent)
    : QAbstractTableModel(parent), m_rowText(std::move(rowText)) {}

// The reset makes the view discard what it knows, its selection included, and read the rows again
// even when the count is unchanged. A negative count is taken as 0.
void TPaymentsModel::SetRowCount(int count) {
  beginResetModel();
  m_count = std::max(count, 0);
  endResetModel();
}

void TPaymentsModel::AddRow() {
  // Announced before the count grows, with the new row's index as both first and last: with 3 rows
  // present, row 3 is inserted. Unlike a reset, this keeps the selection.
  beginInsertRows({}, m_count, m_count);
  ++m_count;
  endInsertRows();
}

// A valid parent is a row of the list, and rows have no children; answering m_count there would
// make the tree view see rows nested under rows.
int TPaymentsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

int TPaymentsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TPaymentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_count) return {};
  // Builds the whole row and takes one cell from it, so drawing a row of six columns calls the
  // callback once for each visible cell. A row the page no longer has gives an empty list, from
  // which value() yields an empty string.
  if (role == Qt::DisplayRole) return m_rowText(index.row()).value(index.column());
  if (role == Qt::TextAlignmentRole && index.column() == colAmount)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

QVariant TPaymentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  // Tested before the other roles are turned away, so that the "Amount" title lines up with the
  // right-aligned figures below it.
  if (role == Qt::TextAlignmentRole && section == colAmount)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  if (role != Qt::DisplayRole) return {};
  static const char* const Titles[ColumnCount] = {"Date",   "Payment Method", "Allocated to",
                                                  "Amount", "Fee Scale",      "Comments"};
  return QString::fromLatin1(Titles[section]);
}

// ---------------------------------------------------------------------------
// The page

const QString TPaymentsForm::Caption = QStringLiteral("Payments");

TPaymentsForm::TPaymentsForm(QWidget* owner, QWidget* parentControl)
    : TDentalPatientTabForm(owner, parentControl), RunDialog([](QDialog& dialog) { return dialog.exec(); }) {
  // Read once, when the page is built; ListViewData uses this copy, so names changed later in the
  // preferences do not reach a page already open.
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const std::shared_ptr<IPracticePreferences> prefs = mediator->GetPracticePreferences())
      m_feeScaleNames = prefs->GetFeeScaleNames().ToStringList();
  m_patientObserver = std::make_shared<TDentalPatientObserver>([this](const std::shared_ptr<IDentalPatient>&,
                                                                      uint8_t kind) {
    // Only the displays are renewed here. RefreshTotals would recalculate the balance in answer to
    // a change of that same balance.
    if (kind == TDentalPatient::BalanceChanged && !Destroying()) RefreshBalances();
  });

  // The callback captures the page, which is also the model's parent, so the model does not
  // outlive its source of rows in normal use.
  m_model = new TPaymentsModel([this](int row) { return ListViewData(row); }, this);
  m_list = new QTreeView(this);
  m_list->setObjectName(QStringLiteral("PaymentsListView"));
  m_list->setModel(m_model);
  m_list->setRootIsDecorated(false);
  // Lets the view measure one row instead of all of them, which suits a model that builds a whole
  // row's texts for each cell asked for.
  m_list->setUniformRowHeights(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setAllColumnsShowFocus(true);
  m_list->header()->setStretchLastSection(true);
  m_list->setColumnWidth(colDate, 95);
  m_list->setColumnWidth(colMethod, 110);
  m_list->setColumnWidth(colAllocatedTo, 120);
  m_list->setColumnWidth(colAmount, 75);
  m_list->setColumnWidth(colFeeScale, 110);

  m_addButton = new QPushButton(QStringLiteral("&Add..."), this);
  m_printReceiptButton = new QToolButton(this);
  m_printReceiptButton->setIcon(TTarvisModule::Images().value(TTarvisModule::PrintImage));
  m_printReceiptButton->setToolTip(QStringLiteral("Print a receipt for the selected payment"));
  m_printReceiptButton->setAutoRaise(true);
  m_printReceiptButton->setFocusPolicy(Qt::StrongFocus);
  m_changeButton = new QPushButton(QStringLiteral("Change..."), this);
  m_totalPaid = new QLabel(this);
  m_totalPaid->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_totalPaid->setMinimumWidth(70);
  m_totalPaid->setObjectName(QStringLiteral("TotalPaidLabel"));
  m_balance = MoneyPanel(this);
  m_balance->setObjectName(QStringLiteral("BalancePanel"));
  m_closed = MoneyPanel(this);
  m_closed->setObjectName(QStringLiteral("ClosedPanel"));
  m_openingBalance = new QLabel(this);
  m_openingBalance->setMinimumWidth(100);
  m_openingBalance->setAlignment(Qt::AlignCenter);
  // Its own text colour, whatever role the window gives its controls.
  m_openingBalance->setForegroundRole(QPalette::WindowText);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_addButton);
  buttons->addWidget(m_printReceiptButton);
  buttons->addStretch();
  auto* money = new QGridLayout;
  money->setHorizontalSpacing(6);
  const auto caption = [this](const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
  };
  money->addWidget(caption("Total Paid"), 0, 0);
  money->addWidget(m_totalPaid, 0, 1);
  money->addWidget(caption("Balance"), 0, 2);
  money->addWidget(m_balance, 0, 3);
  money->addWidget(caption("Closed"), 0, 4);
  money->addWidget(m_closed, 0, 5);
  money->addWidget(caption("Opening balance"), 1, 2);
  money->addWidget(m_openingBalance, 1, 3);
  money->addWidget(m_changeButton, 1, 4, 1, 2, Qt::AlignLeft);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(buttons);
  bottom->addStretch();
  bottom->addLayout(money);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(bottom);
  // Each call places its second widget right after its first, so the three calls form a chain and
  // have to stay in this order.
  setTabOrder(m_list, m_addButton);
  setTabOrder(m_addButton, m_printReceiptButton);
  setTabOrder(m_printReceiptButton, m_changeButton);

  connect(m_addButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { AddButtonClick(); }); });
  connect(m_printReceiptButton, &QToolButton::clicked, this,
          [this] { GuardEventHandler([this] { PrintReceiptBtnClick(); }); });
  connect(m_changeButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { OpeningBalanceBtnClick(); }); });
}

TPaymentsForm::~TPaymentsForm() {
  // Comes first, so that a balance change arriving during the rest of the destruction is ignored
  // by the observer's callback. The observer then has to leave the patient, because that callback
  // holds a bare pointer to this page.
  BeginDestroy();
  if (DentalPatient()) DentalPatient()->RemoveObserver(m_patientObserver);
}

void TPaymentsForm::PatientChanged() {
  // A reload brings a new patient object: the observer leaves the one before.
  if (DentalPatient()) DentalPatient()->RemoveObserver(m_patientObserver);
  // The base call is what brings DentalPatient() to the new patient, so the removal has to stand
  // before it and the adding after it.
  TDentalPatientTabForm::PatientChanged();
  if (DentalPatient()) DentalPatient()->AddObserver(m_patientObserver);
  RefillList();
}

void TPaymentsForm::StoredObjectChanged(int32_t id) {
  const std::shared_ptr<IDentalPatient>& patient = DentalPatient();
  // The balances live on the patient and the rows in the payments object, so either ID calls for a
  // full refill; changes to other objects are ignored.
  if (patient && (id == patient->GetID() || id == patient->GetPaymentsID())) RefillList();
}

// Null both without a bundle and for a patient who has no payments object yet, so callers have to
// test it. Only AddButtonClick creates the object.
std::shared_ptr<IPayments> TPaymentsForm::Payments() const {
  return DentalBundle() ? DentalBundle()->GetPayments() : nullptr;
}

void TPaymentsForm::RefillList() {
  const std::shared_ptr<IPayments> payments = Payments();
  m_model->SetRowCount(0);
  m_model->SetRowCount(payments ? payments->PaymentCount() : 0);
  RefreshTotals();
}

void TPaymentsForm::RefreshTotals() {
  if (const std::shared_ptr<IPayments> payments = Payments()) {
    m_totalPaid->setText(Format(u"\u00a3%.2f", {payments->TotalAmount()}));
    // Has to run before RefreshBalances, which merely reads the figures held by the patient.
    // Without a payments object this step is skipped.
    DentalBundle()->RecalculateBalance();
  } else {
    m_totalPaid->clear();
  }
  RefreshBalances();
}

void TPaymentsForm::RefreshBalances() {
  const std::shared_ptr<IDentalPatient>& patient = DentalPatient();
  if (!patient) {
    for (QLabel* label : {m_balance, m_closed, m_openingBalance}) label->clear();
    return;
  }
  ShowMoney(m_balance, patient->GetOutstandingBalance());
  ShowMoney(m_closed, patient->GetClosedBalance());
  // Both variables are filled in by MoneyText, the colour along with the text.
  uint32_t color = 0;
  QString text;
  TeDentalUtils::MoneyText(patient->GetOpeningBalance(), color, text);
  m_openingBalance->setText(text);
  // A copy of the label's palette with one role changed, which keeps its other colours. The role
  // is the one the constructor set as the label's foreground; another role would leave the text
  // colour as it was.
  QPalette palette = m_openingBalance->palette();
  palette.setColor(QPalette::WindowText, ColorToQColor(color));
  m_openingBalance->setPalette(palette);
}

QStringList TPaymentsForm::ListViewData(int row) const {
  const std::shared_ptr<IPayments> payments = Payments();
  // The model's count can differ from the container's for a moment, so a row out of range gives no
  // cells instead of reaching GetPayment.
  if (!payments || row < 0 || row >= payments->PaymentCount()) return {};
  const std::shared_ptr<IPayment> payment = payments->GetPayment(row);
  const TDateTime date = payment->GetDate();
  const int feeScale = payment->GetFeeScaleID();
  QString feeScaleText;
  // Fee scales count from 1 and the names from 0: with three names, 3 shows the name at index 2
  // and 4 shows "<no fee scale 4>".
  if (feeScale > 0)
    feeScaleText = feeScale <= m_feeScaleNames.size() ? m_feeScaleNames[feeScale - 1]
                                                      : Format(u"<no fee scale %d>", {feeScale});
  // The amount keeps its stored sign, so a refund appears here as "-25.00" although the dialog
  // shows it as "25.00".
  return {date == 0 ? QString() : FormatDateTime(u"dd-mmm-yyyy", date), PaymentTypeText(payment->GetPaymentType()),
          StaffText(payment->GetStaffID()), Format(u"%.2f", {payment->GetAmount()}), feeScaleText,
          payment->GetComments()};
}

void TPaymentsForm::AddButtonClick() {
  // A copy of the pointer, not a reference, so the patient stays alive while the modal dialog runs
  // its own event loop.
  const std::shared_ptr<IDentalPatient> patient = DentalPatient();
  if (!DentalBundle() || !patient) return;
  const std::shared_ptr<IPayments> payments = DentalBundle()->GetOrCreatePayments();
  // The payment joins the container before the dialog opens, because the dialog edits an existing
  // object; every way out other than Accepted therefore has to end in DeletePayment.
  std::shared_ptr<IPayment> payment = payments->AddPayment();
  payment->SetStaffID(patient->GetDentist());
  TPaymentDetailsForm dialog(this);
  dialog.SetPayment(payment);
  if (RunDialog(dialog) == QDialog::Accepted) {
    m_model->AddRow();
    RefreshTotals();
    // The receipt is made from the last payment in the container, in keeping with AddRow, which
    // adds its row at the end. It reads the object in memory, so it can be printed before the
    // window's OK has saved anything.
    if (UserInteraction::messageBox(QStringLiteral("Do you want to print a receipt?"), QString(),
                                    MessageKind::Confirmation,
                                    MessageButton::Yes | MessageButton::No) == MessageButton::Yes)
      PrintReceiptFor(*payments->GetPayment(payments->PaymentCount() - 1));
    return;
  }
  // The index has to be read while the payment is still held. The dialog and this function then
  // both let go of it, so that neither refers to the payment when the container deletes it.
  const int32_t index = payment->GetIndex();
  dialog.SetPayment(nullptr);
  payment.reset();
  payments->DeletePayment(index);
}

void TPaymentsForm::PrintReceiptBtnClick() {
  const QModelIndexList rows = m_list->selectionModel()->selectedRows();
  const std::shared_ptr<IPayments> payments = Payments();
  // A row's number is also the payment's index in the container, which is why it is checked
  // against the present count before use.
  if (rows.isEmpty() || !payments || rows.first().row() >= payments->PaymentCount()) return;
  PrintReceiptFor(*payments->GetPayment(rows.first().row()));
}

// Without a mediator or preferences the practice address stays empty and the receipt is printed
// all the same. The result of PrintReceipt is not needed, as nothing here depends on whether the
// user cancelled.
void TPaymentsForm::PrintReceiptFor(const IPayment& payment) {
  if (!DentalPatient()) return;
  QStringList practiceAddress;
  if (const std::shared_ptr<IMediator> mediator = Mediator())
    if (const std::shared_ptr<IPracticePreferences> prefs = mediator->GetPracticePreferences())
      practiceAddress = prefs->GetPracticeAddress().ToStringList();
  PrintReceipt(payment, *DentalPatient(), practiceAddress, this);
}

void TPaymentsForm::OpeningBalanceBtnClick() {
  const std::shared_ptr<IDentalPatient> patient = DentalPatient();
  if (!patient) return;
  TOpeningBalanceForm dialog(this);
  dialog.SetBalance(patient->GetOpeningBalance());
  if (RunDialog(dialog) != QDialog::Accepted) return;
  patient->SetOpeningBalance(dialog.Balance());
  // RefreshTotals recalculates only when there is a payments object, so this call is what brings
  // the balance up to date for a patient without one.
  DentalBundle()->RecalculateBalance();
  RefreshTotals();
}

// No room is passed, so the page asks only for what its layout needs. The class name is given as
// text and has to be kept in step with the type handed to MakerOf.
void RegisterPaymentsTab(IPatientTabs& tabs) {
  tabs.RegisterTab(TPatientTabForm::MakerOf<TPaymentsForm>(), QStringLiteral("TPaymentsForm"),
                   TPaymentsForm::Caption);
}

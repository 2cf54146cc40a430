/*
 * Shows the NHS fee scale of a chosen date as a table. TeDentalFeeScales holds the dates, the
 * selected index and the loaded scale; TFeeItemsModel reads that scale directly, and the form
 * connects both to the date box. A choice runs through DatesComboBoxChange and ShowSelected to
 * Select, after which the model is reset and a posted event fits the description column. Select
 * must finish before the reset, because the view then reads its rows afresh.
 */
#include "claims/eDentalFeeScalesFrm.h"

#include "model/decl/TarvisIntf.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Posted to the window after a load, so that the columns are fitted once the list
// has settled.
const QEvent::Type FitColumnsEvent = QEvent::Type(QEvent::User + 74);

// Starting widths in column order; the second, the description, is replaced as soon as FitColumns
// runs.
const int ColumnWidths[TeDentalFeeScales::fcColumnCount] = {80, 400, 70, 70};

}  // namespace

// The list's rows, read from the window's fee scale only when the view asks.
class TFeeItemsModel : public QAbstractTableModel {
public:
  explicit TFeeItemsModel(const TeDentalFeeScales& scales, QObject* parent)
      : QAbstractTableModel(parent), m_scales(scales) {}
  // Tells the view to drop what it knows about the rows and ask again; called after the scale has
  // been replaced.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  // A valid parent means a cell, and cells have no children in a table.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_scales.RowCount(); }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : TeDentalFeeScales::fcColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // fcDentist and the column after it hold amounts, which are aligned right here and in the
    // header.
    if (role == Qt::TextAlignmentRole && index.column() >= TeDentalFeeScales::fcDentist)
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const TNhsFeeItem& item = m_scales.FeeScale()->GetItem(index.row());
    switch (index.column()) {
      case TeDentalFeeScales::fcCode: return item.Code;
      case TeDentalFeeScales::fcDescription: return item.Description;
      case TeDentalFeeScales::fcDentist: return Format(u"%.2f", {item.Fee});
      default: return Format(u"%.2f", {item.PatientCharge});
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole && section >= TeDentalFeeScales::fcDentist)
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    static const char* const captions[] = {"Code", "Description", "Dentist", "Patient"};
    return QString::fromLatin1(captions[section]);
  }

private:
  // A reference, not a copy: the model shows whatever Select stored last, and must not be asked
  // for data once the scales are gone.
  const TeDentalFeeScales& m_scales;
};

// ---------------------------------------------------------------------------------
// TeDentalFeeScales

void TeDentalFeeScales::FillDates(IPricingServices& services) {
  const QList<TDateTime> dates = services.GetFeeScaleDates();
  m_dates.clear();
  // The day number is the date without its time: 45000.75 becomes 45000.
  for (auto it = dates.crbegin(); it != dates.crend(); ++it)
    m_dates.append({FormatDateTime(u"dd-MMM-yyyy", *it), int32_t(std::floor(*it))});
  m_selected = m_dates.size() - 1;
}

void TeDentalFeeScales::Select(IPricingServices& services, int index) {
  // An entry whose day is 0 stays selected but has no scale, whereas an index outside the list is
  // stored as -1.
  if (index < 0 || index >= m_dates.size() || m_dates[index].Day == 0) {
    m_selected = index < 0 || index >= m_dates.size() ? -1 : index;
    m_feeScale.reset();
    return;
  }
  const BusyCursor busy;
  // Loaded into a local first: if the services raise, the old index and the old scale both stay,
  // and DatesComboBoxChange relies on that to restore the box.
  std::shared_ptr<INhsFeeScale> scale = services.GetFeeScale(m_dates[index].Day);
  m_selected = index;
  m_feeScale = std::move(scale);
}

QStringList TeDentalFeeScales::RowTexts(int row) const {
  const TNhsFeeItem& item = m_feeScale->GetItem(row);
  return {item.Code, item.Description, Format(u"%.2f", {item.Fee}), Format(u"%.2f", {item.PatientCharge})};
}

// The description takes what the other columns leave: a client width of 640 with others of 80, 70
// and 70 gives 420, unless MinimumDescriptionWidth is larger.
int TeDentalFeeScales::DescriptionWidth(int clientWidth, int otherColumnsWidth) {
  return std::max(MinimumDescriptionWidth, clientWidth - otherColumnsWidth);
}

// ---------------------------------------------------------------------------------
// TeDentalFeeScalesForm

TeDentalFeeScalesForm::TeDentalFeeScalesForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("eDentalFeeScalesForm"));
  setWindowTitle(QStringLiteral("eDental NHS Fee Scales"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setMinimumSize(460, 300);

  m_dates = new QComboBox;
  m_dates->setObjectName(QStringLiteral("DatesComboBox"));
  m_dates->setEditable(false);
  m_dates->setMinimumWidth(120);
  auto* caption = new QLabel(QStringLiteral("Fee scale date"));
  caption->setBuddy(m_dates);
  auto* top = new QHBoxLayout;
  top->addWidget(caption);
  top->addWidget(m_dates);
  top->addStretch(1);

  m_model = new TFeeItemsModel(m_feeScales, this);
  m_list = new QTableView;
  m_list->setObjectName(QStringLiteral("FeesListView"));
  m_list->setModel(m_model);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setShowGrid(false);
  m_list->setWordWrap(false);
  m_list->verticalHeader()->hide();
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
  m_list->horizontalHeader()->setHighlightSections(false);
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_list->horizontalHeader()->setStretchLastSection(false);
  for (int column = 0; column < TeDentalFeeScales::fcColumnCount; ++column)
    m_list->setColumnWidth(column, ColumnWidths[column]);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_list, 1);
  resize(660, 480);

  // Filling the dates selects the first date returned and shows its scale; errors
  // reach the caller (the window is then not made).
  if (const std::shared_ptr<IPricingServices> services = Mediator()->GetPricingServices()) {
    m_feeScales.FillDates(*services);
    m_filling = true;
    for (const TeDentalFeeScales::TDateEntry& entry : m_feeScales.Dates()) m_dates->addItem(entry.Text, entry.Day);
    // Adding the first item to an empty box makes it current, so the index is set explicitly to
    // match the scale shown next.
    m_dates->setCurrentIndex(m_feeScales.Selected());
    m_filling = false;
    ShowSelected(m_feeScales.Selected());
  }
  // Connected last, so that filling the box above does not load a scale through the change
  // handler.
  connect(m_dates, &QComboBox::currentIndexChanged, this,
          [this](int index) { GuardEventHandler([this, index] { DatesComboBoxChange(index); }); });
}

TeDentalFeeScalesForm::~TeDentalFeeScalesForm() = default;

void TeDentalFeeScalesForm::DatesComboBoxChange(int index) {
  if (m_filling) return;
  // Index -1 means the box has no current entry, so there is no day to log; ShowSelected then
  // clears the scale.
  if (index >= 0)
    CodeSite().LogText(
        Format(u"Fee scale selected: %s", {FormatDateTime(ShortDateFormat, m_dates->itemData(index).toInt())}));
  try {
    ShowSelected(index);
  } catch (...) {
    // The list keeps what it showed; the entry goes back to the scale shown.
    m_filling = true;
    // Selected still names the previous entry, because Select changes nothing when loading fails.
    // The flag stops this change from starting another load.
    m_dates->setCurrentIndex(m_feeScales.Selected());
    m_filling = false;
    // Passed on to the GuardEventHandler around the call, once the box and the list agree again.
    throw;
  }
}

void TeDentalFeeScalesForm::ShowSelected(int index) {
  const std::shared_ptr<IPricingServices> services = Mediator()->GetPricingServices();
  if (!services) throw EArvaleError(QStringLiteral("The NHS fee calculator is not available"));
  m_feeScales.Select(*services, index);
  m_model->Reset();
  // Posted rather than called, so the view can first lay out the new rows; a scroll bar that
  // appears or goes changes the viewport width that FitColumns measures. The event queue owns the
  // event.
  QCoreApplication::postEvent(this, new QEvent(FitColumnsEvent));
}

// The other columns are measured, not taken from ColumnWidths, so widths the user has dragged are
// respected.
void TeDentalFeeScalesForm::FitColumns() {
  int others = 0;
  for (int column = 0; column < TeDentalFeeScales::fcColumnCount; ++column)
    if (column != TeDentalFeeScales::fcDescription) others += m_list->columnWidth(column);
  const int client = m_list->viewport()->width();
  const int wanted = TeDentalFeeScales::DescriptionWidth(client, others);
  if (m_list->columnWidth(TeDentalFeeScales::fcDescription) != wanted)
    m_list->setColumnWidth(TeDentalFeeScales::fcDescription, wanted);
}

void TeDentalFeeScalesForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // After the base class, whose handling of the resize comes first; this keeps the description
  // filling the list as the window changes size.
  FitColumns();
}

bool TeDentalFeeScalesForm::event(QEvent* event) {
  if (event->type() == FitColumnsEvent) {
    FitColumns();
    // True marks the event as handled; all other events go to QDialog.
    return true;
  }
  return QDialog::event(event);
}

/*
 * Offers search results for picking and hands the ticked ones back. The caller fills the lists
 * through AddValue and AddTreatment, runs the dialog, then walks the ticked rows with CheckedCount
 * and GetCheckedValue. The tick boxes themselves are the only record of the choice, and the OK
 * button is recomputed from them. Rows are tied to the caller's fields by the order of the
 * AddValue calls, so that order must match the one the caller uses to interpret the field indexes.
 */
#include "patient/eDentalSearchResultSelectorFrm.h"

#include "platform/Exceptions.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

const QString TeDentalSearchResultSelectorForm::Caption = QStringLiteral("Select Which Values To Use");

namespace {

constexpr int FieldIndexRole = Qt::UserRole;

// Makes a flat list whose rows are selected whole. The header labels create the columns, so the
// widths can only be set in a second pass. The list has no parent until a layout takes it.
QTreeWidget* reportList(std::initializer_list<std::pair<const char*, int>> columns) {
  auto* list = new QTreeWidget;
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList captions;
  for (const auto& [caption, width] : columns) captions << QString::fromLatin1(caption);
  list->setHeaderLabels(captions);
  int column = 0;
  for (const auto& [caption, width] : columns) list->setColumnWidth(column++, width);
  return list;
}

}  // namespace

TeDentalSearchResultSelectorForm::TeDentalSearchResultSelectorForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("eDentalSearchResultSelectorForm"));
  setWindowTitle(Caption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral(
      "Please select which of the following values you want to use (any values which already match are not shown)")));
  m_values = reportList({{"Field", 121}, {"New Value", 250}, {"Original Value", 250}});
  m_values->setObjectName(QStringLiteral("ValueList"));
  layout->addWidget(m_values);
  layout->addWidget(new QLabel(QStringLiteral("The search returned a patient with the following historical treatments.")));
  m_treatments = reportList({{"Date", 80}, {"Item", 70}, {"Description", 391}, {"Tooth", 80}});
  m_treatments->setObjectName(QStringLiteral("TreatmentList"));
  layout->addWidget(m_treatments);

  auto* buttons = new QHBoxLayout;
  m_selectAllButton = new QPushButton(QStringLiteral("Select &All"));
  m_selectNoneButton = new QPushButton(QStringLiteral("Select &None"));
  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  buttons->addWidget(m_selectAllButton);
  buttons->addWidget(m_selectNoneButton);
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // Push buttons in a dialog are auto-default, and one with the focus would take over the Enter
  // key. Turning this off leaves OK as the default.
  for (QPushButton* b : {m_selectAllButton, m_selectNoneButton, cancel}) b->setAutoDefault(false);

  connect(m_selectAllButton, &QPushButton::clicked, this, [this] { checkAll(true); });
  connect(m_selectNoneButton, &QPushButton::clicked, this, [this] { checkAll(false); });
  connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Fires for ticks made by the user and for those set by checkAll, so neither needs its own call
  // to updateOK.
  connect(m_values, &QTreeWidget::itemChanged, this, [this] { updateOK(); });
  resize(660, 480);
  updateOK();
}

void TeDentalSearchResultSelectorForm::AddValue(const QString& caption, const QString& currentValue, bool checked,
                                                const QString& searchValue) {
  // Counted before the early return, so skipped fields use up an index too. Three calls of which
  // the second offers nothing give rows with the indexes 0 and 2.
  const int fieldIndex = m_fieldIndex++;
  if (searchValue.isEmpty() || searchValue.compare(currentValue, Qt::CaseInsensitive) == 0) return;
  auto* row = new QTreeWidgetItem(QStringList{caption, searchValue, currentValue});
  row->setData(0, FieldIndexRole, fieldIndex);
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  m_values->addTopLevelItem(row);
  // The row got its tick before it joined the list, so no itemChanged was emitted for it and OK
  // must be updated here.
  updateOK();
}

void TeDentalSearchResultSelectorForm::AddTreatment(const QString& item, const QString& description,
                                                    const QString& tooth, TDateTime date) {
  m_treatments->addTopLevelItem(
      new QTreeWidgetItem(QStringList{FormatDateTime(u"dd-MMM-yyyy", date), item, description, tooth}));
  // A date never shows cut short, whatever the font.
  const int width = m_treatments->columnWidth(0);
  // Fitting to the contents can also narrow the column, so the former width is put back if it was
  // larger. From 80, contents needing 95 give 95, while contents needing 60 leave 80; over many
  // rows the column only grows.
  m_treatments->resizeColumnToContents(0);
  if (m_treatments->columnWidth(0) < width) m_treatments->setColumnWidth(0, width);
}

int TeDentalSearchResultSelectorForm::ValueCount() const { return m_values->topLevelItemCount(); }

int TeDentalSearchResultSelectorForm::CheckedCount() const {
  int count = 0;
  for (int i = 0; i < m_values->topLevelItemCount(); ++i)
    if (m_values->topLevelItem(i)->checkState(0) == Qt::Checked) ++count;
  return count;
}

void TeDentalSearchResultSelectorForm::GetCheckedValue(int index, int& fieldIndex, QString& value) const {
  int seen = 0;
  for (int i = 0; i < m_values->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = m_values->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    // Compares before counting, so index is zero-based among the ticked rows. With rows 0, 2 and 3
    // ticked, index 1 yields row 2. A negative index matches nothing and ends in the exception,
    // with both output arguments untouched.
    if (seen++ == index) {
      fieldIndex = row->data(0, FieldIndexRole).toInt();
      value = row->text(1);
      return;
    }
  }
  throw EArvaleError(Format(u"Selected item index %d is out of bounds.", {index}));
}

void TeDentalSearchResultSelectorForm::checkAll(bool checked) {
  for (int i = 0; i < m_values->topLevelItemCount(); ++i)
    m_values->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void TeDentalSearchResultSelectorForm::updateOK() { m_okButton->setEnabled(CheckedCount() > 0); }

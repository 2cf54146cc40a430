/*
 * Lists found patients and gives the choice back as the caller's own index, not as a patient. The
 * caller adds its candidates with AddPatient, runs the dialog and, once it is accepted, reads the
 * answer. Both OK and the secondary search accept the dialog, so SecondarySearch has to be looked
 * at before SelectedIndex, which may then be -1. The OK button follows the selection and also
 * decides whether a double click counts.
 */
#include "claims/eDentalSelectPatientFrm.h"

#include "model/PracticeRoutines.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

const QString TeDentalSelectPatientForm::Caption = QStringLiteral("Select Patient");

namespace {
constexpr int IndexRole = Qt::UserRole;
}

TeDentalSelectPatientForm::TeDentalSelectPatientForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Caption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* text = new QLabel(
      QStringLiteral("The following patients were found. Please select the correct one or click the secondary search "
                     "button to search again using the original patient details in the national database."),
      this);
  text->setWordWrap(true);
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("ListView"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setHeaderLabels({QStringLiteral("Forename"), QStringLiteral("Surname"), QStringLiteral("DOB"),
                           QStringLiteral("Sex"), QStringLiteral("Postcode")});
  // The widths are for the classic 8-point font; a date of birth never cut short.
  const int dateWidth = m_list->fontMetrics().horizontalAdvance(QStringLiteral("30 May 2000")) + 16;
  // The date column gets the measured sample plus 16, but at least 75: a sample 70 wide gives 86,
  // one 50 wide gives 75.
  const int widths[] = {189, 189, std::max(75, dateWidth), 60, 78};
  // The 24 is room beyond the columns themselves. With a date column of 75 the minimum width is
  // 591 + 24 = 615.
  int total = 24;
  for (int column = 0; column < 5; ++column) {
    m_list->setColumnWidth(column, widths[column]);
    total += widths[column];
  }
  m_list->setMinimumWidth(total);
  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_searchAgainButton = new QPushButton(QStringLiteral("Search again in the national database"), this);
  connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_searchAgainButton, &QPushButton::clicked, this, [this] {
    // Set before accept(), so that code run by the closing already sees it. Nothing clears it
    // again, so a dialog object serves one search.
    m_secondarySearch = true;
    accept();
  });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TeDentalSelectPatientForm::updateOK);
  // A double click on a row chooses it.
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (m_okButton->isEnabled()) accept();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(m_list);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_searchAgainButton);
  buttons->addStretch();
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  layout->addLayout(buttons);
}

void TeDentalSelectPatientForm::AddPatient(const TFoundPatient& patient, int index) {
  auto* row = new QTreeWidgetItem(m_list, {patient.Forename, patient.Surname,
                                           FormatDateTime(u"dd MMM yyyy", patient.DateOfBirth),
                                           SexName(patient.Female ? sexFemale : sexMale), patient.Postcode});
  // The index travels with the row under IndexRole in column 0, the place SelectedIndex reads, so
  // it need not equal the row's position.
  row->setData(0, IndexRole, index);
}

int TeDentalSelectPatientForm::SelectedIndex() const {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : selected.first()->data(0, IndexRole).toInt();
}

void TeDentalSelectPatientForm::updateOK() { m_okButton->setEnabled(!m_list->selectedItems().isEmpty()); }

/*
 * Builds the window in which dentists are ticked and hands the chosen file name to the export
 * object. That object holds the real ticks and the list only mirrors them. A tick by the user goes
 * through ItemChanged into the export, while the two buttons change the export first and let
 * ShowTicks copy the result back. Both paths end by asking the export whether OK may be enabled.
 */
#include "integrations/ExportPatientsFrm.h"

#include "platform/ApplicationException.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TExportPatientsForm::TExportPatientsForm(QWidget* parent)
    : TBasePrefsForm(parent), ChooseSaveFile(&::ChooseSaveFile) {
  setObjectName(QStringLiteral("ExportPatientsForm"));
  setWindowTitle(QStringLiteral("Export Patient List"));
  PageControl1()->setTabText(0, QStringLiteral("Options"));

  m_dentistLabel = new QLabel(QStringLiteral("&Dentist"));
  m_dentistLabel->setObjectName(QStringLiteral("DentistLabel"));
  m_dentistList = new QListWidget;
  m_dentistList->setObjectName(QStringLiteral("DentistList"));
  m_dentistLabel->setBuddy(m_dentistList);
  m_allButton = new QPushButton(QStringLiteral("&All"));
  m_allButton->setObjectName(QStringLiteral("AllButton"));
  m_allButton->setAutoDefault(false);
  m_noneButton = new QPushButton(QStringLiteral("&None"));
  m_noneButton->setObjectName(QStringLiteral("NoneButton"));
  m_noneButton->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_allButton);
  buttons->addWidget(m_noneButton);
  buttons->addStretch(1);
  auto* page = new QVBoxLayout(TabSheet1());
  page->setContentsMargins(8, 8, 8, 8);
  page->setSpacing(4);
  page->addWidget(m_dentistLabel);
  page->addWidget(m_dentistList, 1);
  page->addLayout(buttons);

  // Rows are added in the order of Dentists(), because ItemChanged and ShowTicks use the row
  // number as the index into it. Sorting or filtering the list would tick the wrong dentist.
  for (const TExportDentist& dentist : m_export.Dentists()) {
    auto* item = new QListWidgetItem(ShownName(dentist.Name), m_dentistList);
    item->setData(Qt::UserRole, dentist.ID);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  }
  ShowTicks();

  // Connected after the rows are filled, so building them does not reach ItemChanged.
  connect(m_dentistList, &QListWidget::itemChanged, this, &TExportPatientsForm::ItemChanged);
  connect(m_allButton, &QPushButton::clicked, this, [this] {
    m_export.TickAll();
    ShowTicks();
  });
  connect(m_noneButton, &QPushButton::clicked, this, [this] {
    m_export.TickNone();
    ShowTicks();
  });
  connect(OKButton(), &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
}

void TExportPatientsForm::ItemChanged(QListWidgetItem* item) {
  if (m_showingTicks) return;
  m_export.SetTicked(m_dentistList->row(item), item->checkState() == Qt::Checked);
  OKButton()->setEnabled(m_export.CanExport());
}

void TExportPatientsForm::ShowTicks() {
  // setCheckState emits itemChanged at once. Without the flag, ItemChanged would write each row
  // back into the export while its dentists are still being read here.
  m_showingTicks = true;
  const std::vector<TExportDentist>& dentists = m_export.Dentists();
  for (int row = 0; row < m_dentistList->count() && row < int(dentists.size()); ++row)
    m_dentistList->item(row)->setCheckState(dentists[size_t(row)].Ticked ? Qt::Checked : Qt::Unchecked);
  m_showingTicks = false;
  OKButton()->setEnabled(m_export.CanExport());
}

void TExportPatientsForm::OKButtonClick() {
  QString fileName;
  if (!ChooseSaveFile(this, fileName, QStringLiteral("Comma-separated file (*.csv)|*.csv|Any file (*.*)|*.*"),
                      QStringLiteral("csv"), QStringLiteral("Save Patient File"), true))
    return;
  // If Export throws, accept() below is not reached, which is what keeps the window open.
  m_export.Export(fileName, [this] {
    // What the closed save dialog covered, here and in the window below.
    if (isVisible()) repaint();
    // The parent may be a child widget, so its top-level window is the one repainted.
    if (QWidget* below = parentWidget() ? parentWidget()->window() : nullptr; below && below->isVisible())
      below->repaint();
  });
  accept();
}

/*
 * Builds the dialog in code and answers what was chosen in it. The combo box is filled in the
 * order of the entries, and that shared order is how a chosen row is turned back into a scale. The
 * entries are held by reference, so they must outlive the dialog and keep their order while it is
 * open.
 */
#include "shell/NewFeeScaleFrm.h"

#include "shell/FeeScalesFrm2.h"
#include "platform/ApplicationException.h"
#include "ui/DateEdit.h"
#include "ui/SharedWidgetRoutines.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TNewFeeScaleForm::TNewFeeScaleForm(TFeeScaleEntries& entries, QWidget* owner)
    : QDialog(owner), m_entries(entries) {
  setWindowTitle(QStringLiteral("New Fee Scale"));
  auto* dateLabel = new QLabel(QStringLiteral("&Date"));
  m_dateEdit = new TDateEdit;
  m_dateEdit->setObjectName(QStringLiteral("DateEdit"));
  // Where the window's layout leaves it.
  SetDate(EncodeDate(1999, 2, 21));
  dateLabel->setBuddy(m_dateEdit);

  auto* basedOnLabel = new QLabel(QStringLiteral("&Based on"));
  m_basedOn = new QComboBox;
  m_basedOn->setObjectName(QStringLiteral("BasedOnCombo"));
  for (int i = 0; i < entries.Count(); ++i)
    m_basedOn->addItem(entries.data(entries.index(i), Qt::DisplayRole).toString());
  // Added after the entries, so its index equals their count and no entry's index shifts.
  m_basedOn->addItem(QStringLiteral("None"));
  m_basedOn->setCurrentIndex(m_basedOn->count() - 1);
  basedOnLabel->setBuddy(m_basedOn);

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
  cancelButton->setObjectName(QStringLiteral("CancelButton"));
  // A typed date that is no date keeps the window open.
  connect(m_okButton, &QPushButton::clicked, this, [this] {
    GuardEventHandler([this] {
      // Called for its check alone: if it throws, accept() is not reached.
      m_dateEdit->CheckedDate();
      accept();
    });
  });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(dateLabel, 0, 0);
  grid->addWidget(m_dateEdit, 0, 1);
  grid->addWidget(m_okButton, 0, 2);
  grid->addWidget(basedOnLabel, 1, 0);
  grid->addWidget(m_basedOn, 1, 1);
  grid->addWidget(cancelButton, 1, 2);
  grid->setColumnStretch(1, 1);
  resize(DesignWidth, DesignHeight);
  CenterOnScreen(this);
}

TDateTime TNewFeeScaleForm::GetDate() const { return QDateToDateTime(m_dateEdit->date()); }

void TNewFeeScaleForm::SetDate(TDateTime date) { m_dateEdit->setDate(DateTimeToQDate(date)); }

std::shared_ptr<IFeeScale2> TNewFeeScaleForm::BasedOn() const {
  const int index = m_basedOn->currentIndex();
  // With three entries the rows 0 to 2 are scales and row 3 is "None"; that row and the -1 of an
  // empty selection both give null.
  if (index < 0 || index >= m_entries.Count()) return nullptr;
  return m_entries.Scale(index);
}

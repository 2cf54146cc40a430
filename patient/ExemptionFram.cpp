/*
 * Moves the values of one exemption between a TExemptionValues and the edit controls. ShowValues
 * fills the controls and ReadValues builds a new set from them, taking the stored set as a second
 * input so that details the controls cannot show are not lost. Before reading, a caller checks the
 * amount with ContributionIsValid and the recipient with CheckRecipient, whose problem number
 * RecipientEdit turns into the edit to correct.
 */
#include "patient/ExemptionFram.h"

#include "model/eDentalUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QString ShortDateText(TDateTime value) { return value == 0 ? QString() : FormatDateTime(ShortDateFormat, value); }

TDateTime ShortDateFromText(const QString& text, TDateTime original) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0;
  // A TDateTime holds the time of day as its fraction: an original of 30000.75 shows only its
  // date, and if that text is unchanged the result is 30000.75 again, not 30000.
  if (original != 0 && trimmed == ShortDateText(original)) return original;
  return StrToDate(trimmed);
}

TExemptionFrame::TExemptionFrame(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("ExemptionFrame"));
  m_typeComboBox = new QComboBox;
  m_typeComboBox->setObjectName(QStringLiteral("ExemptionTypeComboBox"));
  TExemptionNameList names;
  TeDentalUtils::ListExemptionNames(names);
  // Only the name is stored. SelectedType casts the item's index back to TExemptionType, so the
  // names must come in the order of the enum's values, starting at 0, without gaps.
  for (const auto& [name, type] : names) m_typeComboBox->addItem(name);
  m_AG3AmountEdit = new QLineEdit;
  m_AG3AmountEdit->setObjectName(QStringLiteral("AG3AmountEdit"));
  m_noEvidenceCheckBox = new QCheckBox(QStringLiteral("&Evidence not produced"));
  m_noEvidenceCheckBox->setObjectName(QStringLiteral("NoEvidenceCheckBox"));

  auto* top = new QFormLayout;
  auto* typeLabel = new QLabel(QStringLiteral("&NHS Exemption Type"));
  typeLabel->setBuddy(m_typeComboBox);
  top->addRow(typeLabel, m_typeComboBox);
  auto* amountLabel = new QLabel(QStringLiteral("&Patient Contribution"));
  amountLabel->setBuddy(m_AG3AmountEdit);
  top->addRow(amountLabel, m_AG3AmountEdit);
  top->addRow(QString(), m_noEvidenceCheckBox);

  m_recipientGroupBox = new QGroupBox(QStringLiteral(" Benefit Recipient "));
  m_recipientGroupBox->setObjectName(QStringLiteral("RecipientGroupBox"));
  auto edit = [](const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  m_forenameEdit = edit("ForenameEdit");
  m_surnameEdit = edit("SurnameEdit");
  m_DOBEdit = edit("DOBEdit");
  m_NINoEdit = edit("NINoEdit");
  auto* recipient = new QFormLayout(m_recipientGroupBox);
  recipient->addRow(QStringLiteral("Forename"), m_forenameEdit);
  recipient->addRow(QStringLiteral("Surname"), m_surnameEdit);
  recipient->addRow(QStringLiteral("Date of birth"), m_DOBEdit);
  recipient->addRow(QStringLiteral("National Insurance No."), m_NINoEdit);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(m_recipientGroupBox);

  // The default values show the first type, "0.00" and a ticked evidence box, since Evidence
  // starts as false. The connection is made afterwards, so this first fill does not reach the
  // handler.
  ShowValues(TExemptionValues{});
  connect(m_AG3AmountEdit, &QLineEdit::textChanged, this, [this] { AG3AmountEditChange(); });
}

void TExemptionFrame::AG3AmountEditChange() {
  // Calling an empty std::function throws, so an unset handler is skipped.
  if (OnAG3AmountChange) OnAG3AmountChange();
}

void TExemptionFrame::ShowValues(const TExemptionValues& values) {
  const int type = static_cast<int>(values.Type);
  // With 10 names, type 9 selects the last item, while type 10 leaves the list without a
  // selection.
  m_typeComboBox->setCurrentIndex(type < m_typeComboBox->count() ? type : -1);
  // setText emits textChanged when the text differs, so showing values can call OnAG3AmountChange
  // just as typing does.
  m_AG3AmountEdit->setText(Format(u"%.2f", {values.AG3}));
  m_noEvidenceCheckBox->setChecked(!values.Evidence);
  m_forenameEdit->setText(values.Forename);
  m_surnameEdit->setText(values.Surname);
  m_DOBEdit->setText(ShortDateText(values.DOB));
  m_NINoEdit->setText(values.NINo);
}

TExemptionType TExemptionFrame::SelectedType(TExemptionType stored) const {
  const int index = m_typeComboBox->currentIndex();
  // An index of -1 means the stored type had no list item and the user chose none, so that type is
  // handed back unchanged.
  return index < 0 ? stored : static_cast<TExemptionType>(index);
}

bool TExemptionFrame::ContributionIsValid() const {
  double value = 0;
  return TryStrToFloat(m_AG3AmountEdit->text(), value);
}

int TExemptionFrame::CheckRecipient(TExemptionType type) const {
  switch (type) {
    // The types listed go on to the recipient check; for the others the recipient fields are not
    // even read.
    case etIncomeSupport: case etFamilyCredit: case etDisability: case etJobSeekers: case etIRESA:
    case etUniversalCredit:
      break;
    default:
      return 0;
  }
  // Only whether a date of birth is given matters to the check.
  const TDateTime dob = m_DOBEdit->text().trimmed().isEmpty() ? 0 : 1;
  return TeDentalUtils::CheckBenefitRecipient(m_forenameEdit->text(), m_surnameEdit->text(), m_NINoEdit->text(), dob);
}

QLineEdit* TExemptionFrame::RecipientEdit(int problem) const {
  switch (problem) {
    case 1: return m_forenameEdit;
    case 2: return m_surnameEdit;
    case 3: return m_DOBEdit;
    // The default also catches 0, so call this only for an actual problem.
    default: return m_NINoEdit;
  }
}

TExemptionValues TExemptionFrame::ReadValues(const TExemptionValues& stored) const {
  TExemptionValues values;
  values.Type = SelectedType(stored.Type);
  // The contribution as shown keeps the stored amount (any digits past the pence).
  const QString amount = m_AG3AmountEdit->text();
  // The format must match the one in ShowValues. A stored 12.346 shows as "12.35"; left alone it
  // reads back as 12.346, while typing "12.36" gives 12.36.
  if (amount == Format(u"%.2f", {stored.AG3})) {
    values.AG3 = stored.AG3;
  } else {
    TryStrToFloat(amount, values.AG3);
  }
  values.Evidence = !m_noEvidenceCheckBox->isChecked();
  values.Forename = m_forenameEdit->text().trimmed();
  values.Surname = m_surnameEdit->text().trimmed();
  // This can throw, but the values are still local here, so the caller gets either a full set or
  // none.
  values.DOB = ShortDateFromText(m_DOBEdit->text(), stored.DOB);
  values.NINo = m_NINoEdit->text().trimmed();
  return values;
}

#pragma once
// TExemptionFrame: one exemption status of a course as the claim options dialog edits
// it: the exemption type, the patient's contribution, whether evidence was seen, and
// the benefit recipient. The frame shows and reads values; the dialog decides what is
// written to the course.

#include "model/decl/DentalIntf.h"
#include "platform/SysUtils.h"

#include <QFrame>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

// The values one frame shows: a course's exemption on acceptance or on completion.
struct TExemptionValues {
  TExemptionType Type = TExemptionType(0);
  double AG3 = 0;
  bool Evidence = false;
  QString Forename;
  QString Surname;
  TDateTime DOB = 0;
  QString NINo;
};

class TExemptionFrame : public QFrame {
  Q_OBJECT
public:
  explicit TExemptionFrame(QWidget* parent = nullptr);

  // Shows the values: the type's list item (none for a type outside the list), the
  // contribution as "%.2f", the evidence flag inverted, the recipient with the date of
  // birth as a short date (empty for 0).
  void ShowValues(const TExemptionValues& values);

  // The type the list shows; `stored` when the list has no selection.
  TExemptionType SelectedType(TExemptionType stored) const;
  // Whether the contribution's text reads as a number (a point as decimal separator).
  bool ContributionIsValid() const;
  // The benefit recipient's problem (TeDentalUtils::CheckBenefitRecipient) for the
  // types that need a recipient checked (Income Support, Tax Credit, Pension Credit,
  // Job Seekers Allowance, IRESA, Universal Credit); 0 for the others. `type` is the
  // type the frame stands for (SelectedType). A date of birth that is no date counts
  // as given here; reading it raises later.
  int CheckRecipient(TExemptionType type) const;
  // The edit to correct for a recipient problem: forename (1), surname (2), date of
  // birth (3) or NI number (4).
  QLineEdit* RecipientEdit(int problem) const;
  // The values the controls hold, the stored ones where a control holds none (a list
  // without a selection). Texts are trimmed. The contribution must be valid
  // (ContributionIsValid); a date of birth that is no date raises EConvertError.
  TExemptionValues ReadValues(const TExemptionValues& stored) const;

  // Handler of the contribution edit's changes; off (nothing connected) unless a
  // user of the frame sets it.
  std::function<void()> OnAG3AmountChange;
  void AG3AmountEditChange();

  QComboBox* TypeComboBox() const { return m_typeComboBox; }
  QLineEdit* AG3AmountEdit() const { return m_AG3AmountEdit; }
  QCheckBox* NoEvidenceCheckBox() const { return m_noEvidenceCheckBox; }
  QGroupBox* RecipientGroupBox() const { return m_recipientGroupBox; }
  QLineEdit* ForenameEdit() const { return m_forenameEdit; }
  QLineEdit* SurnameEdit() const { return m_surnameEdit; }
  QLineEdit* DOBEdit() const { return m_DOBEdit; }
  QLineEdit* NINoEdit() const { return m_NINoEdit; }

private:
  QComboBox* m_typeComboBox;
  QLineEdit* m_AG3AmountEdit;
  QCheckBox* m_noEvidenceCheckBox;
  QGroupBox* m_recipientGroupBox;
  QLineEdit* m_forenameEdit;
  QLineEdit* m_surnameEdit;
  QLineEdit* m_DOBEdit;
  QLineEdit* m_NINoEdit;
};

// A date as the dialog's edits show it: the short date, empty for 0.
QString ShortDateText(TDateTime value);
// The trimmed text as a short date, 0 when empty; `original` when the text still shows
// it (so that a time of day it holds survives). EConvertError for text that is no date.
TDateTime ShortDateFromText(const QString& text, TDateTime original);

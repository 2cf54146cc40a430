/*
 * Fills three windows with made-up data and saves a picture of them: a patient's details page, a
 * plan calculator and a selector that compares two sets of values. The windows are built directly,
 * without the patient window around them, and share nothing with one another. The details page
 * depends on the dental factory set by the caller, because its patient comes from a bundle. The
 * three results are joined into one bool.
 */
#include "patient/screenshots/DetailsScreenshots.h"

#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/HDPCalculatorFrm.h"
#include "patient/eDentalSearchResultSelectorFrm.h"
#include "ui/Pictures.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QAbstractButton>

namespace {

// A patient on the Highland Dental Plan with an AG3 certificate, as a practice would
// have one. The page's lists are filled here: no data file is opened for the pictures.
bool savePage(const QDir& folder) {
  std::unique_ptr<TDentalPatientDetailsForm> page(
      TPatientTabForm::CreateTabForm<TDentalPatientDetailsForm>(nullptr, nullptr));
  page->DentistCombo->addItem(QStringLiteral("Dr Adams"), 1);
  page->DentistCombo->addItem(QStringLiteral("Dr Brown"), 2);
  page->HygienistCombo->addItem(QStringLiteral("Ms Floss"), 3);
  page->FeeScaleCombo->addItems({"NHS", "Denplan", "BUPA", "Private", "Highland Dental Plan"});
  auto bundle = std::make_shared<TDentalPatientBundle>();
  // ID 0 stands for no stored patient, so the bundle takes one from the current dental factory.
  // That factory must make TDentalPatient objects, as the cast below is used without a check.
  bundle->LoadPatient(0);
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(bundle->GetDentalPatient());
  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser"));
  patient->SetDOB(EncodeDate(1960, 4, 1));
  patient->SetSex(sexFemale);
  patient->SetAddress(QStringLiteral("1 High Street\r\nInverness"));
  patient->SetPostcode(QStringLiteral("IV1 1AA"));
  patient->SetMobilePhone(QStringLiteral("07700 900000"));
  patient->SetDentist(1);
  // Fee types count from 1: 5 is the fifth entry of FeeScaleCombo, Highland Dental Plan.
  patient->SetFeeType(5);
  patient->SetBand(2);
  patient->SetExemptionType(etAG3);
  patient->SetAG3Amount(12.5);
  patient->SetAcceptanceDate(EncodeDate(2024, 1, 10));
  patient->SetDentalStatus(TDentalStatus{TDentalState::dsRecall, TDentalState::dsMedicalAlert});
  patient->SetDentistRecall(6);
  patient->SetRecallDate(EncodeDate(2024, 9, 1));
  patient->SetNotes(QStringLiteral("Penicillin allergy"));
  patient->SetOutstandingBalance(12.5);
  // Agrees with the fields above: a CHI number starts with the birth date, 010460 for 1 April
  // 1960, and its ninth digit, 4, is even for a woman. Change them together.
  patient->SetChiNumber(QStringLiteral("0104602341"));
  page->SetBundle(bundle);
  page->resize(1100, 620);
  return SaveWindowPicture(*page, folder.filePath(QStringLiteral("personal-details.png")));
}

bool saveCalculator(const QDir& folder) {
  THDPCalculatorForm calculator;
  calculator.CountSelectors()[0]->setCurrentIndex(6);
  calculator.CountSelectors()[12]->setCurrentIndex(1);
  // button() looks up by the group's id, not by position, and gives null for an unknown id.
  calculator.OralHygieneGroup()->button(6)->setChecked(true);
  calculator.Recalculate();
  return SaveWindowPicture(calculator, folder.filePath(QStringLiteral("hdp-calculator.png")));
}

bool saveSelector(const QDir& folder) {
  TeDentalSearchResultSelectorForm selector;
  selector.AddValue(QStringLiteral("CHI Number"), QString(), true, QStringLiteral("0104602341"));
  selector.AddValue(QStringLiteral("Forename"), QStringLiteral("Jean"), false, QStringLiteral("Jean"));
  selector.AddValue(QStringLiteral("Surname"), QStringLiteral("Fraser"), false, QStringLiteral("Fraser"));
  // The one row here whose two values are both filled and differ.
  selector.AddValue(QStringLiteral("Postcode"), QStringLiteral("IV1 1AA"), false, QStringLiteral("IV2 3BB"));
  selector.AddTreatment(QStringLiteral("0101"), QStringLiteral("Clinical examination and report"), QString(),
                        EncodeDate(2023, 5, 2));
  selector.AddTreatment(QStringLiteral("1401"), QStringLiteral("Permanent filling, amalgam"), QStringLiteral("UR6"),
                        EncodeDate(2023, 5, 16));
  return SaveWindowPicture(selector, folder.filePath(QStringLiteral("search-result-selector.png")));
}

}  // namespace

bool SaveDetailsPictures(const QDir& folder) {
  bool ok = savePage(folder);
  // The call stands before "&& ok" so that it still runs after an earlier failure; the other way
  // round, one failed picture would skip the rest.
  ok = saveCalculator(folder) && ok;
  ok = saveSelector(folder) && ok;
  return ok;
}

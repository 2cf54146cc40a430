/*
 * Adds the dental fields to the base details form, loads them from the patient and writes them
 * back. StorePatient writes the whole page, while the dentist, fee scale, exemption, acceptance
 * date and recall controls also write to the patient at once. Changes in the patient come back
 * through an observer, which PatientChanged moves from the old patient to the new, and
 * PatientNotify refreshes the field concerned. A CHI search sends what the page shows and puts the
 * values the user accepts into the controls; its reference and date wait in members until
 * StorePatient.
 */
#include "patient/DentalPatientDetailsFrm.h"

#include "model/DentalPatient.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/decl/eDentalIntf.h"
#include "model/eDentalUtils.h"
#include "patient/ExemptionFram.h"
#include "patient/HDPCalculatorFrm.h"
#include "patient/eDentalSearchResultSelectorFrm.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "platform/Windows1252.h"
#include "shell/StaffDetailsFram.h"
#include "ui/NameControls.h"
#include "ui/SharedWidgetRoutines.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

const QString TDentalPatientDetailsForm::AccreditationFileName = QStringLiteral("Accreditation Search References.txt");

namespace {

// Recall intervals run from 0 to 999 months, well inside the int16_t that updateRecall narrows
// them to.
constexpr int MaxRecallMonths = 999;
constexpr int AdultAge = 18;

// Drops every character the user types or pastes that is not a digit, the cursor kept
// after what was typed. A text set by the program (a stored number) is shown as it is.
void keepDigitsOnly(QLineEdit* edit) {
  // textEdited fires for the user's input but not for setText, so the setText below does not call
  // this handler again. The cursor moves back one place for each character dropped before it:
  // "12a4" with the cursor at 3 becomes "124" with the cursor at 2.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    QString digits;
    int cursor = edit->cursorPosition();
    for (int i = 0; i < text.length(); ++i) {
      if (text[i] >= u'0' && text[i] <= u'9')
        digits += text[i];
      else if (i < edit->cursorPosition())
        --cursor;
    }
    // A text with nothing to drop is left alone, since setText would clear the edit's undo
    // history.
    if (digits == text) return;
    edit->setText(digits);
    edit->setCursorPosition(cursor);
  });
}

QLineEdit* lineEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QComboBox* listCombo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  return combo;
}

QCheckBox* checkBox(const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption));
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QSpinBox* recallSpin(const char* name) {
  auto* spin = new QSpinBox;
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(0, MaxRecallMonths);
  return spin;
}

QLabel* moneyPanel(const char* name) {
  auto* panel = new QLabel;
  panel->setObjectName(QString::fromLatin1(name));
  panel->setAutoFillBackground(true);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return panel;
}

// The ID is kept in the item's data as an int, the same type LoadPatient passes to
// SelectComboItemByObject and StorePatient reads back with toInt.
void fillStaffCombo(QComboBox* combo, const TStaffList& members) {
  for (const TStaffListEntry& member : members) combo->addItem(ShownName(member.Name), QVariant(int(member.ID)));
}

// The index when the list has it, else no selection.
void selectIndex(QComboBox* combo, int index) { combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1); }

// Puts the element in or takes it out, so an unticked box removes a state stored earlier instead
// of leaving it there.
template <class S, class E>
void setMember(S& set, E element, bool member) {
  if (member)
    set.Include(element);
  else
    set.Exclude(element);
}

// Cuts at the first line feed, then at the first carriage return, so either kind of line end
// works: "A\r\nB" gives "A\r" and then "A". An empty text gives an empty string.
QString firstLine(const QString& text) { return text.section(u'\n', 0, 0).section(u'\r', 0, 0); }

}  // namespace

TDentalPatientDetailsForm::TDentalPatientDetailsForm(QWidget* owner, QWidget* parentControl)
    : TPatientDetailsForm(owner, parentControl) {
  setObjectName(QStringLiteral("DentalPatientDetailsForm"));
  DentistCombo = listCombo("DentistCombo");
  HygienistCombo = listCombo("HygienistCombo");
  FeeScaleCombo = listCombo("FeeScaleCombo");
  BandLabel = new QLabel(QStringLiteral("Band"));
  BandCombo = listCombo("BandCombo");
  // The patient counts bands from 1 and the list from 0: Band A is index 0 and stored as 1, Band E
  // is index 4 and stored as 5. No selection, index -1, is stored as 0.
  for (QChar band : QStringLiteral("ABCDE")) BandCombo->addItem(QStringLiteral("Band ") + band);
  BandCombo->setCurrentIndex(-1);
  BandCalcBtn = new QToolButton;
  BandCalcBtn->setObjectName(QStringLiteral("BandCalcBtn"));
  BandCalcBtn->setText(QStringLiteral("..."));
  BandCalcBtn->setToolTip(QStringLiteral("Band Calculator"));
  ExemptionTypeCombo = listCombo("ExemptionTypeCombo");
  AG3Label = new QLabel(QStringLiteral("Patient Contribution"));
  AG3AmountEdit = lineEdit("AG3AmountEdit");
  AcceptanceGroup = new QGroupBox(QStringLiteral(" Acceptance "));
  InitialAcceptEdit = lineEdit("InitialAcceptEdit");
  AcceptEdit = lineEdit("AcceptEdit");
  LapseEdit = lineEdit("LapseEdit");
  RecallGroup = new QGroupBox(QStringLiteral(" Recalls "));
  DentistRecallCheckBox = checkBox("DentistRecallCheckBox", "Dentist recalls");
  DentistRecallEdit = lineEdit("DentistRecallEdit");
  DentistRecallSpin = recallSpin("DentistRecallSpin");
  DentistUpdateButton = new QPushButton(QStringLiteral("Update"));
  HygienistRecallCheckBox = checkBox("HygienistRecallCheckBox", "Hygienist recalls");
  HygienistRecallEdit = lineEdit("HygienistRecallEdit");
  HygienistRecallSpin = recallSpin("HygienistRecallSpin");
  HygienistUpdateButton = new QPushButton(QStringLiteral("Update"));
  LetterRecallRadio = new QRadioButton(QStringLiteral("Letter/label/mail merge"));
  EmailRecallRadio = new QRadioButton(QStringLiteral("E-mail"));
  SmsRecallRadio = new QRadioButton(QStringLiteral("SMS text message"));
  LetterRecallRadio->setChecked(true);
  BalancePanel = moneyPanel("BalancePanel");
  ClosedPanel = moneyPanel("ClosedPanel");
  AlertPanel = new QFrame;
  AlertPanel->setObjectName(QStringLiteral("AlertPanel"));
  AlertCheckBox = checkBox("AlertCheckBox", "Medical Alert");
  auto* alertLayout = new QHBoxLayout(AlertPanel);
  alertLayout->setContentsMargins(4, 2, 4, 2);
  alertLayout->addWidget(AlertCheckBox);
  NotesMemo = new QPlainTextEdit;
  NotesMemo->setObjectName(QStringLiteral("NotesMemo"));
  NotesMemo->setTabChangesFocus(true);
  NumberEdit = lineEdit("NumberEdit");
  OralCancerCheckBox = checkBox("OralCancerCheckBox", "Oral cancer screening");
  OralHygieneCheckBox = checkBox("OralHygieneCheckBox", "Oral hygiene instructions given");
  SmokingCessationCheckBox = checkBox("SmokingCessationCheckBox", "Smoking cessation advice");
  CHiNumberEdit = lineEdit("CHiNumberEdit");
  keepDigitsOnly(CHiNumberEdit);
  CHiNumberEdit->setMinimumWidth(CHiNumberEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 16);
  ChiSearchAction = new QAction(QStringLiteral("CHI Search"), this);
  ChiSearchAction->setObjectName(QStringLiteral("ChiSearchAction"));
  ChiSearchButton = new QToolButton;
  ChiSearchButton->setObjectName(QStringLiteral("ChiSearchButton"));
  // The button follows its default action's enabled state, so UpdateChiSearchAction has just the
  // action to switch.
  ChiSearchButton->setDefaultAction(ChiSearchAction);

  // The dental fields, in two columns beside the base fields.
  auto* first = new QGridLayout;
  int row = 0;
  // The row counter is taken by reference and moved on here, so rows added by hand with row++ and
  // rows added through this helper stay in step within one grid.
  auto addRow = [](QGridLayout* grid, int& at, QLabel* label, QWidget* control, QWidget* beside = nullptr) {
    label->setBuddy(control);
    grid->addWidget(label, at, 0);
    if (beside) {
      auto* pair = new QHBoxLayout;
      pair->addWidget(control, 1);
      pair->addWidget(beside);
      grid->addLayout(pair, at, 1);
    } else {
      grid->addWidget(control, at, 1);
    }
    ++at;
  };
  auto label = [](const char* caption) { return new QLabel(QString::fromLatin1(caption)); };
  addRow(first, row, label("Dentist"), DentistCombo);
  addRow(first, row, label("Hygienist"), HygienistCombo);
  addRow(first, row, label("Fee scale"), FeeScaleCombo);
  addRow(first, row, BandLabel, BandCombo, BandCalcBtn);
  addRow(first, row, label("NHS Exemption Type"), ExemptionTypeCombo);
  addRow(first, row, AG3Label, AG3AmountEdit);
  auto* acceptance = new QGridLayout(AcceptanceGroup);
  int acceptanceRow = 0;
  addRow(acceptance, acceptanceRow, label("Initial"), InitialAcceptEdit);
  addRow(acceptance, acceptanceRow, label("Current"), AcceptEdit);
  addRow(acceptance, acceptanceRow, label("Due to Lapse"), LapseEdit);
  first->addWidget(AcceptanceGroup, row++, 0, 1, 2);
  auto* recalls = new QGridLayout(RecallGroup);
  int recallRow = 0;
  auto recallRowOf = [&recalls, &recallRow](QCheckBox* box, QLineEdit* edit, QSpinBox* spin, QPushButton* update) {
    recalls->addWidget(box, recallRow, 0, 1, 4);
    ++recallRow;
    recalls->addWidget(new QLabel(QStringLiteral("Recall after")), recallRow, 0);
    recalls->addWidget(edit, recallRow, 1);
    recalls->addWidget(update, recallRow, 2, 1, 2);
    ++recallRow;
    recalls->addWidget(new QLabel(QStringLiteral("Every")), recallRow, 0);
    recalls->addWidget(spin, recallRow, 1);
    recalls->addWidget(new QLabel(QStringLiteral("months")), recallRow, 2);
    ++recallRow;
  };
  recallRowOf(DentistRecallCheckBox, DentistRecallEdit, DentistRecallSpin, DentistUpdateButton);
  auto* hygienistRow = new QWidget;
  hygienistRow->setObjectName(QStringLiteral("HygienistRecallRow"));
  auto* hygienist = new QHBoxLayout(hygienistRow);
  hygienist->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : std::initializer_list<QWidget*>{HygienistRecallCheckBox, HygienistRecallEdit,
                                                    HygienistRecallSpin, HygienistUpdateButton})
    hygienist->addWidget(w);
  recalls->addWidget(hygienistRow, recallRow++, 0, 1, 4);
  // The row is hidden, but its controls are still filled by LoadPatient and read by StorePatient,
  // so they cannot be dropped without changing both.
  hygienistRow->hide();
  recalls->addWidget(LetterRecallRadio, recallRow++, 0, 1, 4);
  recalls->addWidget(EmailRecallRadio, recallRow++, 0, 1, 4);
  recalls->addWidget(SmsRecallRadio, recallRow++, 0, 1, 4);
  first->addWidget(RecallGroup, row++, 0, 1, 2);
  // row now stands one past the last used row; giving that empty row the stretch keeps the fields
  // together at the top when the page grows.
  first->setRowStretch(row, 1);

  auto* second = new QGridLayout;
  row = 0;
  addRow(second, row, label("Balance"), BalancePanel);
  addRow(second, row, label("Closed Balance"), ClosedPanel);
  second->addWidget(AlertPanel, row++, 0, 1, 2);
  auto* notesLabel = new QLabel(QStringLiteral("&Notes"));
  notesLabel->setBuddy(NotesMemo);
  second->addWidget(notesLabel, row++, 0, 1, 2);
  second->addWidget(NotesMemo, row++, 0, 1, 2);
  addRow(second, row, label("Exemption Certificate Number"), NumberEdit);
  for (QCheckBox* box : {OralCancerCheckBox, OralHygieneCheckBox, SmokingCessationCheckBox})
    second->addWidget(box, row++, 0, 1, 2);
  addRow(second, row, label("NHS CHI Number"), CHiNumberEdit, ChiSearchButton);
  second->setRowStretch(row, 1);

  // The span is the number of rows the base form's grid has at this moment, so the base fields
  // must be laid out before the dental columns are added.
  FieldsLayout()->addLayout(first, 0, 2, FieldsLayout()->rowCount(), 1);
  FieldsLayout()->addLayout(second, 0, 3, FieldsLayout()->rowCount(), 1);
  FieldsLayout()->setColumnStretch(1, 1);
  FieldsLayout()->setColumnStretch(2, 1);
  FieldsLayout()->setColumnStretch(3, 1);

  // The lists.
  TExemptionNameList names;
  // The position in this list doubles as the TExemptionType value: LoadPatient selects by
  // int(type) and StoreExemptionFields casts the index back. The names must therefore come in the
  // order of the enumeration, starting from 0.
  TeDentalUtils::ListExemptionNames(names);
  for (const auto& [name, type] : names) ExemptionTypeCombo->addItem(name);
  ExemptionTypeCombo->setCurrentIndex(-1);
  // With no mediator, or no staff or preferences from it, the lists concerned stay empty and the
  // form is still built.
  if (const std::shared_ptr<IMediator> mediator = Mediator()) {
    if (const std::shared_ptr<IStaff> staff = mediator->GetStaff()) {
      TStaffList members;
      staff->ListStaff(TStaffTypes{TStaffType::stDentist}, members, true);
      fillStaffCombo(DentistCombo, members);
      staff->ListStaff(TStaffTypes{TStaffType::stHygienist}, members, true);
      fillStaffCombo(HygienistCombo, members);
    }
    if (const std::shared_ptr<IPracticePreferences> prefs = mediator->GetPracticePreferences())
      FeeScaleCombo->addItems(prefs->GetFeeScaleNames().ToStringList());
  }
  // Qt selects the first item when an empty combo box gets its first entry. Clearing that keeps
  // "nothing chosen" apart from "first in the list", which the checks in StorePatient depend on.
  for (QComboBox* combo : {DentistCombo, HygienistCombo, FeeScaleCombo}) combo->setCurrentIndex(-1);
  // Fee type 0 is what an empty selection amounts to, as fee types are the list index plus 1.
  showBandControls(0);
  showAG3Controls();
  // One observer serves whichever patient is current, and it has to exist before PatientChanged
  // first passes it to AddObserver. Its callback holds a bare this, so it must be taken off the
  // patient before the form goes.
  m_patientObserver = std::make_shared<TDentalPatientObserver>(
      [this](const std::shared_ptr<IDentalPatient>& patient, uint8_t kind) { PatientNotify(patient, kind); });

  AcceptEdit->installEventFilter(this);
  // activated fires when the user picks an entry but not for setCurrentIndex, so filling the page
  // from the patient does not write back through these combo handlers.
  connect(DentistCombo, &QComboBox::activated, this, [this] {
    const QVariant id = GetComboSelectedObject(DentistCombo);
    if (m_dentalPatient && id.isValid()) m_dentalPatient->SetDentist(uint8_t(id.toInt()));
  });
  // Unlike activated, valueChanged also fires when the program calls setValue, which is why
  // recallSpinChanged has to test Loading().
  connect(DentistRecallSpin, &QSpinBox::valueChanged, this, [this] { recallSpinChanged(); });
  connect(HygienistRecallSpin, &QSpinBox::valueChanged, this, [this] { recallSpinChanged(); });
  connect(FeeScaleCombo, &QComboBox::activated, this, [this] { feeScaleChosen(); });
  connect(BandCalcBtn, &QToolButton::clicked, this, [this] { BandCalcBtnClick(); });
  connect(ExemptionTypeCombo, &QComboBox::activated, this, [this] { exemptionChosen(); });
  connect(DentistUpdateButton, &QPushButton::clicked, this, [this] { updateRecall(false); });
  connect(HygienistUpdateButton, &QPushButton::clicked, this, [this] { updateRecall(true); });
  connect(AlertCheckBox, &QCheckBox::clicked, this, [this] { alertClicked(); });
  // textChanged covers setText as well as typing, so the search action is also brought up to date
  // when a patient is loaded or search results are taken over.
  for (QLineEdit* edit : {SurnameEdit, FirstNameEdit, DOBEdit, PostcodeEdit})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateChiSearchAction(); });
  connect(ChiSearchAction, &QAction::triggered, this, [this] { ChiSearchActionExecute(); });
  UpdateChiSearchAction();
}

TDentalPatientDetailsForm::~TDentalPatientDetailsForm() {
  // This comes first because removing the observer and tearing down the widgets can still lead to
  // calls into the form; PatientNotify and eventFilter both test Destroying() before they act.
  BeginDestroy();
  if (m_dentalPatient) m_dentalPatient->RemoveObserver(m_patientObserver);
}

void TDentalPatientDetailsForm::BundleChanged() {
  // PatientChanged reads m_dentalBundle, so it is set before the base class gets control. A bundle
  // of another kind gives null, and the page then has no dental patient.
  m_dentalBundle = std::dynamic_pointer_cast<IDentalPatientBundle>(Bundle());
  TPatientDetailsForm::BundleChanged();
}

void TDentalPatientDetailsForm::PatientChanged() {
  // The observer leaves the old patient before the pointer is replaced; afterwards there would be
  // no way to reach that patient, and its announcements would go on changing the fields shown for
  // the new one.
  if (m_dentalPatient) m_dentalPatient->RemoveObserver(m_patientObserver);
  m_dentalPatient = m_dentalBundle ? m_dentalBundle->GetDentalPatient() : nullptr;
  if (m_dentalPatient) m_dentalPatient->AddObserver(m_patientObserver);
  TPatientDetailsForm::PatientChanged();
}

// A function in m_runDialog takes the place of exec() and answers in its stead, so dialogs opened
// through here can be run without a modal loop. Its result is compared with QDialog::Accepted.
int TDentalPatientDetailsForm::runDialog(QDialog& dialog) { return m_runDialog ? m_runDialog(dialog) : dialog.exec(); }

bool TDentalPatientDetailsForm::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the acceptance date stores it at once. The event is passed on to the base class
  // afterwards, so the edit still handles its own loss of focus.
  if (watched == AcceptEdit && event->type() == QEvent::FocusOut && !Destroying()) acceptEditExit();
  return TPatientDetailsForm::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------
// Loading and storing

void TDentalPatientDetailsForm::ClearControls() {
  TPatientDetailsForm::ClearControls();
  for (QComboBox* combo : {DentistCombo, HygienistCombo, FeeScaleCombo, BandCombo, ExemptionTypeCombo})
    combo->setCurrentIndex(-1);
  for (QLineEdit* edit : {AG3AmountEdit, InitialAcceptEdit, AcceptEdit, LapseEdit, DentistRecallEdit,
                          HygienistRecallEdit, NumberEdit, CHiNumberEdit})
    edit->clear();
  for (QCheckBox* box : {DentistRecallCheckBox, HygienistRecallCheckBox, AlertCheckBox, OralCancerCheckBox,
                         OralHygieneCheckBox, SmokingCessationCheckBox})
    box->setChecked(false);
  DentistRecallSpin->setValue(0);
  HygienistRecallSpin->setValue(0);
  LetterRecallRadio->setChecked(true);
  NotesMemo->clear();
  BalancePanel->clear();
  ClosedPanel->clear();
  HighlightPanel(AlertPanel, false);
  // The reference of a search belongs to one patient. Left standing, it would be written by
  // StorePatient to the next patient shown.
  m_chiSearchRef.clear();
  m_chiSearchDate = 0;
  showBandControls(0);
  showAG3Controls();
}

// Fills the controls from the patient once the base fields are in. With no dental patient the
// dental controls are left as they were, so emptying them is the work of ClearControls.
void TDentalPatientDetailsForm::LoadPatient() {
  TPatientDetailsForm::LoadPatient();
  const std::shared_ptr<IDentalPatient>& patient = m_dentalPatient;
  if (!patient) return;
  SelectComboItemByObject(DentistCombo, QVariant(int(patient->GetDentist())));
  SelectComboItemByObject(HygienistCombo, QVariant(int(patient->GetHygienist())));
  const TDentalStatus status = patient->GetDentalStatus();
  DentistRecallCheckBox->setChecked(status.Contains(TDentalState::dsRecall));
  HygienistRecallCheckBox->setChecked(status.Contains(TDentalState::dsHygienistRecall));
  DentistRecallEdit->setText(DateToText(patient->GetRecallDate()));
  HygienistRecallEdit->setText(DateToText(patient->GetHygienistRecallDate()));
  switch (patient->GetRecallType()) {
    case TRecallType::rtEmail: EmailRecallRadio->setChecked(true); break;
    case TRecallType::rtSms: SmsRecallRadio->setChecked(true); break;
    default: LetterRecallRadio->setChecked(true); break;
  }
  DentistRecallSpin->setValue(patient->GetDentistRecall());
  HygienistRecallSpin->setValue(patient->GetHygienistRecall());
  // Fee types count from 1, so type 3 selects index 2. Type 0, or one beyond the end of the list,
  // leaves nothing selected, and StorePatient then asks for a fee scale.
  selectIndex(FeeScaleCombo, patient->GetFeeType() - 1);
  InitialAcceptEdit->setText(DateToText(patient->GetInitialAcceptanceDate()));
  AcceptEdit->setText(DateToText(patient->GetAcceptanceDate()));
  LapseEdit->setText(DateToText(patient->GetLapseDate()));
  AlertCheckBox->setChecked(status.Contains(TDentalState::dsMedicalAlert));
  HighlightPanel(AlertPanel, AlertCheckBox->isChecked());
  NotesMemo->setPlainText(AddressToMemoText(patient->GetNotes()));
  NumberEdit->setText(patient->GetNumber());
  CHiNumberEdit->setText(patient->GetChiNumber());
  m_chiSearchRef = patient->GetChiSearchRef();
  m_chiSearchDate = patient->GetChiSearchDate();
  showBalances();
  selectIndex(BandCombo, patient->GetBand() - 1);
  selectIndex(ExemptionTypeCombo, int(patient->GetExemptionType()));
  // A zero amount is shown as a number with two decimals, not as an empty edit, so choosing AG3
  // after a load gets past the empty test in StoreExemptionFields.
  AG3AmountEdit->setText(Format(u"%.2f", {patient->GetAG3Amount()}));
  showBandControls(patient->GetFeeType());
  // showAG3Controls looks at the combo box and not at the patient, so it has to follow the
  // selection of the exemption type.
  showAG3Controls();
  const TPreventativeCareOptions care = patient->GetPreventativeCareOptions();
  OralCancerCheckBox->setChecked(care.Contains(TPreventativeCareOption::pcOralCancerScreening));
  OralHygieneCheckBox->setChecked(care.Contains(TPreventativeCareOption::pcOralHygieneInfo));
  SmokingCessationCheckBox->setChecked(care.Contains(TPreventativeCareOption::pcSmokingCessation));
}

// Checks the page and writes it to the patient. A failed check leaves by way of ShowErrorAndAbort,
// which is given the control at issue, and the lines after each check count on it not returning.
void TDentalPatientDetailsForm::StorePatient() {
  TPatientDetailsForm::StorePatient();
  const std::shared_ptr<IDentalPatient> patient = m_dentalPatient;
  if (!patient) return;
  const QVariant dentist = GetComboSelectedObject(DentistCombo);
  if (!dentist.isValid()) ShowErrorAndAbort(QStringLiteral("Please select a dentist"), DentistCombo);
  patient->SetDentist(uint8_t(dentist.toInt()));
  const QVariant hygienist = GetComboSelectedObject(HygienistCombo);
  // A hygienist is optional, unlike the dentist: no selection is stored as 0.
  patient->SetHygienist(hygienist.isValid() ? uint8_t(hygienist.toInt()) : 0);
  if (FeeScaleCombo->currentIndex() < 0) ShowErrorAndAbort(QStringLiteral("Please select a fee scale"), FeeScaleCombo);
  // The chosen way of recall needs an address to go with it. Spaces alone count as empty, because
  // the text is trimmed first.
  if (EmailRecallRadio->isChecked() && EmailEdit->text().trimmed().isEmpty())
    ShowErrorAndAbort(QStringLiteral("You have selected recall by e-mail - please enter an E-mail address"), EmailEdit);
  if (SmsRecallRadio->isChecked() && MobilePhoneEdit->text().trimmed().isEmpty())
    ShowErrorAndAbort(QStringLiteral("You have selected recall by SMS - please enter a mobile phone number"),
                      MobilePhoneEdit);
  // This comes after the fee scale check, so a selected index is certain here and the fee type
  // gets written.
  StoreExemptionFields();

  // Every edit is read before anything is written: the patient's announcements
  // rewrite the recall and acceptance fields as their dates are set.
  const TDateTime recall = ShortDateFromText(DentistRecallEdit->text(), patient->GetRecallDate());
  const TDateTime hygienistRecall = ShortDateFromText(HygienistRecallEdit->text(), patient->GetHygienistRecallDate());
  const TDateTime initialAcceptance =
      ShortDateFromText(InitialAcceptEdit->text(), patient->GetInitialAcceptanceDate());
  const TDateTime acceptance = ShortDateFromText(AcceptEdit->text(), patient->GetAcceptanceDate());
  const TDateTime lapse = ShortDateFromText(LapseEdit->text(), patient->GetLapseDate());
  // Read here with the dates, as it can abort: a bad CHI number then stops the save before the
  // dates, notes and status below are written.
  const QString chiNumber = ValidChiNumberText();

  patient->SetRecallDate(recall);
  patient->SetHygienistRecallDate(hygienistRecall);
  patient->SetRecallType(EmailRecallRadio->isChecked() ? TRecallType::rtEmail
                         : SmsRecallRadio->isChecked() ? TRecallType::rtSms
                                                       : TRecallType::rtLetter);
  // Starts from the stored set and changes just the three states that have a box on this page, so
  // other states in it survive the save. It is written back once, after the medical alert has been
  // added.
  TDentalStatus status = patient->GetDentalStatus();
  setMember(status, TDentalState::dsRecall, DentistRecallCheckBox->isChecked());
  setMember(status, TDentalState::dsHygienistRecall, HygienistRecallCheckBox->isChecked());
  // The same rule as in recallSpinChanged: while a load is under way the spins may not yet hold
  // the patient's figures.
  if (!Loading()) {
    patient->SetDentistRecall(DentistRecallSpin->value());
    patient->SetHygienistRecall(HygienistRecallSpin->value());
  }
  patient->SetNotes(MemoTextToAddress(NotesMemo->toPlainText()));
  setMember(status, TDentalState::dsMedicalAlert, AlertCheckBox->isChecked());
  patient->SetDentalStatus(status);
  patient->SetNumber(NumberEdit->text());
  patient->SetChiNumber(chiNumber);
  patient->SetChiSearchRef(m_chiSearchRef);
  patient->SetChiSearchDate(m_chiSearchDate);
  patient->SetInitialAcceptanceDate(initialAcceptance);
  patient->SetAcceptanceDate(acceptance);
  patient->SetLapseDate(lapse);
  patient->SetBand(BandCombo->currentIndex() + 1);
  // Built from an empty set, unlike the status above, so after a save the patient's options are
  // exactly what the three boxes say.
  TPreventativeCareOptions care;
  setMember(care, TPreventativeCareOption::pcSmokingCessation, SmokingCessationCheckBox->isChecked());
  setMember(care, TPreventativeCareOption::pcOralCancerScreening, OralCancerCheckBox->isChecked());
  setMember(care, TPreventativeCareOption::pcOralHygieneInfo, OralHygieneCheckBox->isChecked());
  patient->SetPreventativeCareOptions(care);
}

// Writes the fee type, the exemption type and the contribution. Besides StorePatient, the fee
// scale and exemption combos call it as soon as the user picks an entry, so it has to cope with a
// page that is not complete yet.
void TDentalPatientDetailsForm::StoreExemptionFields() {
  const std::shared_ptr<IDentalPatient> patient = m_dentalPatient;
  if (!patient) return;
  if (FeeScaleCombo->currentIndex() >= 0) patient->SetFeeType(FeeScaleCombo->currentIndex() + 1);
  // With no exemption selected (a stored type the list does not have) the stored
  // type stays.
  if (ExemptionTypeCombo->currentIndex() >= 0)
    patient->SetExemptionType(TExemptionType(ExemptionTypeCombo->currentIndex()));
  // Asks the patient and not the combo box, so a stored type that was kept for want of a selection
  // is judged too. A contribution belongs to AG3 alone; for another type it goes back to 0.
  if (patient->GetExemptionType() != etAG3) {
    patient->SetAG3Amount(0);
    return;
  }
  const QString text = AG3AmountEdit->text().trimmed();
  // An empty amount gets a message and a silent stop, with the cursor put in the edit, whereas
  // text that is no number raises an error naming it.
  if (text.isEmpty()) {
    UserInteraction::messageBox(QStringLiteral("Please enter the amount of patient contribution for AG3"), QString(),
                                MessageKind::Information, MessageButton::Ok);
    AG3AmountEdit->setFocus();
    Abort();
  }
  double amount = 0;
  if (!TryStrToFloat(text, amount))
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  patient->SetAG3Amount(amount);  // raises for an amount the pence cannot hold
}

// Answers the trimmed number, or an empty string when none is entered, which is allowed. Anything
// else must be ten digits, so "123456789" is refused for its length before ValidateChiNumber sees
// it. StorePatient and the CHI search both go through here.
QString TDentalPatientDetailsForm::ValidChiNumberText() {
  const QString text = CHiNumberEdit->text().trimmed();
  // The filter on the edit acts on typed and pasted text, not on text set by the program, so a
  // stored number or a search result can still bring in other characters.
  for (QChar c : text)
    if (c < u'0' || c > u'9')
      ShowErrorAndAbort(QStringLiteral("CHI Number may only contain digits (0-9)."), CHiNumberEdit);
  if (!text.isEmpty() && text.length() != 10)
    ShowErrorAndAbort(QStringLiteral("CHI Number must be exactly 10 digits long."), CHiNumberEdit);
  // The sex comes from the radio buttons, so the number is checked against what the page shows
  // now, even if that has not been stored.
  if (!text.isEmpty()) TeDentalUtils::ValidateChiNumber(text, FemaleRadio->isChecked() ? sexFemale : sexMale);
  return text;
}

// ---------------------------------------------------------------------------------
// What the page shows

void TDentalPatientDetailsForm::showBandControls(int32_t feeType) {
  // The band list and its calculator have separate conditions: the list shows for a fee type that
  // has bands, the calculator button for HDPFeeType.
  const bool band = FeeTypeHasBand(feeType);
  BandLabel->setVisible(band);
  BandCombo->setVisible(band);
  BandCalcBtn->setVisible(feeType == HDPFeeType);
}

void TDentalPatientDetailsForm::showAG3Controls() {
  const bool ag3 = ExemptionTypeCombo->currentIndex() == int(etAG3);
  AG3Label->setVisible(ag3);
  AG3AmountEdit->setVisible(ag3);
}

void TDentalPatientDetailsForm::showBalances() {
  if (!m_dentalPatient) return;
  ShowMoney(BalancePanel, m_dentalPatient->GetOutstandingBalance());
  ShowMoney(ClosedPanel, m_dentalPatient->GetClosedBalance());
}

// Refreshes the one field a change touches, from the patient's stored value, so text typed there
// but not yet stored is replaced. StorePatient reads its dates ahead of its writes for this
// reason.
void TDentalPatientDetailsForm::PatientNotify(const std::shared_ptr<IDentalPatient>& patient, uint8_t kind) {
  if (Destroying() || !patient) return;
  switch (kind) {
    case TDentalPatient::RecallChanged: DentistRecallEdit->setText(DateToText(patient->GetRecallDate())); break;
    case TDentalPatient::HygienistRecallChanged:
      HygienistRecallEdit->setText(DateToText(patient->GetHygienistRecallDate()));
      break;
    case TDentalPatient::BalanceChanged: showBalances(); break;
    case TDentalPatient::AcceptanceChanged: AcceptEdit->setText(DateToText(patient->GetAcceptanceDate())); break;
    case TDentalPatient::LapseChanged: LapseEdit->setText(DateToText(patient->GetLapseDate())); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------
// Immediate writes

void TDentalPatientDetailsForm::DOBEditExit() {
  // The base class goes first, since the next step reads the date of birth held by the patient and
  // not the text in the edit.
  TPatientDetailsForm::DOBEditExit();
  setUnder18FromStoredDOB();
}

void TDentalPatientDetailsForm::setUnder18FromStoredDOB() {
  // The bundle is asked, not m_dentalPatient, because that may still be null when the date is
  // left.
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(Bundle() ? Bundle()->GetPatient() : nullptr);
  if (!patient) return;
  // Taking the patient on includes attaching the observer, so the pair stays matched:
  // PatientChanged and the destructor remove it from whatever m_dentalPatient holds.
  if (!m_dentalPatient) {
    m_dentalPatient = patient;
    m_dentalPatient->AddObserver(m_patientObserver);
  }
  const TDateTime dob = patient->GetDOB();
  // A date after today is a mistake, not a baby: it sets nothing.
  if (dob <= 0 || dob > Date() || AgeToday(dob) >= AdultAge) return;
  patient->SetExemptionType(etUnder18);
  ExemptionTypeCombo->setCurrentIndex(int(etUnder18));
  // setCurrentIndex does not fire activated, so exemptionChosen is not run and the contribution
  // fields have to be updated here.
  showAG3Controls();
}

// An emptied edit stores 0, which clears the date. Text that cannot be read as a date changes
// nothing in the patient and raises no message here.
void TDentalPatientDetailsForm::acceptEditExit() {
  if (!m_dentalPatient) return;
  const QString text = AcceptEdit->text().trimmed();
  TDateTime date = 0;
  if (!text.isEmpty() && !TryStrToDate(text, date)) return;
  m_dentalPatient->SetAcceptanceDate(date);
}

void TDentalPatientDetailsForm::recallSpinChanged() {
  // Both spins are written whichever one changed, so neither may be stale. Take a patient with
  // intervals 6 and 3 loaded over spins at 0: setting the first to 6 would, without the Loading()
  // test, store 0 for the hygienist before LoadPatient had read the 3.
  if (Loading() || !m_dentalPatient) return;
  m_dentalPatient->SetDentistRecall(DentistRecallSpin->value());
  m_dentalPatient->SetHygienistRecall(HygienistRecallSpin->value());
}

void TDentalPatientDetailsForm::feeScaleChosen() {
  // Stored before the controls change, so an amount that is refused stops the handler here and the
  // band controls keep their former state.
  StoreExemptionFields();
  const int32_t feeType = FeeScaleCombo->currentIndex() + 1;
  showBandControls(feeType);
  update();
  // An HDP fee scale needs a band, so the calculator opens by itself when none is selected. A band
  // already chosen is kept, and the button can still be used to work it out anew.
  if (feeType == HDPFeeType && BandCombo->currentIndex() < 0) BandCalcBtnClick();
}

void TDentalPatientDetailsForm::BandCalcBtnClick() {
  THDPCalculatorForm calculator(window());
  // Accepting a band of 2 selects index 1, Band B; cancelling keeps the selection. Just the combo
  // box changes here, and the patient gets the band in StorePatient.
  if (runDialog(calculator) == QDialog::Accepted) BandCombo->setCurrentIndex(calculator.Band() - 1);
}

void TDentalPatientDetailsForm::exemptionChosen() {
  StoreExemptionFields();
  showAG3Controls();
}

// Sets the next recall counted from today, not from the previous recall date: an interval of 6
// gives the date six months on. The interval is read from the patient, where recallSpinChanged has
// already put the spin's value.
void TDentalPatientDetailsForm::updateRecall(bool hygienist) {
  if (!m_dentalPatient) return;
  const IDentalPatient& patient = *m_dentalPatient;
  if (hygienist) {
    m_dentalPatient->SetHygienistRecallDate(patient.AddMonths(int16_t(patient.GetHygienistRecall()), Date()));
    // The date is stored at once, but the tick reaches the patient's status with the next
    // StorePatient.
    HygienistRecallCheckBox->setChecked(true);
  } else {
    m_dentalPatient->SetRecallDate(patient.AddMonths(int16_t(patient.GetDentistRecall()), Date()));
    DentistRecallCheckBox->setChecked(true);
  }
}

void TDentalPatientDetailsForm::alertClicked() {
  HighlightPanel(AlertPanel, AlertCheckBox->isChecked());
  // Ticking the alert takes the user to the end of the notes to write down the reason. Clearing
  // it, or having the notes out of view, just changes the highlight.
  if (!AlertCheckBox->isChecked() || !NotesMemo->isVisible()) return;
  NotesMemo->moveCursor(QTextCursor::End);
  NotesMemo->setFocus();
}

// ---------------------------------------------------------------------------------
// CHI search

void TDentalPatientDetailsForm::UpdateChiSearchAction() {
  ChiSearchAction->setEnabled(AllControlsHaveText({SurnameEdit, FirstNameEdit, DOBEdit, PostcodeEdit}));
}

// Searches with what the page shows, stored or not. The CHI number may be empty, but a wrong one
// stops the search, and a dentist must be selected because the request is made in a dentist's
// name.
void TDentalPatientDetailsForm::ChiSearchActionExecute() {
  const QString surname = SurnameEdit->text().trimmed();
  const QString address = MemoTextToAddress(AddressMemo->toPlainText()).trimmed();
  const QString postcode = PostcodeEdit->text().trimmed();
  const QString chiNumber = ValidChiNumberText();
  const TSex sex = FemaleRadio->isChecked() ? sexFemale : sexMale;
  const TDateTime dob = DOBFromEdit();
  const QVariant dentistID = GetComboSelectedObject(DentistCombo);
  if (!dentistID.isValid()) throw EArvaleError(QStringLiteral("A dentist must be selected for a CHI search to be made."));
  const std::shared_ptr<IMediator> mediator = Mediator();
  // The cast gives null both for an unknown ID and for a staff member who is not a dentist, so one
  // test covers the two cases.
  auto* dentist = dynamic_cast<TDentist*>(mediator->GetStaff()->GetByID(dentistID.toInt()));
  if (!dentist) throw EArvaleError(Format(u"No staff member with ID %d", {dentistID.toInt()}));
  // Code 0 is sent when the page has no patient behind it.
  const int32_t code = Bundle() && Bundle()->GetPatient() ? Bundle()->GetPatient()->GetCode() : 0;
  const QString forename = FirstNameEdit->text().trimmed();
  std::shared_ptr<IPatientSearchResult> result;
  mediator->GeteDentalServices()->SearchPatient(code, forename, result, *dentist, dob, sex, chiNumber, postcode,
                                               address, surname);
  // A search that leaves no result object changes nothing on the page.
  if (result) ConfirmExtendedSearchResults(result);
}

// Keeps the reference and date for StorePatient to write. In testing mode it also appends a line
// to a text file in the EDI folder and puts the reference on the clipboard.
void TDentalPatientDetailsForm::RecordChiSearch(const std::shared_ptr<IPatientSearchResult>& result) {
  const QString reference = result->ResponseReference();
  // A response without a reference leaves an earlier one in place.
  if (reference.isEmpty()) return;
  m_chiSearchRef = reference;
  m_chiSearchDate = result->When();
  if (!Mediator() || !Mediator()->GetTestingMode()) return;
  QString folder;
  GetEdiSupport()->EdiFolder(folder);
  QDir().mkpath(folder);
  // One search makes one line, so just the first line of the notes goes in; a line break inside
  // them would split the entry.
  const QString line = Format(u"%s,%s,%s,%s", {CodePanel->text(), firstLine(NotesMemo->toPlainText()), reference,
                                               FormatDateTime(ShortDateFormat, result->When())});
  QFile file(QDir(folder).filePath(AccreditationFileName));
  // The order matters: write is tried only once open has succeeded, and a negative count from it
  // means failure. Append keeps the earlier lines.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
      file.write(Windows1252::encode(line + QStringLiteral("\r\n"))) < 0)
    throw EArvaleError(Format(u"Cannot write %s: %s", {file.fileName(), file.errorString()}));
  file.close();
  QGuiApplication::clipboard()->setText(reference);
}

void TDentalPatientDetailsForm::ConfirmExtendedSearchResults(const std::shared_ptr<IPatientSearchResult>& result) {
  // Recorded ahead of the Found test, so a search without a match still leaves its reference.
  RecordChiSearch(result);
  if (!result->Found()) return;
  TeDentalSearchResultSelectorForm selector(window());
  for (int32_t i = 0; i < result->TreatmentCount(); ++i) {
    const TSearchTreatment& treatment = result->Treatments(i);
    selector.AddTreatment(treatment.Item, treatment.Description, treatment.Tooth, treatment.Date);
  }
  // The order of the AddValue calls fixes the field numbers used in the switch below: CHI number
  // 0, forename 1, surname 2, postcode 3, sex 4, date of birth 5. A new field goes at the end,
  // with a case of its own.
  const QString chiNumber = CHiNumberEdit->text();
  selector.AddValue(QStringLiteral("CHI Number"), chiNumber, chiNumber.trimmed().isEmpty(), result->ChiNumber());
  selector.AddValue(QStringLiteral("Forename"), FirstNameEdit->text(), false, result->Forename());
  selector.AddValue(QStringLiteral("Surname"), SurnameEdit->text(), false, result->Surname());
  selector.AddValue(QStringLiteral("Postcode"), PostcodeEdit->text(), false, result->Postcode());
  // Every field keeps its index whether the result carries it or not.
  selector.AddValue(QStringLiteral("Sex"), FemaleRadio->isChecked() ? SexName(sexFemale) : SexName(sexMale), false,
                    result->HasSex() ? SexName(result->Sex()) : QString());
  // Both dates are put through the same format, so one typed in another style does not look
  // different from the same date in the result. Text that is no date is shown as typed.
  TDateTime shownDOB = 0;
  const QString currentDOB = TryStrToDate(DOBEdit->text().trimmed(), shownDOB) ? FormatDateTime(u"c", shownDOB)
                                                                                : DOBEdit->text();
  selector.AddValue(QStringLiteral("Date of Birth"), currentDOB, false,
                    result->DateOfBirth() != 0 ? FormatDateTime(u"c", result->DateOfBirth()) : QString());
  // This must come before the dialog, which would otherwise open with no values to choose from.
  if (selector.ValueCount() == 0) {
    UserInteraction::messageBox(
        QStringLiteral("Search results match the details already set in Arvale.\r\n\r\nNothing to change."), QString(),
        MessageKind::Information, MessageButton::Ok);
    return;
  }
  if (runDialog(selector) != QDialog::Accepted) return;
  for (int i = 0; i < selector.CheckedCount(); ++i) {
    int field = 0;
    QString value;
    // The index i counts the ticked rows, while field is the number from the AddValue order; the
    // two differ as soon as a row is left unticked.
    selector.GetCheckedValue(i, field, value);
    switch (field) {
      case 0: CHiNumberEdit->setText(value); break;
      case 1: FirstNameEdit->setText(value); break;
      case 2: SurnameEdit->setText(value); break;
      case 3: PostcodeEdit->setText(value); break;
      case 4: {
        bool female = false;
        try {
          female = ParseSex(value) == sexFemale;
        } catch (const EArvaleError&) {
        }
        (female ? FemaleRadio : MaleRadio)->setChecked(true);
        break;
      }
      case 5:
        // Setting the text does not count as leaving the edit, so the exit step is called
        // directly; without it a child's date taken from the search would not set the under-18
        // exemption.
        DOBEdit->setText(value);
        DOBEditExit();
        break;
      default: break;
    }
  }
  RecordChiSearch(result);
}

void RegisterDentalPatientDetailsTab(IPatientTabs& tabs) {
  // The dental form is registered with the base form's caption, so the tab reads the same as the
  // plain details page.
  tabs.RegisterTab(TPatientTabForm::MakerOf<TDentalPatientDetailsForm>(), QStringLiteral("TDentalPatientDetailsForm"),
                   TPatientDetailsForm::PageCaption);
}

/*
 * Moves a patient's personal data between the bundle's patient object and a grid of edit controls.
 * PatientChanged loads the controls through LoadPatient and then takes a snapshot of their values;
 * HasChanges compares the controls with that snapshot, and ChangesSaved renews it. StorePatient
 * checks the names and the date of birth while it writes the controls back. Leaving the date of
 * birth edit also writes to the patient, ahead of StorePatient.
 */
#include "patient/PatientDetailsFrm.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "shell/StaffDetailsFram.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

const QString TPatientDetailsForm::PageCaption = QStringLiteral("Personal Details");

namespace {

// Suggestions only: the combo box is editable, so a title outside this list can be typed, loaded
// and stored.
const QStringList Titles = {"Mr", "Mrs", "Miss", "Ms", "Mstr", "Dr", "Rev", "Ven", "Lord", "Lady", "Dame", "Prof"};

// The edit is made without a parent; it gets the form as parent when the grid is added to the
// form's layout.
QLineEdit* lineEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

// Every text the edit takes is upper case, the cursor kept.
void keepUpperCase(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    // setText below emits textChanged again. The second pass finds the text already upper case and
    // stops here, which ends the recursion.
    if (upper == text) return;
    // Read before setText, which moves the cursor to the end; without this, typing in the middle
    // of "SW1" would jump to the end after each lower-case letter.
    const int cursor = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(cursor);
  });
}

// A first letter "a" to "z" becomes upper case, the cursor and selection kept.
void capitaliseFirstLetter(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    // "smith" becomes "Smith", and the repeated signal then stops here because "S" is out of the
    // range. A first letter such as "é" is left as typed.
    if (text.isEmpty() || text[0] < u'a' || text[0] > u'z') return;
    const int cursor = edit->cursorPosition();
    const int start = edit->selectionStart();
    const int length = int(edit->selectedText().length());
    QString changed = text;
    changed[0] = changed[0].toUpper();
    edit->setText(changed);
    // A cursor at the start of the selection means it was made backwards. A negative length
    // rebuilds it that way: start 2 and length 3 become setSelection(5, -3), which selects the
    // same three characters and leaves the cursor at 2.
    if (length > 0 && cursor == start)
      edit->setSelection(start + length, -length);
    else if (length > 0)
      edit->setSelection(start, length);
    else
      edit->setCursorPosition(cursor);
  });
}

}  // namespace

void HighlightPanel(QWidget* panel, bool highlighted) {
  if (!highlighted) {
    // A default palette and font hold no settings of their own, so the panel and its children go
    // back to inheriting from the parent.
    panel->setPalette(QPalette());
    panel->setFont(QFont());
    panel->setAutoFillBackground(false);
    return;
  }
  // Child widgets inherit these colours and the bold font, so a checkbox inside the panel changes
  // along with it.
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, Qt::red);
  palette.setColor(QPalette::WindowText, Qt::yellow);
  palette.setColor(QPalette::Text, Qt::yellow);
  palette.setColor(QPalette::ButtonText, Qt::yellow);
  panel->setPalette(palette);
  QFont font = panel->font();
  font.setBold(true);
  panel->setFont(font);
  // A plain widget does not paint its Window colour unless this is set, and the red would not
  // show.
  panel->setAutoFillBackground(true);
}

TPatientDetailsForm::TPatientDetailsForm(QWidget* owner, QWidget* parentControl)
    : TPatientTabForm(owner, parentControl) {
  setObjectName(QStringLiteral("PatientDetailsForm"));
  TitleCombo = new QComboBox;
  TitleCombo->setObjectName(QStringLiteral("TitleCombo"));
  TitleCombo->setEditable(true);
  TitleCombo->addItems(Titles);
  // Filling an empty combo box selects its first entry; -1 undoes that, so no title is suggested
  // as the patient's.
  TitleCombo->setCurrentIndex(-1);
  FirstNameEdit = lineEdit("FirstNameEdit");
  InitialsEdit = lineEdit("InitialsEdit");
  SurnameEdit = lineEdit("SurnameEdit");
  MaidenNameEdit = lineEdit("MaidenNameEdit");
  DOBEdit = lineEdit("DOBEdit");
  AgeLabel = new QLabel;
  AgeLabel->setObjectName(QStringLiteral("AgeLabel"));
  MaleRadio = new QRadioButton(QStringLiteral("&Male"));
  MaleRadio->setObjectName(QStringLiteral("MaleRadio"));
  FemaleRadio = new QRadioButton(QStringLiteral("&Female"));
  FemaleRadio->setObjectName(QStringLiteral("FemaleRadio"));
  AddressMemo = new QPlainTextEdit;
  AddressMemo->setObjectName(QStringLiteral("AddressMemo"));
  // Tab moves on to the next field instead of putting a tab character into the address.
  AddressMemo->setTabChangesFocus(true);
  AddressMemo->setFixedHeight(AddressMemo->fontMetrics().lineSpacing() * 6);
  PostcodeEdit = lineEdit("PostcodeEdit");
  HomePhoneEdit = lineEdit("HomePhoneEdit");
  WorkPhoneEdit = lineEdit("WorkPhoneEdit");
  MobilePhoneEdit = lineEdit("MobilePhoneEdit");
  EmailEdit = lineEdit("EmailEdit");
  CodePanel = new QLabel;
  CodePanel->setObjectName(QStringLiteral("CodePanel"));
  CodePanel->setFrameShape(QFrame::Panel);
  CodePanel->setFrameShadow(QFrame::Sunken);
  InactivePanel = new QFrame;
  InactivePanel->setObjectName(QStringLiteral("InactivePanel"));
  InactiveCheckbox = new QCheckBox(QStringLiteral("Inactive"));
  InactiveCheckbox->setObjectName(QStringLiteral("InactiveCheckbox"));
  auto* inactiveLayout = new QHBoxLayout(InactivePanel);
  inactiveLayout->setContentsMargins(4, 2, 4, 2);
  inactiveLayout->addWidget(InactiveCheckbox);
  LastVisitLabel = new QLabel;
  LastVisitLabel->setObjectName(QStringLiteral("LastVisitLabel"));
  keepUpperCase(InitialsEdit);
  keepUpperCase(PostcodeEdit);
  capitaliseFirstLetter(SurnameEdit);
  capitaliseFirstLetter(FirstNameEdit);

  m_fields = new QGridLayout;
  int row = 0;
  // Adds one captioned line to the grid and moves on to the next. It shares row by reference with
  // the lines placed by hand below, so both kinds can be mixed without gaps or overlaps. A widget
  // given as beside goes into the same cell, to the right of the control, which takes the spare
  // width.
  auto addRow = [this, &row](const char* caption, QWidget* control, QWidget* beside = nullptr) {
    auto* label = new QLabel(QString::fromLatin1(caption));
    label->setBuddy(control);
    m_fields->addWidget(label, row, 0);
    if (beside) {
      auto* pair = new QHBoxLayout;
      pair->addWidget(control, 1);
      pair->addWidget(beside);
      m_fields->addLayout(pair, row, 1);
    } else {
      m_fields->addWidget(control, row, 1);
    }
    ++row;
  };
  addRow("Title", TitleCombo);
  addRow("First name", FirstNameEdit);
  addRow("Initial", InitialsEdit);
  addRow("Surname", SurnameEdit);
  addRow("Maiden name", MaidenNameEdit);
  auto* age = new QWidget;
  auto* ageLayout = new QHBoxLayout(age);
  ageLayout->setContentsMargins(0, 0, 0, 0);
  ageLayout->addWidget(new QLabel(QStringLiteral(" Age")));
  ageLayout->addWidget(AgeLabel);
  addRow("Date of birth", DOBEdit, age);
  auto* sex = new QWidget;
  auto* sexLayout = new QHBoxLayout(sex);
  sexLayout->setContentsMargins(0, 0, 0, 0);
  sexLayout->addWidget(MaleRadio);
  sexLayout->addWidget(FemaleRadio);
  sexLayout->addStretch(1);
  m_fields->addWidget(new QLabel(QStringLiteral("Sex")), row, 0);
  // The row advances only here, after the caption above has used the same number.
  m_fields->addWidget(sex, row++, 1);
  addRow("Address", AddressMemo);
  addRow("Postcode", PostcodeEdit);
  addRow("Home phone", HomePhoneEdit);
  addRow("Work phone", WorkPhoneEdit);
  addRow("Mobile phone", MobilePhoneEdit);
  addRow("E-mail", EmailEdit);
  addRow("Code", CodePanel, InactivePanel);
  m_fields->addWidget(new QLabel(QStringLiteral("Last visit on")), row, 0);
  m_fields->addWidget(LastVisitLabel, row++, 1);
  // The unused row after the last one takes the spare height, which keeps the fields together at
  // the top.
  m_fields->setRowStretch(row, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(m_fields);

  DOBEdit->installEventFilter(this);
  connect(InactiveCheckbox, &QCheckBox::toggled, this, [this](bool on) { HighlightPanel(InactivePanel, on); });
}

bool TPatientDetailsForm::eventFilter(QObject* watched, QEvent* event) {
  // Focus can also leave while the form is being torn down, and the date must not be handled then.
  // The event still goes on to the base class, so the edit does its own focus handling.
  if (watched == DOBEdit && event->type() == QEvent::FocusOut && !Destroying()) DOBEditExit();
  return TPatientTabForm::eventFilter(watched, event);
}

void TPatientDetailsForm::PatientChanged() {
  m_loading = true;
  try {
    LoadPatient();
  } catch (...) {
    // Cleared on the failing path too, so that an exception cannot leave the form marked as
    // loading.
    m_loading = false;
    throw;
  }
  m_loading = false;
  // Taken from the controls after loading, not from the patient: a postcode stored in lower case
  // is shown in upper case, and that difference alone must not count as a change.
  m_shownValues = InputValues(this);
}

bool TPatientDetailsForm::HasChanges() const { return InputValues(this) != m_shownValues; }

void TPatientDetailsForm::ChangesSaved() {
  TPatientTabForm::ChangesSaved();
  m_shownValues = InputValues(this);
}

void TPatientDetailsForm::ClearControls() {
  for (QLineEdit* edit : {FirstNameEdit, InitialsEdit, SurnameEdit, MaidenNameEdit, DOBEdit, PostcodeEdit,
                          HomePhoneEdit, WorkPhoneEdit, MobilePhoneEdit, EmailEdit})
    edit->clear();
  TitleCombo->setCurrentIndex(-1);
  TitleCombo->setEditText(QString());
  AddressMemo->clear();
  AgeLabel->clear();
  // One button of an exclusive pair stays checked, so an empty form needs a definite choice too.
  MaleRadio->setChecked(true);
  CodePanel->clear();
  LastVisitLabel->clear();
  InactiveCheckbox->setChecked(false);
  // The checkbox emits toggled only when its state really changes, so the panel is set directly as
  // well; LoadPatient does the same.
  HighlightPanel(InactivePanel, false);
}

void TPatientDetailsForm::ShowAge(TDateTime dob) {
  // A date of 0 stands for no date of birth, and the label is then blank instead of showing an age
  // counted from 0.
  AgeLabel->setText(dob > 0 ? QString::number(AgeToday(dob)) : QString());
}

void TPatientDetailsForm::LoadPatient() {
  const std::shared_ptr<IPatient> patient = Bundle() ? Bundle()->GetPatient() : nullptr;
  if (!patient) {
    ClearControls();
    return;
  }
  SurnameEdit->setText(patient->GetSurname());
  FirstNameEdit->setText(patient->GetForename());
  MaidenNameEdit->setText(patient->GetMaidenName());
  InitialsEdit->setText(patient->GetInitials());
  // Sets the text, not an index, so a stored title that is not among the suggestions is shown as
  // well.
  TitleCombo->setEditText(patient->GetTitle());
  AddressMemo->setPlainText(AddressToMemoText(patient->GetAddress()));
  PostcodeEdit->setText(patient->GetPostcode());
  HomePhoneEdit->setText(patient->GetHomePhone());
  WorkPhoneEdit->setText(patient->GetWorkPhone());
  MobilePhoneEdit->setText(patient->GetMobilePhone());
  EmailEdit->setText(patient->GetEmail());
  CodePanel->setText(QString::number(patient->GetCode()));
  DOBEdit->setText(DateToText(patient->GetDOB()));
  ShowAge(patient->GetDOB());
  (patient->GetSex() == sexFemale ? FemaleRadio : MaleRadio)->setChecked(true);
  LastVisitLabel->setText(DateToText(patient->GetLastVisit()));
  InactiveCheckbox->setChecked(!patient->GetActive());
  HighlightPanel(InactivePanel, !patient->GetActive());
}

TDateTime TPatientDetailsForm::DOBFromEdit() const { return TextToDate(DOBEdit->text().trimmed()); }

// Each field is written as soon as it has been dealt with, so when the surname is refused the
// first name has already been set. Without a patient nothing is stored. The two required names are
// stored trimmed; the other single-line texts go in as typed.
void TPatientDetailsForm::StorePatient() {
  const std::shared_ptr<IPatient> patient = Bundle() ? Bundle()->GetPatient() : nullptr;
  if (!patient) return;
  const QString forename = FirstNameEdit->text().trimmed();
  // The code below sets the name without testing it again, so it relies on this call not
  // returning.
  if (forename.isEmpty()) ShowErrorAndAbort(QStringLiteral("Please enter a first name"), FirstNameEdit);
  patient->SetForename(forename);
  const QString surname = SurnameEdit->text().trimmed();
  if (surname.isEmpty()) ShowErrorAndAbort(QStringLiteral("Please enter a surname"), SurnameEdit);
  patient->SetSurname(surname);
  patient->SetMaidenName(MaidenNameEdit->text());
  patient->SetInitials(InitialsEdit->text());
  patient->SetTitle(TitleCombo->currentText());
  patient->SetAddress(MemoTextToAddress(AddressMemo->toPlainText()));
  patient->SetPostcode(PostcodeEdit->text());
  if (!DOBEdit->text().trimmed().isEmpty()) {
    patient->SetDOB(DOBFromEdit());
  } else if (UserInteraction::messageBox(
                 QStringLiteral("You have not entered a date of birth.\r\n\r\nWould you like to set it now?"),
                 QString(), MessageKind::Confirmation,
                 MessageButton::Yes | MessageButton::No) == MessageButton::Yes) {
    DOBEdit->setFocus();
    Abort();
  } else {
    patient->SetDOB(0);
  }
  patient->SetHomePhone(HomePhoneEdit->text());
  patient->SetWorkPhone(WorkPhoneEdit->text());
  patient->SetMobilePhone(MobilePhoneEdit->text());
  patient->SetEmail(EmailEdit->text());
  patient->SetSex(FemaleRadio->isChecked() ? sexFemale : sexMale);
  // The checkbox states the opposite of what the patient holds, so it is negated here and in
  // LoadPatient.
  patient->SetActive(!InactiveCheckbox->isChecked());
}

// Brings the age up to date when the edit loses focus. Empty text and text that is no date are
// treated alike: the age is cleared, and the patient keeps the date it had. A usable date is
// written to the patient at once and then shown as an age.
void TPatientDetailsForm::DOBEditExit() {
  TDateTime dob = 0;
  // The failed conversion is reset to 0 explicitly, so that the test below does not depend on what
  // it left in dob.
  if (!DOBEdit->text().trimmed().isEmpty() && !TryStrToDate(DOBEdit->text().trimmed(), dob)) dob = 0;
  if (dob == 0) {
    AgeLabel->clear();
    return;
  }
  // The difference of two TDateTime values is a number of days, the same unit as the limit.
  if (Date() - dob > OldestAgeDays) {
    // The focus is moved first, because nothing after the throw runs.
    DOBEdit->setFocus();
    throw EArvaleError(QStringLiteral("Please use 4 digit years"));
  }
  Bundle()->GetOrCreatePatient()->SetDOB(dob);
  ShowAge(dob);
}

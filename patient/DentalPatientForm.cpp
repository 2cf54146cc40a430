/*
 * Builds a modal dialog around a patient bundle that it makes itself, and keeps the title and the
 * two header labels in step with the patient in that bundle. An observer on the bundle calls
 * ShowPatient, which reads everything afresh from the bundle, so the window keeps no copy of the
 * patient's data. SetPatientID and SetCourseID pass the choice on to the bundle, and their errors
 * go to the caller. OK saves through the bundle and closes the dialog only when the save raised
 * nothing.
 */
#include "patient/DentalPatientForm.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "ui/ApplicationException.h"
#include "ui/Fonts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

const QString TDentalPatientForm::Caption = QStringLiteral("Dental Patient Details");
const QString TDentalPatientForm::NewPatientText = QStringLiteral("New Patient");

TDentalPatientForm::TDentalPatientForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint),
      m_bundle(std::make_shared<TDentalPatientBundle>()) {
  setObjectName(QStringLiteral("DentalPatientForm"));
  setWindowTitle(Caption);
  setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  auto* header = new QGridLayout;
  header->addWidget(new QLabel(QStringLiteral("Number:")), 0, 0);
  m_numberLabel = new QLabel;
  m_numberLabel->setObjectName(QStringLiteral("NumberLabel"));
  header->addWidget(m_numberLabel, 0, 1);
  header->addWidget(new QLabel(QStringLiteral("Name:")), 1, 0);
  m_nameLabel = new QLabel;
  m_nameLabel->setObjectName(QStringLiteral("NameLabel"));
  QFont bold = m_nameLabel->font();
  bold.setBold(true);
  m_nameLabel->setFont(bold);
  header->addWidget(m_nameLabel, 1, 1);
  header->setColumnStretch(1, 1);

  // The pages come with the full window.
  m_pageControl = new QTabWidget;
  m_pageControl->setObjectName(QStringLiteral("PageControl"));

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  // OK goes to OKClick and not straight to accept, because closing depends on the save. Cancel
  // goes straight to reject and saves nothing.
  connect(m_okButton, &QPushButton::clicked, this, [this] { OKClick(); });
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  // Push buttons in a QDialog are auto-default and take over Enter while they have the focus; with
  // this off, Enter stays with OK even when Cancel is focused.
  m_cancelButton->setAutoDefault(false);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(header);
  layout->addWidget(m_pageControl, 1);
  layout->addLayout(buttons);
  resize(640, 480);

  // The observer holds the window only as long as the bundle it is added to, and
  // the bundle lives no longer than the window.
  m_observer = std::make_shared<TPatientBundleObserver>([this](TPatientBundleObserver&) { ShowPatient(); });
  m_bundle->AddObserver(m_observer);
  ShowPatient();
}

// The observer's callback captures this window, so it is taken off the bundle before the members
// are destroyed.
TDentalPatientForm::~TDentalPatientForm() { m_bundle->RemoveObserver(m_observer); }

void TDentalPatientForm::ShowPatient() {
  const auto patient = m_bundle->GetDentalPatient();
  // Without a patient the labels are emptied, but the window title stays as it was.
  if (!patient) {
    m_numberLabel->clear();
    m_nameLabel->clear();
    return;
  }
  const QString name = m_bundle->GetPatientID() == 0 ? NewPatientText : patient->GetFullName();
  setWindowTitle(name);
  m_numberLabel->setText(QString::number(patient->GetCode()));
  m_nameLabel->setText(name);
}

void TDentalPatientForm::SetPatientID(int32_t patientID) {
  // Before a first load the bundle's ID is -1, so asking for 0, a new patient, passes this test
  // and does load.
  if (patientID == m_bundle->GetPatientID()) return;
  m_bundle->LoadPatient(patientID);
}

void TDentalPatientForm::SetCourseID(int32_t courseID) {
  // Tested first because the message for an unknown course, further down, reads the patient's
  // name.
  if (!m_bundle->GetDentalPatient()) throw EArvaleError(QStringLiteral("No patient is loaded in the patient window"));
  const auto courses = m_bundle->GetCourses();
  // A patient without a course container ends in the same error as an unknown number, so courses
  // is not null where the course is made current.
  const auto course = courses ? courses->FindCourse(courseID) : nullptr;
  if (!course)
    throw EArvaleError(Format(u"%s has no course %d", {m_bundle->GetDentalPatient()->GetFullName(), courseID}));
  courses->SetCurrentCourse(course);
}

void TDentalPatientForm::ShowTab(const QString& caption) {
  if (caption.isEmpty()) return;
  for (int i = 0; i < m_pageControl->count(); ++i) {
    if (m_pageControl->tabText(i).compare(caption, Qt::CaseInsensitive) == 0) {
      m_pageControl->setCurrentIndex(i);
      return;
    }
  }
}

// The value of exec cannot be handed on as it is: QDialog's Rejected is 0, while callers expect
// mrCancel, which is 2.
int TDentalPatientForm::ShowModal() { return exec() == QDialog::Accepted ? mrOk : mrCancel; }

void TDentalPatientForm::OKClick() {
  try {
    m_bundle->Save();
  } catch (const std::exception& e) {
    ShowApplicationException(e);
    return;
  }
  // A patient that was new has an ID other than 0 once stored, so the full name now replaces "New
  // Patient".
  ShowPatient();
  accept();
}

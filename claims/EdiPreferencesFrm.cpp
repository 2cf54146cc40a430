/*
 * Lets the user edit the EDI settings in a two-page modal window. The constructor builds both
 * pages, loads the stored values into m_edit and copies them to the controls; OK copies them back,
 * stores them and closes. The running numbers take another path: a second window changes them, and
 * they are then read back into m_edit and shown again. The last function hooks the settings
 * windows into the main window's service table.
 */
#include "claims/EdiPreferencesFrm.h"

#include "claims/ChangeEdiSerialNoFrm.h"
#include "claims/EdiPreferencesFram.h"
#include "claims/N3PreferencesFram.h"
#include "claims/SetEdiSerialNumbersFrm.h"
#include "claims/SettingsControls.h"
#include "platform/ApplicationException.h"
#include "shell/NeighbourServices.h"
#include "ui/SharedWidgetRoutines.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int FormWidth = 440;
constexpr int FormHeight = 500;

QLabel* valueLabel(const char* objectName) {
  auto* label = new QLabel;
  label->setObjectName(QLatin1String(objectName));
  return label;
}

}  // namespace

TEdiPreferencesForm::TEdiPreferencesForm(QWidget* parent) : TBasePrefsForm(parent) {
  setObjectName(QStringLiteral("EdiPreferencesForm"));
  setWindowTitle(QStringLiteral("EDI Preferences"));
  BuildServiceProviderPage();
  BuildAdvancedPage();
  resize(FormWidth, FormHeight);

  // Needs both pages built, as the lines below write straight into their controls. It runs before
  // any signal is connected, so filling the controls sets off none of the handlers below.
  m_edit.Load();
  m_providers->button(m_edit.Provider)->setChecked(true);
  m_legacyFrame->LoadFrom(m_edit);
  m_n3Frame->LoadFrom(m_edit);
  m_siteNumber->setText(m_edit.SiteNumber);
  m_courseIdOffset->setValue(m_edit.CourseIdOffset);
  // The spin box named after the file number edits TransmissionIdOffset, here and again in
  // OKButtonClick; the two must stay paired.
  m_fileNumberOffset->setValue(m_edit.TransmissionIdOffset);
  ShowSerialNumbers();
  // The provider's number doubles as the page number: 0 is Legacy EDIFACT and N3Page, 1 is eDental
  // and EDentalPage. The page is set by hand because the toggle handler is not connected yet.
  m_notebook->setCurrentIndex(m_edit.Provider);
  PageControl1()->setCurrentIndex(0);

  // Tab goes from the page's last field to the buttons below it.
  setTabOrder(m_siteNumber, OKButton());
  setTabOrder(OKButton(), CancelButton());
  OKButton()->setEnabled(true);
  // The handlers run inside GuardEventHandler because Qt does not support an exception leaving a
  // slot.
  connect(OKButton(), &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
  connect(m_changeSerialNumbers, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { ChangeSerialNumbersClick(); }); });
  // A change of provider toggles two buttons: going from 1 to 0 reports 1 as unchecked and 0 as
  // checked. Only the checked one may turn the page.
  connect(m_providers, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) m_notebook->setCurrentIndex(id);
  });
}

void TEdiPreferencesForm::BuildServiceProviderPage() {
  PageControl1()->setTabText(0, QStringLiteral("Service Provider"));

  m_providerGroup = new QGroupBox(QStringLiteral(" EDI Service Provider "));
  m_providerGroup->setObjectName(QStringLiteral("ProviderGroup"));
  // The group is exclusive by default, so checking one button clears the other. The button IDs
  // given below are the provider numbers that the constructor and OKButtonClick rely on.
  m_providers = new QButtonGroup(this);
  auto* legacy = new QRadioButton(QStringLiteral("&Legacy EDIFACT"));
  legacy->setObjectName(QStringLiteral("LegacyEdifactButton"));
  auto* eDental = new QRadioButton(QStringLiteral("e&Dental"));
  eDental->setObjectName(QStringLiteral("EDentalButton"));
  m_providers->addButton(legacy, TEdiPreferencesEdit::LegacyEdifactProvider);
  m_providers->addButton(eDental, TEdiPreferencesEdit::EDentalProvider);
  auto* providerLayout = new QHBoxLayout(m_providerGroup);
  providerLayout->addWidget(legacy);
  providerLayout->addWidget(eDental);
  providerLayout->addStretch(1);

  m_notebook = new QStackedWidget;
  m_notebook->setObjectName(QStringLiteral("ProviderNotebook"));
  m_n3Frame = new TN3PreferencesFrame;
  auto* eDentalPage = new QWidget;
  eDentalPage->setObjectName(QStringLiteral("EDentalPage"));
  m_legacyFrame = new TEdiPreferencesFrame;
  // Inserted in ascending order, because an index beyond the end is only appended; in another
  // order the pages would not get the numbers the constants promise. Page 2 has no radio button,
  // so choosing a provider never shows it, yet its frame is loaded and saved like the others.
  m_notebook->insertWidget(TEdiPreferencesEdit::N3Page, m_n3Frame);
  m_notebook->insertWidget(TEdiPreferencesEdit::EDentalPage, eDentalPage);
  m_notebook->insertWidget(TEdiPreferencesEdit::GlobalCrossingPage, m_legacyFrame);

  auto* dpd = new QGroupBox(QStringLiteral(" DPD Information "));
  dpd->setObjectName(QStringLiteral("DpdGroup"));
  m_siteNumber = NewSettingsEdit("SiteNumberEdit");
  auto* dpdGrid = new QGridLayout(dpd);
  AddSettingsRow(*dpdGrid, QStringLiteral("&Site number"), m_siteNumber);

  auto* page = new QVBoxLayout(TabSheet1());
  page->addWidget(m_providerGroup);
  page->addWidget(m_notebook, 1);
  page->addWidget(dpd);
}

void TEdiPreferencesForm::BuildAdvancedPage() {
  m_advancedPage = new QWidget;
  m_advancedPage->setObjectName(QStringLiteral("AdvancedPage"));
  PageControl1()->addTab(m_advancedPage, QStringLiteral("Advanced"));

  m_offsetsGroup = new QGroupBox(QStringLiteral(" Offsets "));
  m_offsetsGroup->setObjectName(QStringLiteral("OffsetsGroup"));
  m_courseIdOffset = NewSettingsSpin("CourseIdOffsetSpin", NoLowerLimit, NoUpperLimit);
  m_fileNumberOffset = NewSettingsSpin("FileNumberOffsetSpin", 0, TEdiPreferencesEdit::MaxFileNumberOffset);
  auto* offsetsGrid = new QGridLayout(m_offsetsGroup);
  AddSettingsRow(*offsetsGrid, QStringLiteral("Treatment &course ID offset"), m_courseIdOffset);
  AddSettingsRow(*offsetsGrid, QStringLiteral("&File number offset"), m_fileNumberOffset);
  // rowCount() - 1 is the grid's last row, so the hint stands beside the file number field. Its
  // text repeats MaxFileNumberOffset by hand and must be changed with it.
  offsetsGrid->addWidget(new QLabel(QStringLiteral("(max 999)")), offsetsGrid->rowCount() - 1, 2);
  auto* note = new QLabel(QStringLiteral(
      "These numbers are added to the IDs the program generates, so that it does not repeat the IDs "
      "of a previous practice system."));
  note->setWordWrap(true);
  // rowCount() is one past the last row, so the note starts a row of its own across all three
  // columns.
  offsetsGrid->addWidget(note, offsetsGrid->rowCount(), 0, 1, 3);
  // Kept, loaded and stored, but not offered.
  m_offsetsGroup->setVisible(false);

  auto* serials = new QGroupBox(QStringLiteral(" EDI Serial Numbers "));
  serials->setObjectName(QStringLiteral("SerialNumbersGroup"));
  m_lastCourse = valueLabel("LastCourseNumberLabel");
  m_lastTransmission = valueLabel("LastTransmissionNumberLabel");
  m_lastFile = valueLabel("LastFileNumberLabel");
  auto* serialsGrid = new QGridLayout(serials);
  serialsGrid->addWidget(new QLabel(QStringLiteral("Last Course Number:")), 0, 0);
  serialsGrid->addWidget(m_lastCourse, 0, 1);
  serialsGrid->addWidget(new QLabel(QStringLiteral("Last Transmission Number:")), 1, 0);
  serialsGrid->addWidget(m_lastTransmission, 1, 1);
  serialsGrid->addWidget(new QLabel(QStringLiteral("Last File Number:")), 2, 0);
  serialsGrid->addWidget(m_lastFile, 2, 1);
  serialsGrid->setColumnStretch(1, 1);
  m_changeSerialNumbers = new QPushButton(QStringLiteral("C&hange Serial Numbers..."));
  m_changeSerialNumbers->setObjectName(QStringLiteral("ChangeSerialNumbersButton"));
  // Enter stays the window's OK wherever the focus is.
  m_changeSerialNumbers->setAutoDefault(false);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(m_changeSerialNumbers);
  serialsGrid->addLayout(buttonRow, 3, 0, 1, 2);

  auto* page = new QVBoxLayout(m_advancedPage);
  page->addWidget(m_offsetsGroup);
  page->addWidget(serials);
  page->addStretch(1);
}

// Returns null for a number without a button, such as GlobalCrossingPage.
QRadioButton* TEdiPreferencesForm::ProviderButton(int provider) const {
  return qobject_cast<QRadioButton*>(m_providers->button(provider));
}

void TEdiPreferencesForm::ShowSerialNumbers() {
  m_lastCourse->setText(QString::number(m_edit.SerialNumbers.LastCourse));
  m_lastTransmission->setText(QString::number(m_edit.SerialNumbers.LastTransmission));
  m_lastFile->setText(QString::number(m_edit.SerialNumbers.LastFile));
}

// checkedId() is -1 when no button is checked; that, like anything other than eDental, is stored
// as Legacy EDIFACT. The hidden offsets are written back too, so they keep the values they were
// loaded with.
void TEdiPreferencesForm::OKButtonClick() {
  m_edit.Provider = m_providers->checkedId() == TEdiPreferencesEdit::EDentalProvider
                        ? TEdiPreferencesEdit::EDentalProvider
                        : TEdiPreferencesEdit::LegacyEdifactProvider;
  m_legacyFrame->SaveTo(m_edit);
  m_n3Frame->SaveTo(m_edit);
  m_edit.SiteNumber = m_siteNumber->text();
  m_edit.CourseIdOffset = m_courseIdOffset->value();
  m_edit.TransmissionIdOffset = m_fileNumberOffset->value();
  // If storing raises, accept() is not reached and the window stays open with what was typed.
  m_edit.Store();
  accept();
}

void TEdiPreferencesForm::ChangeSerialNumbersClick() {
  TSetEdiSerialNumbersForm form(m_edit.SerialNumbers, this);
  const int result = RunDialog ? RunDialog(form) : form.exec();
  if (result != QDialog::Accepted) return;
  // Reads the numbers back from the data server instead of asking the dialog for them. Only they
  // are reloaded, so entries in the other controls that are not stored yet are left alone.
  m_edit.LoadSerialNumbers();
  ShowSerialNumbers();
}

void RegisterEdiSettingsWindows() {
  TClaimsServices& claims = ClaimsServices();
  // The window is made anew for each call, so its constructor loads the settings as they stand at
  // that moment.
  claims.OpenEdiPreferences = [] { ShowFormModal<TEdiPreferencesForm>(); };
  claims.ChangeEdiSerialNo = [] { ShowFormModal<TChangeEdiSerialNoForm>(); };
}

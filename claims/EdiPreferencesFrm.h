#pragma once
// The "EDI Preferences" window: the EDI service provider with its settings (the N3
// mail settings for EDIFACT claims; the legacy dial-up mailbox, never chosen but kept),
// the practice's site number, the hidden numbering offsets and the EDI running
// numbers, which "Change Serial Numbers..." sets. TEdiPreferencesEdit holds what it
// edits.

#include "claims/EdiPreferencesEdit.h"
#include "ui/BasePrefsFrm.h"

#include <functional>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class TEdiPreferencesFrame;
class TN3PreferencesFrame;

class TEdiPreferencesForm : public TBasePrefsForm {
  Q_OBJECT
public:
  // Loads the stored preferences and the running numbers into the controls; what
  // the loading raises (an object of another class under their ID) leaves the
  // constructor, so that no window is shown.
  explicit TEdiPreferencesForm(QWidget* parent = nullptr);

  // Runs the "Set EDI Serial Numbers" window modally (exec() when empty); tests answer it.
  std::function<int(QDialog&)> RunDialog;

  // OK: the controls' values stored, then the window closes with OK.
  void OKButtonClick();
  // "Change Serial Numbers...": the "Set EDI Serial Numbers" window with the current
  // numbers; after its OK the numbers are shown again.
  void ChangeSerialNumbersClick();

  TEdiPreferencesEdit& Edit() { return m_edit; }
  QWidget* ServiceProviderPage() const { return TabSheet1(); }
  QWidget* AdvancedPage() const { return m_advancedPage; }
  QGroupBox* ProviderGroup() const { return m_providerGroup; }
  QRadioButton* ProviderButton(int provider) const;
  // The provider's pages (TEdiPreferencesEdit::N3Page, EDentalPage, GlobalCrossingPage).
  QStackedWidget* ProviderNotebook() const { return m_notebook; }
  TN3PreferencesFrame* N3Frame() const { return m_n3Frame; }
  TEdiPreferencesFrame* LegacyFrame() const { return m_legacyFrame; }
  QLineEdit* SiteNumberEdit() const { return m_siteNumber; }
  QGroupBox* OffsetsGroup() const { return m_offsetsGroup; }
  QSpinBox* CourseIdOffsetSpin() const { return m_courseIdOffset; }
  QSpinBox* FileNumberOffsetSpin() const { return m_fileNumberOffset; }
  QLabel* LastCourseNumberLabel() const { return m_lastCourse; }
  QLabel* LastTransmissionNumberLabel() const { return m_lastTransmission; }
  QLabel* LastFileNumberLabel() const { return m_lastFile; }
  QPushButton* ChangeSerialNumbersButton() const { return m_changeSerialNumbers; }

private:
  void BuildServiceProviderPage();
  void BuildAdvancedPage();
  void ShowSerialNumbers();

  TEdiPreferencesEdit m_edit;
  QWidget* m_advancedPage;
  QGroupBox* m_providerGroup;
  QButtonGroup* m_providers;
  QStackedWidget* m_notebook;
  TN3PreferencesFrame* m_n3Frame;
  TEdiPreferencesFrame* m_legacyFrame;
  QLineEdit* m_siteNumber;
  QGroupBox* m_offsetsGroup;
  QSpinBox* m_courseIdOffset;
  QSpinBox* m_fileNumberOffset;
  QLabel* m_lastCourse;
  QLabel* m_lastTransmission;
  QLabel* m_lastFile;
  QPushButton* m_changeSerialNumbers;
};

// Fills the main window's entries of these windows (TClaimsServices): the EDI
// preferences and "Change EDI transmission serial number...", each shown modally.
void RegisterEdiSettingsWindows();

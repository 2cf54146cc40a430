#pragma once
// The dental patient window, as far as the rest of the program uses it: it holds the
// main window's state, makes its own patient bundle, shows the patient's number and
// full name, and saves the patient with everything the bundle holds on OK. Enter is
// OK, Escape and the close box are Cancel. The pages of the full window come later;
// ShowTab finds none of them yet.

#include "model/DentalPatientBundleUnit.h"
#include "model/decl/TarvisIntf.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTabWidget;

class TDentalPatientForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;         // "Dental Patient Details", until a patient is loaded
  static const QString NewPatientText;  // "New Patient"
  // The results of ShowModal.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  explicit TDentalPatientForm(QWidget* owner = nullptr);
  ~TDentalPatientForm() override;

  // The main window's state, set by the window's maker right after construction;
  // the pages get it from here.
  const std::shared_ptr<IApplicationState>& GetApplicationState() const { return m_applicationState; }
  void SetApplicationState(const std::shared_ptr<IApplicationState>& state) { m_applicationState = state; }

  const std::shared_ptr<IDentalPatientBundle>& Bundle() const { return m_bundle; }

  // Takes up the patient (0: a new one); the same ID does nothing. The bundle's
  // errors pass to the caller and the window keeps the patient it had.
  void SetPatientID(int32_t patientID);
  // Makes the patient's course with that number the current one; EArvaleError when
  // no patient is loaded or the patient has no such course.
  void SetCourseID(int32_t courseID);
  // Shows the page with that caption (letter case ignored); nothing for an empty
  // caption or one no page has.
  void ShowTab(const QString& caption);
  // mrOk once OK has saved the patient, mrCancel otherwise.
  int ShowModal();
  // 0 while the patient is new (and -1 before one is loaded).
  int32_t GetPatientID() const { return m_bundle->GetPatientID(); }

  QLabel* NumberLabel() const { return m_numberLabel; }
  QLabel* NameLabel() const { return m_nameLabel; }
  QTabWidget* PageControl() const { return m_pageControl; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

  // OK: saves through the bundle and closes with mrOk. A failed save is reported
  // (the text log and an error box) and the window stays open with nothing lost.
  void OKClick();

private:
  // The caption and labels from the patient the bundle holds: the full name, or
  // "New Patient" until the patient is stored.
  void ShowPatient();

  std::shared_ptr<IApplicationState> m_applicationState;
  std::shared_ptr<IDentalPatientBundle> m_bundle;
  std::shared_ptr<IPatientBundleObserver> m_observer;
  QLabel* m_numberLabel;
  QLabel* m_nameLabel;
  QTabWidget* m_pageControl;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};

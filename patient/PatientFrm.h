#pragma once
// The patient window: the modal window in which one patient is edited. It makes its
// bundle, one sheet per registered page (PatientTabReg.h) and builds a page only when
// its sheet is first shown; OK has every built page store its edits, saves the
// bundle and tells the pages; any other way of closing asks first whether to save.
// The dental window (DentalPatientFrm.h) is the one the program opens.
//
// A window is made through Create<T>: the constructor, then AfterConstruction, which
// makes the bundle and the sheets through the window's own virtual functions.

#include "model/PatientBundleUnit.h"
#include "model/decl/TarvisIntf.h"
#include "patient/PatientTabReg.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;

// What the window keeps with each sheet: the page it stands for and the page once
// built.
struct TTabLink {
  QWidget* Sheet = nullptr;
  TTabInfo TabInfo;
  QPointer<TPatientTabForm> TabForm;
};

class TPatientForm : public QDialog {
  Q_OBJECT
public:
  static const QString NewPatientText;  // "New Patient"
  static const QString SaveChangesText;  // "Do you want to save any changes?"
  // The results of ShowModal.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  explicit TPatientForm(QWidget* owner = nullptr);
  ~TPatientForm() override;

  template <class T> static T* Create(QWidget* owner = nullptr) {
    auto* form = new T(owner);
    try {
      static_cast<TPatientForm*>(form)->AfterConstruction();
    } catch (...) {
      delete form;
      throw;
    }
    return form;
  }

  // What the rest of the program asks through IPatientForm.
  // -1 before a patient is loaded, 0 while the patient is new.
  int32_t GetPatientID() const { return m_bundle->GetPatientID(); }
  // Another ID: the bundle takes that patient up (0: a new one) and tells the window
  // and the pages; the same ID does nothing. The bundle's errors pass on.
  void SetPatientID(int32_t patientID);
  // Makes the patient's course with that ID the current one; nothing here.
  virtual void SetCourseID(int32_t courseID) { (void)courseID; }
  // Makes the sheet with that caption (letter case ignored) the active one; nothing
  // for an empty caption or one no sheet has. Before ShowModal it only selects.
  void ShowTab(const QString& caption);
  // mrOk after OK; another result for every other close.
  int ShowModal();

  const std::shared_ptr<IPatientBundle>& Bundle() const { return m_bundle; }
  const std::shared_ptr<IPatientBundleObserver>& BundleObserver() const { return m_bundleObserver; }
  const std::shared_ptr<IApplicationState>& ApplicationState() const { return m_applicationState; }
  void SetApplicationState(const std::shared_ptr<IApplicationState>& state) { m_applicationState = state; }

  QTabWidget* PageControl() const { return m_pageControl; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  QPushButton* HelpButton() const { return m_helpButton; }
  // The link of a sheet of the page control; null for any other widget.
  TTabLink* LinkOf(const QWidget* sheet) const;
  // The built page of the sheet with that caption (letter case ignored), or null.
  TPatientTabForm* TabFormOf(const QString& caption) const;

  // StoreAll, the bundle's save, AfterSaveAll. Errors pass on; pages before the
  // failing one have stored their edits, nothing has been saved.
  void Save();
  // True while Save runs.
  bool Saving() const { return m_saving; }
  // The OK button's handler (pages may call it through OnOK): saves and closes with
  // mrOk. A failed save is reported (nothing for a silent abort) and the window stays
  // open.
  void OKClick(QObject* sender);
  // Calls the method for every built page in page order.
  void ForEachTabForm(const std::function<void(TPatientTabForm&)>& method) const;
  // The same for the built pages of class T.
  template <class T, class F> void ForEachTabFormOf(F method) const {
    ForEachTabForm([&method](TPatientTabForm& page) {
      if (auto* typed = dynamic_cast<T*>(&page)) method(*typed);
    });
  }

  // Whether closing without OK would lose anything: a built page holds edits it has
  // not written (TPatientTabForm::HasChanges), or what the bundle holds is no longer
  // what it held when the patient was taken up or last saved.
  bool HasChanges();

  // Escape, the Cancel button and the close box come here: unless the result is
  // already mrOk, and when there are changes (HasChanges), the user is asked "Do you
  // want to save any changes?": Yes saves and closes (the result stays Cancel), No
  // closes, Cancel stays. Without changes the window closes.
  void reject() override;

protected:
  // The constructor's tail: Bundle := CreateBundle, the window's bundle observer,
  // one sheet per registered page.
  virtual void AfterConstruction();
  virtual std::shared_ptr<IPatientBundle> CreateBundle();
  // A sheet became visible: its page is built on the first showing. An error is
  // logged as "%s (%s)" and shown; the next showing tries again.
  virtual void TabShow(QWidget* sheet);
  // Builds and prepares the page of a sheet of the page control; null for any other
  // widget.
  virtual TPatientTabForm* BuildTabForm(QWidget* sheet, const TTabInfo& info);
  // Grows the window (and its smallest size) to what the built pages need.
  void FitPages();
  virtual void StoreAll();
  virtual void AfterSaveAll();
  // The stored forms of what the bundle holds (the base: the patient), compared to
  // tell a change from none.
  virtual QList<QByteArray> BundleState();
  // What the bundle holds now is what it is compared with (HasChanges).
  void KeepBundleState();
  // The bundle took up a patient: the caption is the full name, "New Patient" while
  // the patient is not stored.
  virtual void BundleChanged();

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void addSheets();
  void nextPage(int step);
  void help();

  std::shared_ptr<IPatientBundle> m_bundle;
  std::shared_ptr<IPatientBundleObserver> m_bundleObserver;
  std::shared_ptr<IApplicationState> m_applicationState;
  std::vector<std::unique_ptr<TTabLink>> m_links;
  QTabWidget* m_pageControl;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
  QPushButton* m_helpButton;
  bool m_saving = false;
  QList<QByteArray> m_keptState;
};

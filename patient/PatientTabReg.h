#pragma once
// The pages of the patient window: the process-wide registry of page classes with
// their captions, in page order, and the base of every page. The window makes one
// sheet per registered page and builds a page only when its sheet is first shown.
//
// A page is made through its maker (TPatientTabForm::CreateTabForm<T>): the
// constructor, then AfterConstruction, where what a page makes through its own
// virtual functions is made (a constructor would run only the base's versions).

#include "model/PatientBundleUnit.h"
#include "model/decl/TarvisIntf.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TPatientTabForm;

// Makes a page with the window as owner, living in the sheet it is given.
using TTabFormMaker = std::function<TPatientTabForm*(QWidget* owner, QWidget* parentControl)>;

// One registered page.
struct TTabInfo {
  TTabFormMaker TabFormClass;
  QString ClassName;
  QString Caption;
  // The room a page whose controls have fixed places asks for, known before the page
  // is built, so that the window has it from the start (empty for a page that asks
  // only for what its layout needs).
  QSize Room;
};

class IPatientTabs : public virtual IInterface {
public:
  virtual int32_t Count() const = 0;
  // In registration order, which is page order; EListError outside 0 to Count - 1.
  virtual const TTabInfo& Items(int32_t index) const = 0;
  // Appends a page, after the debug line "Registering %s tab with class %s at
  // position %d" (caption, class name, the count before). A failed append leaves the
  // list as it was and passes the error on.
  virtual void RegisterTab(TTabFormMaker maker, const QString& className, const QString& caption,
                           QSize room = QSize()) = 0;
};

class TPatientTabs : public IPatientTabs {
public:
  int32_t Count() const override { return int32_t(m_items.size()); }
  const TTabInfo& Items(int32_t index) const override;
  void RegisterTab(TTabFormMaker maker, const QString& className, const QString& caption,
                   QSize room = QSize()) override;

private:
  std::vector<std::unique_ptr<TTabInfo>> m_items;
};

// The process-wide registry: filled by the start-up call that registers the pages,
// read by every patient window made afterwards. Tests set one of their own.
std::shared_ptr<IPatientTabs> PatientTabs();
// Sets the registry (null: an empty one on next use); answers the previous.
std::shared_ptr<IPatientTabs> SetPatientTabs(std::shared_ptr<IPatientTabs> tabs);

// The base of every page: a child widget filling its sheet (no scroll area), given
// the window's bundle once, told through its own bundle observer whenever the
// bundle takes up a patient, asked to store its edits and told when they are saved.
// Its destructor removes its bundle observer, so that nothing calls a freed page.
class TPatientTabForm : public QWidget {
  Q_OBJECT
public:
  using TNotifyEvent = std::function<void(QObject* sender)>;

  // Lives in the parent control (a sheet) filling it; without one it is an ordinary
  // top-level window.
  TPatientTabForm(QWidget* owner, QWidget* parentControl);
  ~TPatientTabForm() override;

  // The way a page is made: constructs, then runs AfterConstruction.
  template <class T> static T* CreateTabForm(QWidget* owner, QWidget* parentControl) {
    auto* form = new T(owner, parentControl);
    try {
      static_cast<TPatientTabForm*>(form)->AfterConstruction();
    } catch (...) {
      delete form;
      throw;
    }
    return form;
  }
  // The maker that registers T.
  template <class T> static TTabFormMaker MakerOf() {
    return [](QWidget* owner, QWidget* parentControl) -> TPatientTabForm* {
      return CreateTabForm<T>(owner, parentControl);
    };
  }

  QWidget* Owner() const { return m_owner; }
  QWidget* ParentControl() const { return m_parentControl; }
  const std::shared_ptr<IPatientBundle>& Bundle() const { return m_bundle; }
  const std::shared_ptr<IPatientBundleObserver>& BundleObserver() const { return m_bundleObserver; }
  const std::shared_ptr<IApplicationState>& ApplicationState() const { return m_applicationState; }
  void SetApplicationState(const std::shared_ptr<IApplicationState>& state) { m_applicationState = state; }
  // The window's OK handler; a page calls it (when set) with itself as sender to
  // close the window as OK would.
  const TNotifyEvent& OnOK() const { return m_onOK; }
  void SetOnOK(TNotifyEvent handler) { m_onOK = std::move(handler); }
  // The registered page this form was built for (set by the window).
  const TTabInfo* TabInfo() const { return m_tabInfo; }
  void SetTabInfo(const TTabInfo* info) { m_tabInfo = info; }

  // The same bundle: nothing. Else the observer leaves the old bundle, joins the new
  // one, and BundleChanged runs.
  void SetBundle(const std::shared_ptr<IPatientBundle>& bundle);

  // Writes the page's edits into the model objects; an error (EAbort after the page's
  // own message) stops the save.
  virtual void StoreChanges() {}
  // Whether the page holds edits StoreChanges would write (what it writes at once is
  // in the bundle already).
  virtual bool HasChanges() const { return false; }
  // The bundle has been saved.
  virtual void ChangesSaved() {}
  // Another desk stored or deleted the object with this ID while the window is open,
  // after the window's bundle took up what it holds of it; a page showing the object
  // shows it afresh.
  virtual void StoredObjectChanged(int32_t id) { (void)id; }

protected:
  // The constructor's tail: BundleObserver := CreateBundleObserver.
  virtual void AfterConstruction();
  // The observer the page adds to its bundle; the base one runs PatientChanged.
  virtual std::shared_ptr<IPatientBundleObserver> CreateBundleObserver();
  // The page has been given a bundle; the base runs PatientChanged.
  virtual void BundleChanged();
  // Reloads the page from the bundle's patient.
  virtual void PatientChanged() {}

  // Set first by the destructors: a page being destroyed reacts to nothing.
  bool Destroying() const { return m_destroying; }
  void BeginDestroy() { m_destroying = true; }

private:
  QWidget* m_owner;
  QWidget* m_parentControl;
  std::shared_ptr<IPatientBundle> m_bundle;
  std::shared_ptr<IPatientBundleObserver> m_bundleObserver;
  std::shared_ptr<IApplicationState> m_applicationState;
  TNotifyEvent m_onOK;
  const TTabInfo* m_tabInfo = nullptr;
  bool m_destroying = false;
};

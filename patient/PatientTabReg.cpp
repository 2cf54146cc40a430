/*
 * Keeps the shared list of page registrations and ties each page to a bundle. The window reads the
 * list to make its sheets and calls a registered maker to build a page. Setting the page's bundle
 * then subscribes its observer and loads the patient, and later bundle notifications arrive at the
 * same PatientChanged.
 */
#include "patient/PatientTabReg.h"

#include "platform/CSIntf.h"
#include "store/Classes.h"

#include <utility>

namespace {

std::shared_ptr<IPatientTabs>& registry() {
  // Created on first use, so registering a tab during static initialisation works whatever the
  // order of the source files.
  static std::shared_ptr<IPatientTabs> tabs;
  return tabs;
}

}  // namespace

const TTabInfo& TPatientTabs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return *m_items[size_t(index)];
}

void TPatientTabs::RegisterTab(TTabFormMaker maker, const QString& className, const QString& caption, QSize room) {
  auto info = std::make_unique<TTabInfo>(TTabInfo{std::move(maker), className, caption, room});
  // Logged before the append, so Count() is the index the entry will get: 0 for the first tab.
  CodeSite().LogFormat(QStringLiteral("Registering %s tab with class %s at position %d"), caption, className, Count());
  m_items.push_back(std::move(info));  // a failed append frees the entry
}

std::shared_ptr<IPatientTabs> PatientTabs() {
  if (!registry()) registry() = std::make_shared<TPatientTabs>();
  return registry();
}

// Hands back the previous list so that a caller can restore it; after a null, PatientTabs makes an
// empty list.
std::shared_ptr<IPatientTabs> SetPatientTabs(std::shared_ptr<IPatientTabs> tabs) {
  return std::exchange(registry(), std::move(tabs));
}

// ---------------------------------------------------------------------------------

TPatientTabForm::TPatientTabForm(QWidget* owner, QWidget* parentControl)
    : QWidget(parentControl ? parentControl : owner, parentControl ? Qt::Widget : Qt::Window),
      m_owner(owner),
      m_parentControl(parentControl) {
  if (parentControl) setGeometry(0, 0, parentControl->width(), parentControl->height());
}

TPatientTabForm::~TPatientTabForm() {
  m_destroying = true;
  if (m_bundle && m_bundleObserver) m_bundle->RemoveObserver(m_bundleObserver);
}

// Must run before SetBundle: without an observer the page loads once but misses later changes.
void TPatientTabForm::AfterConstruction() { m_bundleObserver = CreateBundleObserver(); }

std::shared_ptr<IPatientBundleObserver> TPatientTabForm::CreateBundleObserver() {
  return std::make_shared<TPatientBundleObserver>([this](TPatientBundleObserver&) { PatientChanged(); });
}

void TPatientTabForm::BundleChanged() { PatientChanged(); }

void TPatientTabForm::SetBundle(const std::shared_ptr<IPatientBundle>& bundle) {
  if (bundle == m_bundle) return;
  if (m_bundle && m_bundleObserver) m_bundle->RemoveObserver(m_bundleObserver);
  m_bundle = bundle;
  if (m_bundle && m_bundleObserver) m_bundle->AddObserver(m_bundleObserver);
  BundleChanged();
}

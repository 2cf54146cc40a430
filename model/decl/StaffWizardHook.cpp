/*
 * Keeps one replaceable callback for the process and runs it on request, answering false when it
 * is empty.
 */
#include "model/decl/StaffWizardHook.h"

#include <utility>

namespace {

TStaffWizardHook& hook() {
  static TStaffWizardHook registered;
  return registered;
}

}  // namespace

namespace StaffWizard {

// The old hook is handed back, so a caller can put it back later.
TStaffWizardHook SetHook(TStaffWizardHook newHook) { return std::exchange(hook(), std::move(newHook)); }

bool HasHook() { return static_cast<bool>(hook()); }

bool Run(std::shared_ptr<IStaff>& staff, std::shared_ptr<IPracticePreferences>& preferences) {
  const TStaffWizardHook current = hook();  // the hook may replace itself while it runs
  return current ? current(staff, preferences) : false;
}

}  // namespace StaffWizard

#pragma once
// How the mediator shows the first-run set-up wizard, which lives in the shell above
// it: the shell registers the hook at start.

#include "model/decl/TarvisIntf.h"

#include <functional>
#include <memory>

// Runs the wizard modally over the staff list and the practice preferences given
// (new, empty ones are made for a null reference, and handed back through it). The
// caller passes copies of the stored records, so that nothing stored changes unless
// it saves them. Answers true when the user finished the wizard; both objects then
// hold what was entered.
using TStaffWizardHook =
    std::function<bool(std::shared_ptr<IStaff>& staff, std::shared_ptr<IPracticePreferences>& preferences)>;

namespace StaffWizard {

// Registers the hook (an empty one removes it); answers the previous one.
TStaffWizardHook SetHook(TStaffWizardHook hook);
// True when a hook is registered.
bool HasHook();
// Runs the registered hook; false without one (nothing is shown then).
bool Run(std::shared_ptr<IStaff>& staff, std::shared_ptr<IPracticePreferences>& preferences);

}  // namespace StaffWizard

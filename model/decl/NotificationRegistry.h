#pragma once
// The windows that follow changes of the practice's shared data. Each open one is
// listed here, in the order the windows were made; the mediator tells every listed
// window what changed. The window classes (ui/Notifications.h) add themselves when
// they are made and leave when they are destroyed.

#include <cstdint>
#include <vector>

// What changed (one byte).
enum : uint8_t {
  ckStaff = 0,                  // the staff list
  ckFeeScales = 1,              // the fee-scale tree
  ckAppointmentPreferences = 2, // appointment preferences
  ckCurrentStaffMember = 3,     // the current staff member
  ckPracticePreferences = 4,    // practice preferences
};

class INotificationTarget {
public:
  virtual ~INotificationTarget() = default;
  virtual void Notify(uint8_t kind) = 0;
};

namespace NotificationRegistry {

// Lists the target at the end; a target already listed stays where it is.
void Add(INotificationTarget* target);
// Takes the target off the list; nothing when it is not listed.
void Remove(INotificationTarget* target);
// The listed targets in the order they were added.
std::vector<INotificationTarget*> Targets();
// Calls Notify(kind) on every target listed when the call starts, in list order,
// skipping one that has left the list meanwhile (a window closed by another's
// handler). Main thread only.
void NotifyAll(uint8_t kind);

}  // namespace NotificationRegistry

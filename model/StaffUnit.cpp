/*
 * Keeps dentists, hygienists and other staff in three collections and treats them as one numbered
 * set. Most methods reach a collection through GetList, and those that cover the whole staff walk
 * AllTypes. New members get their number from NextID, which counts up from m_lastID; Loaded resets
 * that counter from the members read, so it must run after reading and before members are added.
 * The returned member pointers refer to items inside the collections.
 */
#include "model/StaffUnit.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>

ARVALE_DEFINE_CLASS(TStaff,
  prop<&TStaff::m_dentists>("Dentists"),
  prop<&TStaff::m_hygienists>("Hygienists"),
  prop<&TStaff::m_staffMembers>("StaffMembers"),
  prop<&TStaff::GetLastID, &TStaff::SetLastID>("LastID"))

namespace {

// This order decides the order of ListStaff's output and which list FindByID searches first.
constexpr TStaffType AllTypes[] = {TStaffType::stDentist, TStaffType::stHygienist,
                                   TStaffType::stStaff};

}  // namespace

TStaff::TStaff() { SetID(FixedID); }

TCollection& TStaff::GetList(TStaffType type) {
  // Reuses the const overload so that the choice of list is written once. Casting const away is
  // allowed because this overload is called on a non-const object.
  return const_cast<TCollection&>(std::as_const(*this).GetList(type));
}

const TCollection& TStaff::GetList(TStaffType type) const {
  switch (type) {
    case TStaffType::stDentist:
      return m_dentists;
    case TStaffType::stHygienist:
      return m_hygienists;
    // Leaves the switch to share the final return, so a value outside the enumeration also gets
    // the general staff list.
    case TStaffType::stStaff:
      break;
  }
  return m_staffMembers;
}

void TStaff::SetList(TStaffType type, const TCollection& members) {
  TCollection& list = GetList(type);
  // Assigning a list to itself is a no-op; without this test, Assign would be given its own target
  // as the source.
  if (&members == &list) return;
  // Check every item first, so that a refused item leaves the list as it was.
  for (int i = 0; i < members.Count(); ++i) {
    const TCollectionItem* item = members.Items(i);
    // An item of a derived class is accepted as well, not just the list's exact class.
    if (!item->InheritsFrom(list.ItemClass()))
      throw EConvertError(Format(u"Cannot assign a %s to a %s",
                                 {QString::fromLatin1(item->ClassName()),
                                  QString::fromLatin1(list.ItemClass().Name())}));
  }
  list.Assign(&members);
}

int32_t TStaff::DentistCount() const { return m_dentists.Count(); }
TDentist* TStaff::GetDentist(int index) const { return m_dentists.ItemAs<TDentist>(index); }
// The cast holds because the dentists collection is created with TDentist as its item class, so
// Add makes a TDentist. NewHygienist relies on the same rule.
TDentist* TStaff::NewDentist() { return static_cast<TDentist*>(NewOfType(TStaffType::stDentist)); }

int32_t TStaff::HygienistCount() const { return m_hygienists.Count(); }
THygienist* TStaff::GetHygienist(int index) const { return m_hygienists.ItemAs<THygienist>(index); }
THygienist* TStaff::NewHygienist() {
  return static_cast<THygienist*>(NewOfType(TStaffType::stHygienist));
}

int32_t TStaff::StaffMemberCount() const { return m_staffMembers.Count(); }
TStaffMember* TStaff::GetOtherStaffMember(int index) const {
  return m_staffMembers.ItemAs<TStaffMember>(index);
}
TStaffMember* TStaff::NewStaffMember() { return NewOfType(TStaffType::stStaff); }

int32_t TStaff::CountOfType(TStaffType type) const { return GetList(type).Count(); }

TStaffMember* TStaff::GetOfType(TStaffType type, int index) const {
  return GetList(type).ItemAs<TStaffMember>(index);
}

// For callers that need the member to exist; FindByID is the form that answers null for an unknown
// number.
TStaffMember* TStaff::GetByID(int32_t id) const {
  TStaffMember* member = FindByID(id);
  if (!member) throw EArvaleError(Format(u"No staff member with ID %d", {id}));
  return member;
}

TStaffMember* TStaff::FindByID(int32_t id) const {
  for (TStaffType type : AllTypes) {
    const TCollection& list = GetList(type);
    for (int i = 0; i < list.Count(); ++i) {
      auto* member = list.ItemAs<TStaffMember>(i);
      // Returns the first match, which is enough because numbers are unique over the three lists.
      if (member->ID == id) return member;
    }
  }
  return nullptr;
}

int32_t TStaff::NextID() {
  // Tested before the increment, so a refusal leaves the counter alone. At 254 the next number is
  // 255; at 255 it raises.
  if (m_lastID >= MaxStaffID)
    throw EArvaleError(QStringLiteral(
        "No more staff members can be added: staff numbers cannot go above 255."));
  return ++m_lastID;
}

TStaffMember* TStaff::NewOfType(TStaffType type) {
  // The number is taken before the item is added: if NextID raises, no member without a number is
  // left in the list.
  const int32_t id = NextID();
  auto* member = static_cast<TStaffMember*>(GetList(type).Add());
  member->ID = id;
  return member;
}

// Always gives something to show: the initials if there are any, "[7]" for member 7 without
// initials, and "*7" when no member has the number 7.
QString TStaff::GetStaffName(int32_t id) const {
  const TStaffMember* member = FindByID(id);
  if (!member) return Format(u"*%d", {id});
  if (member->GetInitials().isEmpty()) return Format(u"[%d]", {id});
  return member->GetInitials();
}

void TStaff::ListStaff(TStaffTypes types, TStaffList& list, bool visibleOnly) const {
  list.clear();
  for (TStaffType type : AllTypes) {
    if (!types.Contains(type)) continue;
    const TCollection& members = GetList(type);
    for (int i = 0; i < members.Count(); ++i) {
      const auto* member = members.ItemAs<TStaffMember>(i);
      // Pairs each name with its ID. With visibleOnly false, hidden members are listed too.
      if (member->Visible || !visibleOnly) list.append({member->Name, member->ID});
    }
  }
}

void TStaff::Loaded() {
  TDataObject::Loaded();
  // Replaces the LastID just read by the highest number in use. With members 3, 7 and 5 it becomes
  // 7 and the next new member gets 8; with no members it becomes 0 and numbering starts at 1.
  int32_t highest = 0;
  for (TStaffType type : AllTypes) {
    const TCollection& members = GetList(type);
    for (int i = 0; i < members.Count(); ++i)
      highest = std::max(highest, members.ItemAs<TStaffMember>(i)->ID);
  }
  m_lastID = highest;
}

#pragma once
// The practice's staff list: one stored record holding the dentists, the hygienists
// and the other staff. Staff numbers are unique over the three lists; a patient
// keeps its dentist and hygienist in one byte, so new numbers stop at 255.

#include "model/decl/TarvisIntf.h"

class TStaff : public TDataObject, public virtual IStaff {
  ARVALE_CLASS(TStaff, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFFE;
  // The highest staff number that can be handed out.
  static constexpr int32_t MaxStaffID = 255;

  TStaff();

  int32_t GetID() const override { return FixedID; }

  // The list of a type (the stored collections Dentists, Hygienists, StaffMembers).
  TCollection& GetList(TStaffType type);
  const TCollection& GetList(TStaffType type) const;
  // Replaces a list's members by copies of the collection's items. Every item must be
  // a member of that list's class (EConvertError "Cannot assign a %s to a %s"
  // otherwise, and the list is left unchanged).
  void SetList(TStaffType type, const TCollection& members);

  int32_t GetLastID() const { return m_lastID; }
  void SetLastID(int32_t id) { m_lastID = id; }

  int32_t DentistCount() const override;
  TDentist* GetDentist(int index) const override;
  TDentist* NewDentist() override;
  int32_t HygienistCount() const override;
  THygienist* GetHygienist(int index) const override;
  THygienist* NewHygienist() override;
  int32_t StaffMemberCount() const override;
  TStaffMember* GetOtherStaffMember(int index) const override;
  TStaffMember* NewStaffMember() override;
  int32_t CountOfType(TStaffType type) const override;
  TStaffMember* GetOfType(TStaffType type, int index) const override;
  TStaffMember* GetByID(int32_t id) const override;
  TStaffMember* FindByID(int32_t id) const override;
  // EArvaleError "No more staff members can be added: staff numbers cannot go above
  // 255." when the next number would pass 255; nothing is changed then.
  TStaffMember* NewOfType(TStaffType type) override;
  QString GetStaffName(int32_t id) const override;
  void ListStaff(TStaffTypes types, TStaffList& list, bool visibleOnly) const override;

  // After reading: LastID becomes the highest member ID (0 when there is none).
  void Loaded() override;

private:
  // LastID + 1, stored back into LastID.
  int32_t NextID();

  TCollection m_dentists{TDentist::StaticClass()};
  TCollection m_hygienists{THygienist::StaticClass()};
  TCollection m_staffMembers{TStaffMember::StaticClass()};
  int32_t m_lastID = 0;
};

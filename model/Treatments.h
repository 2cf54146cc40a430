#pragma once
// The treatment items of a course: one NHS item code or one free-text item each, with
// its fee, the patient's share, tooth, surfaces, visit and staff member. Every change
// of an item is reported to its collection's change callback as a set of change
// kinds, at once or collected between BeginUpdate and EndUpdate.

#include "model/decl/ScopedEnum.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "store/DataObjects.h"

#include <functional>

class IFeeScale2;
class TTreatmentCourse;

// Scoped: "ts" is also the prefix of TTransmissionStatus.
ARVALE_SCOPED_ENUM(TTreatmentState, tsFreeText, tsEstimate, tsComplete, tsBaseline, tsNHSSummary,
                   tsNHSAdjustment, tsFreeReplacement)
ARVALE_SET(TTreatmentStatus, TTreatmentState)
ARVALE_ENUM(TSpecialFillingInlay, sfNone, sfAmalgam, sfResin, sfGlass, sfGoldInlay)

class TTreatment : public TIDItem {
  ARVALE_CLASS(TTreatment, TIDItem)
public:
  // Fee type 1: NHS; 0: none.
  static constexpr int32_t NhsFeeType = 1;

  int32_t GetFeeType() const { return m_feeType; }
  void SetFeeType(int32_t value);
  TDateTime GetDate() const { return m_date; }
  // A date before 1950 is moved a century on; 0 stays 0.
  void SetDate(TDateTime value);
  TTreatmentStatus GetStatus() const { return m_status; }
  void SetStatus(TTreatmentStatus value);
  const QString& GetText() const { return m_text; }
  void SetText(const QString& value);
  double GetFee() const { return m_fee; }
  void SetFee(double value);
  double GetPatientFee() const { return m_patientFee; }
  void SetPatientFee(double value);
  int32_t GetVisit() const { return m_visit; }
  void SetVisit(int32_t value);
  int32_t GetIconID() const { return m_iconID; }
  void SetIconID(int32_t value);
  int32_t GetTooth() const { return m_tooth; }
  // Reports, then makes the new tooth the previous one.
  void SetTooth(int32_t value);
  int32_t GetStaffID() const { return m_staffID; }
  void SetStaffID(int32_t value);
  // The tsComplete and tsEstimate bits of Status, read and written without a report.
  bool GetComplete() const { return m_status.Contains(TTreatmentState::tsComplete); }
  void SetComplete(bool value);
  bool GetEstimate() const { return m_status.Contains(TTreatmentState::tsEstimate); }
  void SetEstimate(bool value);
  TSurfaces GetSurfaces() const { return m_surfaces; }
  void SetSurfaces(TSurfaces value);
  QString Caption;
  bool GetIsCoded() const { return !m_status.Contains(TTreatmentState::tsFreeText); }
  TSpecialFillingInlay GetSpecialFillingInlay() const { return m_specialFillingInlay; }
  void SetSpecialFillingInlay(TSpecialFillingInlay value);

  // The tooth before the latest Tooth change (still the old one while that change is
  // reported at once).
  int32_t GetPreviousTooth() const { return m_previousTooth; }

  void BeginUpdate() { ++m_updateDepth; }
  // The changes collected since the outermost BeginUpdate are reported once.
  void EndUpdate();
  // Both inside one update: one report of kinds Fee and PatientFee.
  void SetFees(double fee, double patientFee);
  // Reports the kind (collected while an update is open).
  void Changed(TTreatmentChange kind);

  bool HasNoFeeType() const { return m_feeType == 0; }
  // An NHS coded item, or an NHS adjustment.
  bool IsNhsItem() const;
  bool IsNhsAdjustment() const { return m_status.Contains(TTreatmentState::tsNHSAdjustment); }
  // Index 0: tsEstimate; 1: tsComplete.
  bool InPart(int index) const;
  bool IsCompleted0101Or0111() const;
  // The leading digits of the trimmed text of an NHS item when there are 4 or 6 of
  // them; EArvaleError "\"%s\" is not a valid NHS fee code" (the whole text) else.
  QString GetNhsCode() const;
  // The fee scale in force at the date of the item's course; EArvaleError "No fee
  // scale available for date %s" when there is none.
  std::shared_ptr<IFeeScale2> GetFeeScale() const;

  // The course whose items this item is among; null when it is in none.
  TTreatmentCourse* GetCourse() const;
  // New-item values, given only where items are made: visit 1, status
  // [tsEstimate, tsBaseline].
  void SetNewItemValues();

private:
  int32_t m_feeType = 0;
  TDateTime m_date = 0;
  TTreatmentStatus m_status{TTreatmentState::tsEstimate};
  QString m_text;
  double m_fee = 0;
  double m_patientFee = 0;
  int32_t m_visit = 1;
  int32_t m_iconID = 0;
  int32_t m_tooth = 0;
  int32_t m_staffID = 0;
  TSurfaces m_surfaces;
  TSpecialFillingInlay m_specialFillingInlay = sfNone;

  int32_t m_previousTooth = 0;
  int32_t m_updateDepth = 0;
  TTreatmentChanges m_collected;
};

// The items of one course. Item changes go to the change callback: Kind 1 changed
// (with the change kinds), Kind 2 deleted (empty set).
class TTreatmentCollection : public TCollection {
  ARVALE_CLASS(TTreatmentCollection, TCollection)
public:
  using TChangeCallback = std::function<void(TTreatment& item, uint8_t kind, TTreatmentChanges changes)>;
  static constexpr uint8_t KindChanged = 1;
  static constexpr uint8_t KindDeleted = 2;

  explicit TTreatmentCollection(TTreatmentCourse* course = nullptr);
  // Frees the items without reporting them.
  ~TTreatmentCollection() override;

  TTreatmentCourse* GetCourse() const { return m_course; }
  void SetOnChange(TChangeCallback callback) { m_onChange = std::move(callback); }
  bool IsDestroying() const { return m_destroying; }

  TTreatment* GetItem(int index) const { return ItemAs<TTreatment>(index); }
  // Takes the item out, then reports it deleted (not while the collection is being
  // destroyed). EListError for an index outside the items.
  void FreeItem(int index);
  // Called by an item with its changes.
  void ItemChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes);

private:
  TTreatmentCourse* m_course;
  TChangeCallback m_onChange;
  bool m_destroying = false;
};

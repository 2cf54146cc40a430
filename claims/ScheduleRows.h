#pragma once
// The rows the schedule reconciliation and the EDI preparation windows list: one per
// completed course of the chosen dentists, read from a course index over a range of
// completion days, with the user's tick and adjustments. What the two windows share:
// the refresh from the index, the columns' texts, the adjustment, the close question
// and the CSV file in the user's "Schedules" folder.

#include "model/DentalPatientBundleUnit.h"
#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class ITreatmentCourse;

struct TScheduleRow {
  std::shared_ptr<TDentalPatientBundle> Bundle;
  int32_t CoursesID = 0;
  int32_t CourseID = 0;
  int32_t StaffID = 0;
  TDateTime CompletionDate = 0;
  double FeeAdjustment = 0;
  double ChargeAdjustment = 0;
  bool Ticked = false;
  bool Built = false;
  // The course's EDI transmission when the list was read: another number since means
  // that it was claimed meanwhile.
  int32_t ListedTransmissionID = 0;

  // The course in the bundle's container, looked up on first use; null when the
  // container no longer holds it.
  std::shared_ptr<ITreatmentCourse> Course();
  // Forgets the course and its totals (before the bundle is reloaded).
  void DropCourse();
  // The course's completed fee and patient-charge totals, read once per lookup.
  double Fee();
  double Charge();
  std::shared_ptr<IDentalPatient> Patient() const { return Bundle ? Bundle->GetDentalPatient() : nullptr; }
  // For the preparation windows, once the bundle is reloaded just before the course's
  // claim is built: EEdiError when the patient or the course is gone, or when the
  // course is no longer ready to claim (claimed since the list was read, wherever;
  // rejected and not corrected; ...), saying why.
  void CheckReadyToClaim();

private:
  void readTotals();
  std::shared_ptr<ITreatmentCourse> m_course;
  bool m_looked = false;
  bool m_totalsRead = false;
  double m_fee = 0;
  double m_charge = 0;
};

// What the close question answered.
enum class TScheduleCloseAnswer { Close, Stay, Store };

class TScheduleRows {
public:
  virtual ~TScheduleRows() = default;
  std::vector<std::unique_ptr<TScheduleRow>>& Rows() { return m_rows; }
  int RowCount() const { return int(m_rows.size()); }
  TScheduleRow& Row(int index) { return *m_rows.at(size_t(index)); }

  // The rows of the staff members in order, each member's sorted by LessThan, from the
  // index's keys (DefaultStaffID, CompletionDate, ID) from (staff, from, 0) to
  // (staff, to, MaxInt): the completion days from and to both included. A row whose
  // container or patient cannot be loaded is left out. Busy cursor meanwhile.
  void Refresh(const QString& indexName, const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to);

  // Whether the row is one that closing would store.
  virtual bool Changed(TScheduleRow& row) const = 0;
  int ChangedCount();
  // "Save changes to %d course%s?"; after No, "You are about to lose ...": Yes closes.
  TScheduleCloseAnswer CloseQuery();

  // The columns a row shows: dentist, surname, forename, code, sex, DOB, and when the
  // course exists the authorised amount, the patient amount (adjusted, "%.2f"; "Error: "
  // and the reason in both when the course cannot be priced) and the completion day;
  // empty texts otherwise.
  QStringList ColumnTexts(TScheduleRow& row) const;
  // What the list shows: the first DisplayColumns sections of its header, each row's
  // DisplayTexts (ColumnTexts unless a window shows more).
  virtual int DisplayColumns() const { return 9; }
  virtual QStringList DisplayTexts(TScheduleRow& row) const { return ColumnTexts(row); }

  // The expected and the adjusted values, for the adjustment dialog.
  // Sets the adjustments from the values the user typed (against the expected
  // values as shown, two decimals).
  static void ApplyAdjustment(TScheduleRow& row, double authorised, double patient);

  // "\"v1\",\"v2\"..." with inner quotes doubled.
  static QString CsvLine(const QStringList& values);
  // "Proposed EDI transmissions from dd-mmm-yyyy to dd-mmm-yyyy.csv".
  static QString ProposedTransmissionsFileName(TDateTime from, TDateTime to);
  // Saves the lines whole as fileName in the Schedules folder (made when missing), or
  // "name (2).csv" and on when taken; opens it with the desktop's program, and says
  // where it was saved when none opens it. Answers the path.
  static QString SaveExport(const QString& fileName, const QStringList& lines);

protected:
  virtual bool LessThan(TScheduleRow& a, TScheduleRow& b) const = 0;

private:
  std::vector<std::unique_ptr<TScheduleRow>> m_rows;
};

// "Schedules" in the user's documents folder; tests point it elsewhere.
QString SchedulesFolder();
// Sets the folder SchedulesFolder answers (empty: the documents one again).
void SetSchedulesFolder(const QString& folder);
// The staff member's name as the lists show it: its initials, or its ID when the
// staff list no longer has it.
QString ScheduleStaffName(int32_t staffID);

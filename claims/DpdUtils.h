#pragma once
// What happens to a claim file and what the health service answers, applied to the
// stored transmissions, the courses inside their per-patient containers and the
// patients: a file sent, a control message, a transmission never answered, a
// renumbered transmission, and one paid item of a payment schedule. Also the one name
// of the program's EDI folder tree. Main thread only (it saves data objects).

#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "platform/SysUtils.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class IDpdReportBuilder;
class IRawKeyData;

// The courses of one transmission, one container at a time.
class ICourseIterator {
public:
  virtual ~ICourseIterator() = default;
  // The position has reached the number of rows.
  virtual bool Eof() const = 0;
  // The container of the row at the position and its course of the transmission
  // (null when the container holds none). EArvaleError naming the ID for a row whose
  // object is missing or is not a course container.
  virtual void GetCourse(std::shared_ptr<ICourses>& container, std::shared_ptr<ITreatmentCourse>& course) = 0;
  // Answers what Eof answered before the call; when that was false, moves on one row.
  virtual bool Next() = 0;
};

class TCourseIterator : public ICourseIterator {
public:
  // Reads the index rows of the transmission once, now.
  explicit TCourseIterator(int32_t transmissionID);

  bool Eof() const override;
  void GetCourse(std::shared_ptr<ICourses>& container, std::shared_ptr<ITreatmentCourse>& course) override;
  bool Next() override;

private:
  int32_t m_transmissionID;
  std::shared_ptr<IRawKeyData> m_rows;
  int32_t m_position = 0;
};

class TDpdUtils {
public:
  // A new transmission record with the serial number; not stored.
  static std::shared_ptr<IEdiTransmission> NewTransmission(int32_t serial);
  static std::unique_ptr<ICourseIterator> CourseIterator(int32_t transmissionID);
  // Every stored transmission with the serial number; when none is stored, one new
  // unsaved record with it.
  static std::vector<std::shared_ptr<IEdiTransmission>> TransmissionsBySerial(int32_t serial);
  // The transmission's courses waiting in the outbox become sent at the time.
  static void MarkCoursesSent(int32_t transmissionID, TDateTime sentTime);
  // The transmission's courses below esAcknowledged become esAcknowledged (accepted)
  // or esDeliveryFailed.
  static void ApplyControlResult(int32_t transmissionID, bool accepted);
  // The transmission's sent courses become open again, to be claimed again.
  static void ReopenLostCourses(int32_t transmissionID);
  // Renumbers the stored transmissions with the old serial number. EArvaleError, and
  // nothing stored, when none has it.
  static void ChangeSerialNumber(int32_t oldSerial, int32_t newSerial);
  // The course with the claim reference and its container (the course's patient ID set
  // from the container). EArvaleError when no course has it.
  static void LoadCourseByEdiRef(int32_t ediRef, std::shared_ptr<ICourses>& container,
                                 std::shared_ptr<ITreatmentCourse>& course);
  // Closes the course the paid item names, adjusting its fee and patient charge to
  // what was paid, and writes its payment line into the report. A course already
  // reconciled is only reported.
  static void ReconcileScheduleItem(const TScheduleItem& item, IDpdReportBuilder& builder);
  // The base folder's EDI folder (an existing one of any case), with a final '/'.
  static QString DefaultEdiFolder();
  // A folder inside the EDI folder (an existing one of any case), with a final '/'.
  static QString EdiSubFolder(const QString& name);
};

// Fills the main window's claims entries that rest on these: lost-course recovery,
// the course of an EDI reference and the schedule-item test.
void RegisterDpdClaimsServices();

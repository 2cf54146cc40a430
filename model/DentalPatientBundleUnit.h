#pragma once
// The bundle the patient window uses: a dental patient with its three containers,
// the courses, the payments and the notes. Each container is loaded when first asked
// for (a link to a missing object or to one of another class is cleared on the
// patient, the latter logged), created on request, and saved after the patient. The
// bundle also works out the patient's stored balance totals and copies the patient's
// claim defaults into a course.

#include "model/DentalPatient.h"
#include "model/NotesUnit.h"
#include "model/PatientBundleUnit.h"
#include "model/PaymentsUnit.h"
#include "model/decl/CoursesIntf.h"

// The dental operations. The patient is also offered as a dental patient; the rest of
// the general bundle's operations come with IPatientBundle.
class IDentalPatientBundle : public virtual IPatientBundle {
public:
  virtual std::shared_ptr<IDentalPatient> GetDentalPatient() const = 0;
  virtual std::shared_ptr<IDentalPatient> GetOrCreateDentalPatient() = 0;
  // The container, loaded on first use; null without a patient or a stored one. A
  // stored patient whose link names no payments record gets the one stored for it
  // under "PaymentByPatient", and the link is set to it.
  virtual std::shared_ptr<IPayments> GetPayments() = 0;
  // As GetPayments, else a new container with a fresh ID, linked from the patient at
  // once. EArvaleError without a patient.
  virtual std::shared_ptr<IPayments> GetOrCreatePayments() = 0;
  // A patient without a CoursesID gets the first container stored for it under
  // "CoursesByPatientID" (the link is left as it is).
  virtual std::shared_ptr<ICourses> GetCourses() = 0;
  // Holds the container (null allowed); one of another patient switches the bundle
  // to that patient.
  virtual void SetCourses(const std::shared_ptr<ICourses>& courses) = 0;
  virtual std::shared_ptr<ICourses> GetOrCreateCourses() = 0;
  virtual std::shared_ptr<INotes> GetNotes() = 0;
  virtual std::shared_ptr<INotes> GetOrCreateNotes() = 0;
  // The patient's fee type, dentist, exemption for the age today, AG3 amount and the
  // tooth types (from the source course, or the age's defaults) into the course.
  virtual void CopyPatientToCourse(const std::shared_ptr<IDentalPatient>& patient,
                                   const std::shared_ptr<ITreatmentCourse>& course,
                                   const std::shared_ptr<ITreatmentCourse>& source) = 0;
  // The patient's four totals (the payments taken off the fourth), its balances and
  // its open-course count from the courses and payments. Nothing without a patient.
  virtual void RecalculateBalance() = 0;
  // Takes up the payments and notes stored (at another desk) since the bundle read
  // them, merged item by item into the bundle's own containers in place
  // (MergeNumberedLists; as stored where the bundle's are unchanged); after new
  // payments the balance is worked out again. Answers whether it took up any. Save
  // runs it first, so that writing back what it read never drops another desk's
  // payment or note. Save then also takes up what the claims paths stored on the
  // held courses since they were read (TCourses::TakeUpClaimChanges: claim states,
  // EDI references and dates, Reconciled, schedule adjustments, the balance worked
  // out again after an adjustment), so that an answer or a schedule applied meanwhile
  // is never undone; only then, after the window's own changes (its OK counting
  // every course's errors corrected among them), so that a rejection that came
  // meanwhile stays to be corrected.
  virtual bool TakeUpStoredChanges() = 0;
  // Saves the courses container alone when it is modified, taking up the claims
  // paths' changes first as Save does (the patient too when an adjustment was taken
  // up); one update bracket.
  virtual void SaveCourses() = 0;
};

class TDentalPatientBundle : public TPatientBundle, public virtual IDentalPatientBundle {
public:
  TDentalPatientBundle() = default;

  // IPatientBundle
  void Reload() override;

  // IDentalPatientBundle
  std::shared_ptr<IDentalPatient> GetDentalPatient() const override { return m_dentalPatient; }
  std::shared_ptr<IDentalPatient> GetOrCreateDentalPatient() override;
  std::shared_ptr<IPayments> GetPayments() override;
  std::shared_ptr<IPayments> GetOrCreatePayments() override;
  std::shared_ptr<ICourses> GetCourses() override;
  void SetCourses(const std::shared_ptr<ICourses>& courses) override;
  std::shared_ptr<ICourses> GetOrCreateCourses() override;
  std::shared_ptr<INotes> GetNotes() override;
  std::shared_ptr<INotes> GetOrCreateNotes() override;
  void CopyPatientToCourse(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course,
                           const std::shared_ptr<ITreatmentCourse>& source) override;
  void RecalculateBalance() override;
  bool TakeUpStoredChanges() override;
  void SaveCourses() override;

  // The exemption a course gets for a patient of that age.
  static TExemptionType ExemptionForAge(TExemptionType exemption, int32_t age);

protected:
  // EInvalidCast "Interface not supported" for a patient that is not a dental one.
  void CheckPatient(const std::shared_ptr<IPatient>& patient) const override;
  // Drops the containers of another patient, then tells the observers.
  void NotifyObservers() override;
  // The patient, then the payments, courses and notes held.
  void SaveObjects(IDataServer& server) override;

private:
  // The object stored under the ID when it offers the interface; else null, and an
  // object of another class is logged.
  template <class I>
  std::shared_ptr<I> loadLinked(int32_t id, const char* className);
  // The patient, or EArvaleError naming what could not be made without one.
  IDentalPatient& requirePatient(const char* what) const;
  void dropContainers();
  bool takeUpStoredChanges(IDataServer& server);
  // Answers whether it took any changes up; `adjusted`: a schedule adjustment among them.
  bool takeUpStoredCourses(IDataServer& server, bool& adjusted);

  std::shared_ptr<IDentalPatient> m_dentalPatient;
  std::shared_ptr<IPayments> m_payments;
  std::shared_ptr<ICourses> m_courses;
  std::shared_ptr<INotes> m_notes;
  // The payments, notes and courses as read from the store or last saved (empty for a
  // new container, or courses handed in with SetCourses): what TakeUpStoredChanges
  // compares with.
  QByteArray m_paymentsAsRead;
  QByteArray m_notesAsRead;
  QByteArray m_coursesAsRead;
};

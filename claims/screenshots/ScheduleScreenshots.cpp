// The schedule windows over a small practice of their own: the staff-and-date
// chooser, the reconciliation, EDI preparation and eDental preparation lists (a ticked and an unticked
// row, an adjusted amount in red), the "Schedule Adjustment" dialog, and the error log
// of a build in which one dentist has no EDI PIN.

#include "claims/Edi.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/ErrorLogFrm.h"
#include "claims/eDentalPreparationFrm.h"
#include "claims/ScheduleAdjustmentFrm.h"
#include "claims/ScheduleListView.h"
#include "claims/SchedulePrefsFrm.h"
#include "claims/ScheduleReconciliationFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/decl/EdiExceptions.h"
#include "model/testsupport/FakeMediator.h"
#include "ui/Pictures.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>

namespace {

// Stores a practice of two dentists and six patients with one completed course each, then takes
// pictures of the schedule windows over it. SaveSchedulePictures sets up the data server, the
// staff, the mediator, the NHS rules and the EDI support as globals before storePractice and the
// forms run, and releases them in the end. The order of the windows matters, since they share the
// stored courses: the EDI build, which claims courses, comes last. Ticks and adjustments made for
// one picture are taken back before the next window opens.
struct Sample {
  int32_t code;
  const char* forename;
  const char* surname;
  TSex sex;
  const char* chi;
  int32_t dentist;
  int day;
};

// Three patients belong to dentist 3 and three to dentist 4. The days are completion days in March
// 2024, inside the range from 1 to 31 March that the windows are given.
const Sample Samples[] = {
    {1042, "Jean", "Fraser", sexFemale, "0101901240", 3, 4},   {1187, "Anne", "O'Neil", sexFemale, "0101901240", 3, 6},
    {1203, "Ian", "McLeod", sexMale, "0101901232", 3, 11},     {1311, "Morag", "Bell", sexFemale, "0101901240", 4, 5},
    {1320, "Ewan", "Grant", sexMale, "0101901232", 4, 12},     {1402, "Kirsty", "Smith", sexFemale, "0101901240", 4, 14},
};

void storePractice(ITarvisServer& server) {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2018, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  // The amounts in these lines, 10.00 with 8.00 and 12.00 with 9.60, are the ones set by hand on
  // the treatments below; change both together.
  scale->GetFees().Add(QStringLiteral("Diagnosis,EXAM,Examination,0101,10.00,8.00,35.00,35.00"));
  scale->GetFees().Add(QStringLiteral("Periodontal,SCAL,Scale and polish,1001,12.00,9.60,45.00,45.00"));
  server.Save(scale, false);
  for (const Sample& sample : Samples) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(sample.code);
    patient->SetForename(QString::fromUtf8(sample.forename));
    patient->SetSurname(QString::fromUtf8(sample.surname));
    patient->SetSex(sample.sex);
    patient->SetChiNumber(QString::fromLatin1(sample.chi));
    patient->SetDOB(EncodeDate(1990, 1, 1));
    patient->SetAddress(QStringLiteral("1 Harbour Road\r\nArvale"));
    patient->SetPostcode(QStringLiteral("ZE1 0AA"));
    patient->SetDentist(uint8_t(sample.dentist));
    server.Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const TDateTime completed = EncodeDate(2024, 3, sample.day);
    const auto course = courses->AddCourse();
    // The course starts two weeks before its completion and its items are dated a week before it.
    // For day 4 that is 19 February, 26 February and 4 March.
    course->SetDate(completed - 14);
    course->SetDefaultStaffID(sample.dentist);
    course->SetUseLegacyFeeCalculator(true);
    for (const char* code : {"0101", "1001"}) {
      const std::shared_ptr<TTreatment> item = course->NewTreatment();
      item->BeginUpdate();
      item->SetFeeType(TTreatment::NhsFeeType);
      item->SetText(QString::fromLatin1(code));
      item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
      item->SetDate(completed - 7);
      // The first character tells the two codes apart: 0101 gets 10.00 and 8.00, 1001 gets 12.00
      // and 9.60. A course therefore comes to 22.00 and 17.60.
      item->SetFees(code[0] == '0' ? 10.00 : 12.00, code[0] == '0' ? 8.00 : 9.60);
      item->EndUpdate();
    }
    course->SetCompletionDate(completed);
    server.Save(courses, false);
    // The patient and the courses hold each other's ID. The patient is saved first so that the
    // courses can name it, and again here once the courses' ID is known.
    patient->SetCoursesID(courses->GetID());
    server.Save(patient, false);
  }
}

// The second row adjusted, the third unticked, the first selected.
void markRows(TScheduleListView& view, TScheduleRows& rows, bool ticked) {
  for (auto& row : rows.Rows()) row->Ticked = ticked;
  // Rows 1 and 2 are touched only when there are at least three. A shorter list just gets the same
  // tick on all its rows.
  if (rows.RowCount() > 2) {
    rows.Row(1).FeeAdjustment = 1.5;
    rows.Row(2).Ticked = !ticked;
  }
  view.SelectRow(0);
  // The rows were changed directly and not through the view, so it is told to draw them again.
  view.Repaint();
}

}  // namespace

bool SaveSchedulePictures(const QDir& folder, const QString& base) {
  RegisterTarvisServerClasses();
  QDir().mkpath(QDir(base).filePath(QStringLiteral("Server")));
  // The file's path comes from DataFileName() and not from base, which only decides where the
  // Server folder is made.
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  SetDataServer(server);
  auto staff = std::make_shared<TStaff>();
  const auto add = [&](int32_t id, const char* name, const char* initials, const char* nhs, int32_t pin) {
    TDentist* dentist = staff->NewDentist();
    dentist->ID = id;
    dentist->Name = QString::fromUtf8(name);
    dentist->SetInitials(QString::fromUtf8(initials));
    dentist->NHSNumber = QString::fromUtf8(nhs);
    dentist->EdiPin = pin;
    dentist->Visible = true;
  };
  add(3, "Anna Reid", "AR", "L 401", 501);
  // The PIN of 0 is deliberate: it is what the error log at the end is about. Giving this dentist
  // a PIN would take away the reason for that picture.
  add(4, "Bo Lee", "BL", "GDC 12-345", 0);
  server->Save(staff, false);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->testingMode = false;
  // The mediator gets the staff as read back from the data file, not the object filled above.
  mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
  const auto previousMediator = SetMediator(mediator);
  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  NhsRulesObserver() = rules;
  RegisterEdiSupport();
  storePractice(*server);

  bool ok = true;
  {
    TSchedulePrefsForm form;
    form.setWindowTitle(QStringLiteral("Schedule Reconciliation"));
    form.DentistList()->item(0)->setCheckState(Qt::Checked);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("schedule-chooser.png"))) && ok;
  }
  const TDateTime from = EncodeDate(2024, 3, 1), to = EncodeDate(2024, 3, 31);
  {
    TScheduleReconciliationForm form;
    form.resize(760, 220);
    form.BeginUpdate();
    form.SetStaff({3, 4});
    form.SetFromDate(from);
    form.SetToDate(to);
    form.EndUpdate();
    markRows(*form.ListView(), form.Reconciliation(), true);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("schedule-reconciliation.png"))) && ok;
    // This is the row to which markRows gave an adjustment of 1.5, so the dialog shows a new fee
    // 1.5 above the calculated one.
    TScheduleRow& row = form.Reconciliation().Row(1);
    TScheduleAdjustmentForm dialog;
    dialog.SetValues(row.Fee(), row.Charge(), row.Fee() + row.FeeAdjustment, row.Charge() + row.ChargeAdjustment);
    ok = SaveWindowPicture(dialog, folder.filePath(QStringLiteral("schedule-adjustment.png"))) && ok;
    // Takes the marks back once both pictures are saved, so that no tick or adjustment is left on
    // the rows.
    for (auto& r : form.Reconciliation().Rows()) {
      r->Ticked = false;
      r->FeeAdjustment = 0;
    }
  }
  {
    // The eDental window, before the EDIFACT build below claims the courses: one
    // course with a reference from an earlier claim, the others without.
    TeDentalPreparationForm form;
    form.resize(820, 220);
    form.SetDentists({3, 4});
    form.SetFromDate(from);
    form.SetToDate(to);
    TScheduleRow& claimedBefore = form.Preparation().Row(1);
    claimedBefore.Course()->SetEDIRef(4711);
    server->Save(claimedBefore.Bundle->GetCourses(), false);
    // The reference is saved with the courses first and the list refreshed after that, so the
    // window shows it as stored data. The ticks are set after the refresh, on the rows it leaves.
    form.Preparation().Refresh();
    for (auto& row : form.Preparation().Rows()) row->Ticked = true;
    // Rows 2 and 4 exist because the practice has six courses in the range; with fewer than five
    // this would reach past the list.
    form.Preparation().Row(2).Ticked = false;
    form.Preparation().Row(4).Ticked = false;
    form.ListView()->SelectRow(0);
    form.ListView()->Repaint();
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edental-preparation.png"))) && ok;
    for (auto& row : form.Preparation().Rows()) row->Ticked = false;
  }
  {
    TEdiPreparationForm form;
    form.resize(760, 220);
    form.SetStaff({3, 4});
    form.SetFromDate(from);
    form.SetToDate(to);
    markRows(*form.ListView(), form.Preparation(), true);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-preparation.png"))) && ok;
    // Build reports its errors through this callback, which saves a picture of the log. It
    // captures locals by reference, which holds because Build runs in the same block. If Build
    // does not call it, no log picture is made and ok keeps its value.
    form.Preparation().ShowErrorLog = [&](const QStringList& lines, const QString& html) {
      TErrorLogForm log;
      log.SetLines(lines);
      log.SetHtml(html);
      ok = SaveWindowPicture(log, folder.filePath(QStringLiteral("edi-preparation-error-log.png"))) && ok;
    };
    // Comes after the window's own picture, since a build claims courses and may change the rows
    // shown.
    form.Preparation().Build();
  }
  // The observers and the EDI support are released while the mediator and the data server are
  // still in place.
  TCountersHelper::ReleaseObserver();
  SetEdiSupport(nullptr);
  NhsRulesObserver().reset();
  SetMediator(previousMediator);
  SetDataServer(nullptr);
  return ok;
}

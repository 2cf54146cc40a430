/*
 * Reads completed courses from a course index into rows, and gives the windows built on them their
 * column texts, close question and CSV export. Refresh creates the rows, each with a bundle
 * holding the patient and the course container; a row looks up its course and totals on first use
 * and caches them until DropCourse. Derived classes decide through Changed and LessThan which rows
 * count as edited and how they are sorted. Adjustments stay in the row, apart from the course,
 * until a window stores them.
 */
#include "claims/ScheduleRows.h"

#include "claims/eDentalClaimsFrm.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "ui/HtmlOutput.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Answers a reference so that SetSchedulesFolder can write through it; the static is created on
// first use.
QString& schedulesFolderOverride() {
  static QString folder;
  return folder;
}

// Why a course that was listed as ready to claim is not to be claimed now; empty when
// it is.
QString notReadyToClaim(ITreatmentCourse& course, int32_t listedTransmissionID) {
  const QString status = TeDentalClaims::StatusText(course.GetEdiStatus());
  if (course.GetEdiTransmissionID() != listedTransmissionID)
    return Format(u"Not claimed again: the course was claimed after the list was read (%s)", {status});
  if (course.GetIsEdiReady()) return QString();
  if (!course.GetSendGP17()) return QStringLiteral("Not claimed: the course is marked not to be claimed");
  if (course.GetEdiStatus() == esRejectedByBoard && !course.GetErrorsCorrected())
    return QStringLiteral("Not claimed: the course's claim was rejected and its errors have not been corrected");
  if (!course.IsComplete()) return QStringLiteral("Not claimed: the course is no longer complete");
  return Format(u"Not claimed: the course is no longer ready to claim (%s)", {status});
}

// The value of a key column of the current row.
double keyNumber(IRawKeyData& rows, const QString& name) {
  TRawPropertyInfo& info = rows.PropertyByName(name);
  if (auto* integer = dynamic_cast<TRawIntegerInfo*>(&info)) return integer->GetValue();
  if (auto* real = dynamic_cast<TRawFloatInfo*>(&info)) return double(real->GetValue());
  throw EArvaleError(Format(u"The key %s is not a number", {name}));
}

// The amount as the dialog shows it, read back: two decimals.
double shown(double amount) { return std::round(amount * 100) / 100; }

}  // namespace

std::shared_ptr<ITreatmentCourse> TScheduleRow::Course() {
  // A separate flag, as a null m_course can also mean that the lookup was made and found nothing;
  // that result is cached too.
  if (!m_looked) {
    m_looked = true;
    const auto courses = Bundle ? Bundle->GetCourses() : nullptr;
    m_course = courses ? courses->FindCourse(CourseID) : nullptr;
  }
  return m_course;
}

void TScheduleRow::DropCourse() {
  m_course.reset();
  m_looked = false;
  m_totalsRead = false;
}

// Reads both totals together and sets the flag last. If GetTotal throws, the next call tries again
// and throws again instead of answering half-read amounts.
void TScheduleRow::readTotals() {
  if (m_totalsRead) return;
  const auto course = Course();
  m_fee = course ? course->GetTotal(0, 1) : 0;
  m_charge = course ? course->GetTotal(1, 1) : 0;
  m_totalsRead = true;
}

// Judges the cached course, so the row needs DropCourse before its bundle is reloaded; otherwise
// the state from before the reload would be checked.
void TScheduleRow::CheckReadyToClaim() {
  const auto course = Course();
  if (!Patient() || !course) throw EEdiError(QStringLiteral("The course is no longer on the patient's record"));
  const QString why = notReadyToClaim(*course, ListedTransmissionID);
  if (!why.isEmpty()) throw EEdiError(why);
}

double TScheduleRow::Fee() {
  readTotals();
  return m_fee;
}

double TScheduleRow::Charge() {
  readTotals();
  return m_charge;
}

// The old rows go first, so a refresh that throws leaves the list empty or partly filled. Each
// member's rows are gathered and sorted apart and then appended, which keeps the members in the
// order given.
void TScheduleRows::Refresh(const QString& indexName, const std::vector<int32_t>& staffIDs, TDateTime from,
                            TDateTime to) {
  BusyCursor busy;
  m_rows.clear();
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  const auto server = DataServer();
  for (const int32_t staffID : staffIDs) {
    std::vector<std::unique_ptr<TScheduleRow>> rows;
    // A range that ends before it starts gives no rows, and the server is not queried.
    if (from <= to) {
      // CompletionDate may carry a time, so the upper key reaches one day further to take in the
      // whole last day.
      const auto keys = server->QueryRawKeyData(indexName, {staffID, double(from), 0}, {staffID, double(to) + 1, maxInt}, -1, 0);
      for (int32_t i = 0; i < keys->GetCount(); ++i) {
        keys->SetPosition(i);
        // A completion at any time of the last day counts; the next day does not.
        const double completed = keyNumber(*keys, QStringLiteral("CompletionDate"));
        // With to = 45000 the upper key is 45001: a completion at 45000.75 floors to 45000 and
        // stays, while one at 45001.0 is skipped here.
        if (std::floor(completed) > std::floor(double(to))) continue;
        auto row = std::make_unique<TScheduleRow>();
        row->CoursesID = keys->GetObjectID();
        row->CourseID = int32_t(keyNumber(*keys, QStringLiteral("ID")));
        row->StaffID = int32_t(keyNumber(*keys, QStringLiteral("DefaultStaffID")));
        row->CompletionDate = completed;
        try {
          const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(row->CoursesID));
          if (!courses) continue;
          row->Bundle = std::make_shared<TDentalPatientBundle>();
          row->Bundle->SetCourses(courses);
          // A missing patient drops the row, which lets the sorting use the patient unchecked. A
          // missing course does not: the row is listed with its last three columns empty.
          if (!row->Patient()) continue;
          if (const auto course = row->Course()) row->ListedTransmissionID = course->GetEdiTransmissionID();
        } catch (const Exception&) {
          continue;  // gone since the index was read
        }
        rows.push_back(std::move(row));
      }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const auto& a, const auto& b) { return LessThan(*a, *b); });
    for (auto& row : rows) m_rows.push_back(std::move(row));
  }
}

int TScheduleRows::ChangedCount() {
  int count = 0;
  for (auto& row : m_rows)
    if (Changed(*row)) ++count;
  return count;
}

// Yes answers Store, and the caller does the storing. No leads to a second question, and only Yes
// there gives the changes up; Cancel at the first question or No at the second keeps the window
// open.
TScheduleCloseAnswer TScheduleRows::CloseQuery() {
  const int count = ChangedCount();
  if (count == 0) return TScheduleCloseAnswer::Close;
  const MessageButton save =
      UserInteraction::messageBox(Format(u"Save changes to %d course%s?", {count, PluralSuffix(count)}), QString(),
                                  MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
  if (save == MessageButton::Yes) return TScheduleCloseAnswer::Store;
  if (save != MessageButton::No) return TScheduleCloseAnswer::Stay;
  const MessageButton lose = UserInteraction::messageBox(
      Format(u"You are about to lose all changes you have just made to %d courses.\r\n\r\nAre you sure?", {count}),
      QString(), MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
  return lose == MessageButton::Yes ? TScheduleCloseAnswer::Close : TScheduleCloseAnswer::Stay;
}

// Gives nine texts in every case, one for the dentist, five for the patient and three for the
// course, so that columns stay aligned when the patient or course is missing.
QStringList TScheduleRows::ColumnTexts(TScheduleRow& row) const {
  const auto patient = row.Patient();
  QStringList texts{ScheduleStaffName(row.StaffID)};
  if (patient) {
    texts << patient->GetSurname() << patient->GetForename() << QString::number(patient->GetCode())
          << (patient->GetSex() == sexMale ? QStringLiteral("Male") : QStringLiteral("Female"))
          << FormatDisplayDate(patient->GetDOB());
  } else {
    texts << QString() << QString() << QString() << QString() << QString();
  }
  if (const auto course = row.Course()) {
    // A course that cannot be priced (an NHS course of the fee calculator's years with
    // no calculator to ask) is listed all the same, its amounts saying why.
    try {
      // Fee() reads both totals, so a pricing failure is thrown before either amount is appended
      // and the two error texts below still make nine columns.
      texts << FormatAmount(row.Fee() + row.FeeAdjustment) << FormatAmount(row.Charge() + row.ChargeAdjustment);
    } catch (const Exception& e) {
      const QString error = QStringLiteral("Error: ") + e.message();
      texts << error << error;
    }
    texts << FormatDisplayDate(course->GetCompletionDate());
  } else {
    texts << QString() << QString() << QString();
  }
  return texts;
}

void TScheduleRows::ApplyAdjustment(TScheduleRow& row, double authorised, double patient) {
  row.FeeAdjustment = authorised - shown(row.Fee());
  row.ChargeAdjustment = patient - shown(row.Charge());
}

// Quotes each value, so commas inside it do not split the column: 5" nail becomes "5"" nail".
QString TScheduleRows::CsvLine(const QStringList& values) {
  QStringList quoted;
  for (const QString& value : values) quoted << u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
  return quoted.join(u',');
}

QString TScheduleRows::ProposedTransmissionsFileName(TDateTime from, TDateTime to) {
  // The parts in inner quotes are copied as they stand; outside them, letters such as d, m and y
  // would be read as date fields.
  return FormatDateTime(u"\"Proposed EDI transmissions from \"dd-mmm-yyyy", from) +
         FormatDateTime(u"\" to \"dd-mmm-yyyy\".csv\"", to);
}

QString TScheduleRows::SaveExport(const QString& fileName, const QStringList& lines) {
  BusyCursor busy;
  const QString folder = SchedulesFolder();
  if (!ForceFolder(folder)) throw EFileError(Format(u"Could not make the folder %s", {folder}));
  // The name may differ from fileName when that is taken, so callers should use the returned path.
  const UniqueName unique = UniqueFileName(folder, fileName);
  HtmlOutput::SaveLines(unique.path, lines);
  // Failing to open the file is not an error: it is already saved, so the user is told where and
  // the path is still returned.
  if (!ShellOpen::open(unique.path))
    UserInteraction::messageBox(
        Format(u"%s.\r\rThe file has been saved to %s",
               {QStringLiteral("There is no application associated with the given file name extension"), unique.path}),
        QString(), MessageKind::Information, MessageButton::Ok);
  return unique.path;
}

QString SchedulesFolder() {
  if (!schedulesFolderOverride().isEmpty()) return schedulesFolderOverride();
  return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Schedules"));
}

void SetSchedulesFolder(const QString& folder) { schedulesFolderOverride() = folder; }

// Also falls back to the ID when there is no mediator or no staff list.
QString ScheduleStaffName(int32_t staffID) {
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  if (!staff || !staff->FindByID(staffID)) return QString::number(staffID);
  return staff->GetStaffName(staffID);
}

#pragma once
// Makes a practice of realistic shape through the practice data server, for tests,
// benchmarks and trying the program out: the staff list, the practice and
// appointment-book preferences with a category tree, appointments over the years
// (categories, cancellations, failures, recalls, future bookings) booked and then
// edited as a practice edits them (re-saved, grown, some deleted), the running
// numbers and EDI records. The same options give the same objects.

#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

class ITarvisServer;

struct TPracticeGeneratorOptions {
  int Staff = 6;                // members with an appointment book (dentists and hygienists)
  int Years = 2;                // of past appointments, up to Today
  int AppointmentsPerDay = 16;  // per member and working day
  uint32_t Seed = 1;
  TDateTime Today = 0;          // 0: EncodeDate(2026, 1, 15)
  int FutureDays = 60;          // bookings after Today
  int PatientCount = 20000;     // patient IDs appointments refer to when no patients are stored
  // Stored patients (0: none): names with shared prefixes and accents, a fifth under
  // 18, recalls, exemptions and dates, courses of items on teeth (most complete),
  // payments and notes, and stored balances summed from them; the first HeavyPatients
  // of them carry HeavyCourses courses of HeavyCourseItems items each and HeavyItems
  // payments and notes each. The fee scales the courses are priced from are stored
  // with them (a dated scale of fee lines, holding every code the legacy engine prices
  // the items into, and the fee-scale tree). Appointments then name the patients.
  int Patients = 0;
  int HeavyPatients = 3;
  int HeavyItems = 500;
  int HeavyCourses = 100;
  int HeavyCourseItems = 20;
  int SavesPerBracket = 2000;   // saves per update bracket (the records other than appointments)
  int BracketDays = 20;         // working days of appointments and their edits per update bracket
  // The edits replayed after booking: every appointment is re-saved one to three
  // times, up to EditLagDays working days after its day; GrowPercent of them grow on
  // their first re-save (the block moves to the end of the file), DeletePercent are
  // deleted on their last edit. With the defaults about a third of the data file's
  // blocks end up free and the IDs are not in file order.
  int EditLagDays = 10;
  int GrowPercent = 45;
  int DeletePercent = 3;
  // The month's claim run (with stored patients only; the heavy ones take no part):
  // ClaimPercent of the patients have one completed NHS course ready to claim, and as
  // many others one claimed in the last four weeks and sent in one of four
  // transmissions still waiting for the board's answer. Some courses carry a
  // periodontal chart. The courses are added after everything else, from a stream of
  // their own; the patients' earlier complete courses are then claimed and paid long
  // ago (private ones never claimed). 0: no claim run, the courses as before.
  int ClaimPercent = 10;
  // The chart layout of a practice for trying the program out (ChartLayout.h); a
  // practice of its own starts with none.
  bool ChartLayout = false;
  // Called now and then with the appointments done and the total.
  std::function<void(int64_t done, int64_t total)> OnProgress;
};

// A course of the claim run sent to the board, as the board's answers name it.
struct TSentClaim {
  int32_t EdiRef = 0;
  int32_t CoursesID = 0;         // its container
  int32_t Serial = 0;            // of the transmission it went in
  int64_t FeePence = 0;          // the completed NHS fee, as the legacy engine prices it
  int64_t ChargePence = 0;       // the patient's charge of it
  QString ChiNumber;
  bool Rejected = false;         // the board rejects it (and pays it not)
};

struct TPracticeGeneratorResult {
  int64_t Appointments = 0;  // booked, the deleted ones included
  int64_t Cancelled = 0;     // of those still stored
  int64_t Recalls = 0;       // of those still stored
  int64_t Resaves = 0;       // edits saved
  int64_t Grown = 0;         // of those, the ones that grew
  int64_t Deleted = 0;
  std::vector<uint8_t> StaffIDs;  // the members with a book, in list order
  std::vector<int32_t> PatientIDs;  // the stored patients, in the order made
  int64_t Payments = 0;             // payment items stored
  int64_t Notes = 0;                // note items stored
  int64_t Courses = 0;              // courses stored
  int64_t Items = 0;                // items of those courses
  TDateTime FirstDay = 0, LastDay = 0;
  // The claim run (not in practice.summary: the benchmarks find the courses by their
  // state, and the board's answers are files of their own, WriteClaimRunFiles).
  int64_t ClaimsReady = 0;            // courses ready to claim
  std::vector<TSentClaim> SentClaims; // in the order sent
  std::vector<int32_t> SentSerials;   // the transmissions waiting, in serial order
  TDateTime Today = 0;
};

// Writes the practice into the server (which should hold an empty data file).
TPracticeGeneratorResult GeneratePractice(ITarvisServer& server, const TPracticeGeneratorOptions& options);

// Writes the practice's dated NHS fee scale, as GeneratePractice stores it for that
// today, as a fee-scale file (model/FORMAT.md) "FeeScale-yyyymmdd.txt" in the folder
// (made when missing), where the NHS fee calculator reads its scales; answers the path.
QString WriteFeeScaleFile(const QString& folder, TDateTime today);

// The appointments the options book (the deleted ones included).
int64_t PlannedAppointments(const TPracticeGeneratorOptions& options);
// About the bytes the practice takes on disk: the data file, the key file and what
// the journal holds at most, with a margin.
int64_t EstimatedPracticeBytes(const TPracticeGeneratorOptions& options);
// Empty when the folder's file system has room for the bytes; else a message that
// says how much is needed and how much is free.
QString FreeSpaceProblem(const QString& folder, int64_t needed);

// The working days (Monday to Friday) from first to last, in order.
std::vector<TDateTime> WorkingDays(TDateTime first, TDateTime last);

#pragma once
// Makes a practice of realistic shape through the practice data server, for tests,
// benchmarks and trying the program out: the staff list, the practice and
// appointment-book preferences with a category tree, appointments over the years
// (categories, cancellations, failures, recalls, future bookings), the running
// numbers and EDI records. The same options give the same objects.

#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>

class ITarvisServer;

struct TPracticeGeneratorOptions {
  int Staff = 6;                // members with an appointment book (dentists and hygienists)
  int Years = 2;                // of past appointments, up to Today
  int AppointmentsPerDay = 16;  // per member and working day
  uint32_t Seed = 1;
  TDateTime Today = 0;          // 0: EncodeDate(2026, 1, 15)
  int FutureDays = 60;          // bookings after Today
  int PatientCount = 20000;     // patient IDs appointments refer to (no patients are stored)
  int SavesPerBracket = 2000;   // saves per update bracket
  // Called now and then with the appointments done and the total.
  std::function<void(int64_t done, int64_t total)> OnProgress;
};

struct TPracticeGeneratorResult {
  int64_t Appointments = 0;
  int64_t Cancelled = 0;
  int64_t Recalls = 0;
  std::vector<uint8_t> StaffIDs;  // the members with a book, in list order
  TDateTime FirstDay = 0, LastDay = 0;
};

// Writes the practice into the server (which should hold an empty data file).
TPracticeGeneratorResult GeneratePractice(ITarvisServer& server, const TPracticeGeneratorOptions& options);

// The working days (Monday to Friday) from first to last, in order.
std::vector<TDateTime> WorkingDays(TDateTime first, TDateTime last);

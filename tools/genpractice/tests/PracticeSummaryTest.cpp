// The summary of a generated practice: what is written reads back, and a damaged file
// is refused with the file and the line that is wrong.

#include "tools/genpractice/PracticeSummary.h"

#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Both tests work in the folder home() gives. The damage cases quote texts that come from
// sample(), so a quoted value changed here must be changed in the case table too.
class PracticeSummaryTest : public testsupport::TempFolders {
protected:
  TPracticeSummary sample() const {
    TPracticeSummary s;
    s.Options.Staff = 20;
    s.Options.Years = 5;
    s.Options.AppointmentsPerDay = 22;
    // Above 2147483647, the largest signed 32-bit number, so a reader that took the seed as signed
    // 32-bit would fail the round trip.
    s.Options.Seed = 4000000000u;
    s.Options.Today = EncodeDate(2026, 1, 15);
    s.Options.Patients = 4;
    s.Options.HeavyPatients = 3;
    s.Result.Appointments = 592680;
    s.Result.Deleted = 17607;
    s.Result.Courses = 9;
    s.Result.FirstDay = EncodeDate(2021, 1, 18);
    s.Result.LastDay = EncodeDate(2026, 3, 16);
    s.Result.StaffIDs = {1, 2, 255};
    // Four IDs, to agree with Options.Patients. They are out of order and include the largest
    // signed 32-bit number, so sorting or narrowing on the way would show in the comparison.
    s.Result.PatientIDs = {7, 8, 2147483647, 9};
    return s;
  }
  void write(const QByteArray& text) {
    QFile file(PracticeSummaryFile(home()));
    // A failed ASSERT returns from write() alone, and the calling test goes on. The text is
    // flushed when file is destroyed, before the caller reads it back.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
};

TEST_F(PracticeSummaryTest, WhatIsWrittenReadsBack) {
  WritePracticeSummary(home(), sample());
  const TPracticeSummary back = ReadPracticeSummary(home());
  const TPracticeSummary s = sample();
  EXPECT_EQ(back.Options.Staff, 20);
  EXPECT_EQ(back.Options.Years, 5);
  EXPECT_EQ(back.Options.AppointmentsPerDay, 22);
  EXPECT_EQ(back.Options.Seed, 4000000000u);
  EXPECT_EQ(back.Options.Today, s.Options.Today);
  EXPECT_EQ(back.Options.Patients, 4);
  EXPECT_EQ(back.Options.HeavyPatients, 3);
  EXPECT_EQ(back.Result.Appointments, 592680);
  EXPECT_EQ(back.Result.Deleted, 17607);
  EXPECT_EQ(back.Result.Courses, 9);
  EXPECT_EQ(back.Result.FirstDay, s.Result.FirstDay);
  EXPECT_EQ(back.Result.LastDay, s.Result.LastDay);
  EXPECT_EQ(back.Result.StaffIDs, s.Result.StaffIDs);
  EXPECT_EQ(back.Result.PatientIDs, s.Result.PatientIDs);
}

TEST_F(PracticeSummaryTest, AMissingOrDamagedSummaryIsRefusedSayingWhere) {
  // Nothing has been written yet, so this is the missing file; it has to come before the write
  // below.
  EXPECT_THROW(ReadPracticeSummary(home()), std::runtime_error);
  WritePracticeSummary(home(), sample());
  QFile file(PracticeSummaryFile(home()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  const struct {
    QByteArray from, to, says;
  } cases[] = {
      {"arvale-practice-summary 1", "something else", "is not a practice summary"},
      {"staff=20", "staff=twenty", "staff is not a number in range"},
      {"staff=20", "staff=0", "staff is not a number in range"},
      {"today=2026-01-15", "today=15/01/2026", "today is not a date"},
      {"staff-ids=1 2 255", "staff-ids=1 2 256", "staff-ids holds a value"},
      {"patient-ids=7 8 2147483647 9", "patient-ids=7 8 9", "patient-ids holds 3 IDs, patients says 4"},
      {"seed=4000000000\n", "", "seed is missing"},
      {"years=5", "years 5", "is not key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to.toStdString());
    // A fresh copy for each case, because replace() changes the array in place and the damage must
    // not add up.
    QByteArray text = good;
    // Without this, a case whose text no longer occurs would leave the file whole and fail with a
    // misleading "read".
    ASSERT_TRUE(text.contains(c.from));
    write(text.replace(c.from, c.to));
    try {
      ReadPracticeSummary(home());
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says.toStdString()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("practice.summary"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

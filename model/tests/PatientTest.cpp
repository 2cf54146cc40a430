// The stored patient: Free Pascal's bytes read and written back, the repairs after
// reading, the setters' rules and what they tell the observers.

#include "model/DentalPatient.h"
#include "model/ModelClasses.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::patched;
using modeltest::read;

// Classes are registered before each test, because a stored component carries its class name and
// reading has to find a class under that name. Registration therefore has to bear being repeated
// within one process.
class PatientTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// Records the change kinds it is told, with the patient it was told about.
class TRecordingObserver : public IDentalPatientObserver {
public:
  std::vector<int> kinds;
  // Kept for comparing identity after a change. It holds no reference, so it must not be used once
  // the patient is gone.
  IDentalPatient* patient = nullptr;
  void PatientChanged(const std::shared_ptr<IDentalPatient>& changed, uint8_t kind) override {
    patient = changed.get();
    // The kind is widened to int, so a failed comparison prints numbers and not characters.
    kinds.push_back(kind);
  }
};

const TDateTime Today = EncodeDate(2024, 3, 15);

// Writes the patient and reads it back on the given day.
std::shared_ptr<TDentalPatient> roundTrip(const TDentalPatient& patient, TDateTime today = Today) {
  // The clock stands at six in the morning, not midnight, so the repairs made while reading have
  // to work by whole days. It stays fixed until the read has returned.
  testsupport::FixedClock clock(today + 0.25);
  return read<TDentalPatient>(ComponentToBytes(patient));
}

// Free Pascal writes a date as an extended (vaExtended, 10 bytes); our writer as
// vaDate (8 bytes). The fixture with each named date rewritten so.
QByteArray withDatesAsVaDate(QByteArray bytes, std::initializer_list<const char*> dateNames) {
  for (const char* name : dateNames) {
    // A property is stored as a length byte, the name and a type byte. With the length in front,
    // RecallDate cannot be found inside HygienistRecallDate, where the byte before it is a letter.
    const QByteArray head = char(qstrlen(name)) + QByteArray(name) + char(vaExtended);
    const qsizetype at = bytes.indexOf(head);
    EXPECT_GE(at, 0) << name;
    // A date that is not there has already failed the test; going on lets the remaining names be
    // checked, and nothing is overwritten at a wrong offset.
    if (at < 0) continue;
    const qsizetype value = at + head.size();
    const double date = double(Extended80::Decode(reinterpret_cast<const unsigned char*>(bytes.constData()) + value));
    QByteArray replacement(1, char(vaDate));
    replacement.append(reinterpret_cast<const char*>(&date), 8);  // little-endian host
    // The value starts one byte after its type, so the replacement begins at value - 1. Eleven
    // bytes (type and extended) become nine (type and double), and the bytes behind move up by
    // two, which is why the next name is searched for afresh.
    bytes.replace(value - 1, 1 + Extended80::Size, replacement);
  }
  return bytes;
}

// A record is read, written and compared with the fixture after its dates are put in our form. The
// values are then checked one by one, because equal bytes alone would not show that the getters
// give the right meaning.
TEST_F(PatientTest, FreePascalRecordsReadAndWriteBackByteForByte) {
  testsupport::FixedClock clock(Today);
  const struct {
    const char* name;
    std::initializer_list<const char*> dates;
  } files[] = {
      {"patient-full.bin", {"LastVisit", "DOB", "RecallDate", "HygienistRecallDate", "InitialAcceptanceDate",
                            "AcceptanceDate", "LapseDate", "ChiSearchDate"}},
      {"patient-defaults.bin", {}},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const QByteArray bytes = fixture(f.name);
    auto patient = read<TDentalPatient>(bytes);
    ASSERT_TRUE(patient);
    // Compared as hex text, so a difference can be read in the failure message.
    EXPECT_EQ(hexOf(ComponentToBytes(*patient)), hexOf(withDatesAsVaDate(bytes, f.dates)));
  }
  auto full = read<TDentalPatient>(fixture("patient-full.bin"));
  EXPECT_EQ(full->GetID(), 1234);
  EXPECT_EQ(full->GetForename(), QString::fromUtf8("Zo\u00eb"));
  EXPECT_EQ(full->GetAddress(), "1 High Street\r\nArvale\r\nFife");
  EXPECT_EQ(full->GetHygienist(), 200);
  EXPECT_EQ(full->GetStatus(), TStatus::stReferral);
  EXPECT_EQ(full->GetPatientStatus(), TPatientStatus::stDeceased);
  EXPECT_EQ(full->GetRecallType(), TRecallType::rtSms);
  EXPECT_EQ(full->GetRecallTypeByte(), 2);
  EXPECT_DOUBLE_EQ(full->GetAG3Amount(), 17.5);
  EXPECT_TRUE(full->GetMedicalAlert());
  // The recall flags are zero although the medical alert above is set: the alert is not counted
  // among them.
  EXPECT_EQ(full->GetRecallFlags(), 0);
  EXPECT_EQ(full->GetLastDueLetterDate(), 45000);
  // The fourth total feeds the outstanding balance. The 7 expected below with a fourth total of
  // -5.5 means an opening balance of 12.5.
  EXPECT_EQ(full->GetTotalsData(), (TPatientTotals{100.5, 80, 20.25, -5.5}));
  EXPECT_DOUBLE_EQ(full->GetTotalFeeDue(), 80);
  // Worked out, never read: the opening balance and the fourth total.
  EXPECT_DOUBLE_EQ(full->GetOutstandingBalance(), 7);
  EXPECT_EQ(full->GetDueLettersCount(), 3);
  EXPECT_TRUE(full->GetIsDue());

  // A record of defaults reads back as a record of defaults: zero acceptance dates.
  auto plain = read<TDentalPatient>(fixture("patient-defaults.bin"));
  EXPECT_EQ(plain->GetDentistRecall(), 6);
  EXPECT_EQ(plain->GetHygienistRecall(), 12);
  EXPECT_EQ(plain->GetDentalStatus(), (TDentalStatus{TDentalState::dsRecall, TDentalState::dsHygienistRecall}));
  EXPECT_EQ(plain->GetPatientStatus(), TPatientStatus::stNormal);
  EXPECT_TRUE(plain->GetActive());
  // Zero stands for no date. Reading must leave it so and not put today in its place, as
  // SetNewPatientValues does for a new patient.
  EXPECT_EQ(plain->GetAcceptanceDate(), 0);
  EXPECT_EQ(plain->GetInitialAcceptanceDate(), 0);
}

// The stored class TPatient is read as TDentalPatient, and its serial number becomes the CHI
// number, padded with zeros to ten digits: 123456 gives 0000123456.
TEST_F(PatientTest, AnOldRecordReadsAsADentalPatientAndIsWrittenWithoutTheOldValues) {
  testsupport::FixedClock clock(Today);
  auto patient = read<TDentalPatient>(fixture("patient-old.bin"));
  ASSERT_TRUE(patient);
  EXPECT_EQ(patient->GetSurname(), "Old");
  EXPECT_EQ(patient->GetChiNumber(), "0000123456");
  const QByteArray written = ComponentToBytes(*patient);
  // The class name is looked for with its length byte, 14.
  EXPECT_TRUE(written.contains("\x0eTDentalPatient"));
  // TPatient is not a part of TDentalPatient, where an l stands before the P, so finding it would
  // mean that the old class name was written.
  for (const char* gone : {"TPatient\x00", "FeeScaleID", "Teeth", "NHSSerialNo"})
    EXPECT_FALSE(written.contains(QByteArray(gone))) << gone;
  // The second read finds the number under its new property, so the conversion is not needed
  // again.
  EXPECT_EQ(read<TDentalPatient>(written)->GetChiNumber(), "0000123456");

  // A CHI number already there wins; a serial number of 0 or below gives none.
  const QByteArray serial = QByteArray("\x0bNHSSerialNo\x04", 13);
  // The values carry their own type byte: 4 for a 32-bit number, 2 for an 8-bit one. The bytes 40
  // e2 01 00 are 123456 with the lowest byte first, and fe is -2.
  const struct {
    QByteArray value;
    QString chi;
  } cases[] = {
      {QByteArray("\x04\x40\xe2\x01\x00", 5), "0000123456"},
      {QByteArray("\x02\x00", 2), ""},
      {QByteArray("\x02\xfe", 2), ""},
  };
  for (const auto& c : cases) {
    // The replacement keeps the first 12 bytes, the length and the name, and drops the type byte,
    // because the new value brings its own. The first case thus puts back what was there.
    const QByteArray bytes = patched(fixture("patient-old.bin"), serial + QByteArray("\x40\xe2\x01\x00", 4),
                                     serial.left(12) + c.value);
    EXPECT_EQ(read<TDentalPatient>(bytes)->GetChiNumber(), c.chi);
  }
  TDentalPatient withChi;
  withChi.SetChiNumber("1111111111");
  // The bytes end in two zeros, one closing the properties and one the list of child components.
  // Inserting before both makes the old value the last property, read when the CHI number is
  // already set.
  QByteArray own = ComponentToBytes(withChi);
  // The old value after the CHI number is ignored.
  own.insert(own.size() - 2, serial.left(12) + QByteArray("\x04\x40\xe2\x01\x00", 5));
  EXPECT_EQ(read<TDentalPatient>(own)->GetChiNumber(), "1111111111");
}

TEST_F(PatientTest, BadStoredValuesAreReadErrorsNamingTheProperty) {
  const QByteArray full = fixture("patient-full.bin");
  // The type byte 10 marks binary data and is followed by a four-byte length, here 32: four
  // doubles of eight bytes.
  const QByteArray totalsHead = QByteArray("\x06Totals\x0a\x20\x00\x00\x00", 12);
  // This is 100.5 as a double, lowest byte first, the first total of the full record.
  const QByteArray firstTotal = QByteArray("\x00\x00\x00\x00\x00\x20\x59\x40", 8);
  // One value is spoiled in each case and the rest of the stream stays well formed, so the error
  // can come from that property alone. Dentist goes from 3 to 256 and Hygienist from 200 to 300,
  // both in a 16-bit value. The short totals lose a byte in the length and in the data alike, 31
  // for 32. The last case puts a quiet NaN in the first total. The text after \x07 is a separate
  // literal because the D of Dentist would be taken as a hex digit.
  const struct {
    const char* what;
    QByteArray bytes;
    const char* property;
  } cases[] = {
      {"dentist above 255", patched(full, QByteArray("\x07" "Dentist\x02\x03"), QByteArray("\x07" "Dentist\x03\x00\x01", 11)),
       "TDentalPatient.Dentist"},
      {"hygienist above 255",
       patched(full, QByteArray("\x09Hygienist\x03\xc8\x00", 13), QByteArray("\x09Hygienist\x03\x2c\x01", 13)),
       "TDentalPatient.Hygienist"},
      {"unknown sex", patched(full, QByteArray("\x09sexFemale"), QByteArray("\x08sexOther")), "TDentalPatient.Sex"},
      {"short totals", patched(full, totalsHead + firstTotal, QByteArray("\x06Totals\x0a\x1f\x00\x00\x00", 12) + firstTotal.left(7)),
       "TDentalPatient.Totals"},
      {"total no number", patched(full, firstTotal, QByteArray("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8)),
       "TDentalPatient.Totals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Another exception type is not caught here and fails the test, so a bad value has to surface
    // as EReadError.
    try {
      ComponentFromBytes(c.bytes);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      // The message has to name class and property, so that a bad record can be traced to the
      // value at fault.
      EXPECT_TRUE(e.message().contains(QLatin1String(c.property))) << e.message().toStdString();
    }
  }
}

// The patients are written with values the setters let through, and the repairs happen on the way
// back in. A birth date after today moves back a century: on 1 January 2024, 2031 becomes 1931.
// The year 2000 stays, and so does 29 February 2400, because 2300 is no leap year. Someone under
// 18 on the day gets etUnder18 in place of the stored exemption: born 16 March 2006, the patient
// is still 17 on 15 March 2024, while one born a day earlier is 18 and keeps etIncomeSupport.
// Acceptance dates in the wrong order change places.
TEST_F(PatientTest, ReadingRepairsTheRecordOnTheDay) {
  const struct {
    const char* what;
    TDateTime today;
    TDateTime dob;
    TExemptionType exemption;
    TDateTime acceptance, initial;
    TDateTime expectedDob;
    TExemptionType expectedExemption;
    TDateTime expectedAcceptance, expectedInitial;
  } cases[] = {
      {"two-digit year of birth", EncodeDate(2024, 1, 1), EncodeDate(2031, 6, 15), etNone, 0, 0,
       EncodeDate(1931, 6, 15), etNone, 0, 0},
      {"2000 is never moved", EncodeDate(1999, 1, 1), EncodeDate(2000, 6, 15), etNone, 0, 0,
       EncodeDate(2000, 6, 15), etUnder18, 0, 0},
      {"no such day a century back", EncodeDate(2024, 1, 1), EncodeDate(2400, 2, 29), etNone, 0, 0,
       EncodeDate(2400, 2, 29), etUnder18, 0, 0},
      {"aged 17", Today, EncodeDate(2006, 3, 16), etIncomeSupport, 0, 0,
       EncodeDate(2006, 3, 16), etUnder18, 0, 0},
      {"18 today", Today, EncodeDate(2006, 3, 15), etIncomeSupport, 0, 0,
       EncodeDate(2006, 3, 15), etIncomeSupport, 0, 0},
      {"acceptance dates swapped", Today, EncodeDate(1960, 1, 1), etNone, EncodeDate(2010, 3, 1),
       EncodeDate(2012, 5, 1), EncodeDate(1960, 1, 1), etNone, EncodeDate(2012, 5, 1), EncodeDate(2010, 3, 1)},
      {"acceptance dates in order", Today, EncodeDate(1960, 1, 1), etNone, EncodeDate(2012, 5, 1),
       EncodeDate(2010, 3, 1), EncodeDate(1960, 1, 1), etNone, EncodeDate(2012, 5, 1), EncodeDate(2010, 3, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDentalPatient patient;
    patient.SetDOB(c.dob);
    patient.SetExemptionType(c.exemption);
    patient.SetInitialAcceptanceDate(c.initial);
    patient.SetAcceptanceDate(c.acceptance);
    // This has to come after SetAcceptanceDate, which works out a lapse date itself. With zero
    // stored, a lapse date after reading could only come from the read.
    patient.SetLapseDate(0);
    auto back = roundTrip(patient, c.today);
    EXPECT_EQ(back->GetDOB(), c.expectedDob);
    EXPECT_EQ(back->GetExemptionType(), c.expectedExemption);
    EXPECT_EQ(back->GetAcceptanceDate(), c.expectedAcceptance);
    EXPECT_EQ(back->GetInitialAcceptanceDate(), c.expectedInitial);
    // Reading stores plainly: the lapse date is not worked out again.
    EXPECT_EQ(back->GetLapseDate(), 0);
  }

  // The outstanding balance from the opening balance and the fourth total; below a
  // penny the due letters start again.
  const struct {
    double opening, fourth, outstanding;
    int letters;
  } balances[] = {{10, -9.995, 0.005, 0}, {10, -5, 5, 4}, {0, 0, 0, 0}};
  // With 10 and -9.995 half a penny is left, under the limit, so four letters become none. With 10
  // and -5 the 5 still owed keeps the four.
  for (const auto& b : balances) {
    TDentalPatient patient;
    patient.SetDOB(EncodeDate(1960, 1, 1));
    patient.SetOpeningBalance(b.opening);
    patient.SetTotals({0, 0, 0, b.fourth}, 0);
    // The letters are counted last, after the balances are set, so a count of 0 in the copy comes
    // from reading and not from a setter.
    for (int i = 0; i < 4; ++i) patient.IncDueLetters();
    auto back = roundTrip(patient);
    // 10 - 9.995 is not exactly 0.005 in binary, hence the tolerance.
    EXPECT_NEAR(back->GetOutstandingBalance(), b.outstanding, 1e-9);
    EXPECT_EQ(back->GetDueLettersCount(), b.letters);
  }
}

TEST_F(PatientTest, TotalsAreWrittenOnlyWhenOneIsOutsideAPennyOfZero) {
  // One total beyond the limit is enough, whatever its sign or place. The limit lies just above
  // 0.009: that value is still left out in three places at once, while 0.0091 in the fourth or
  // -0.01 in the first brings the whole property into the stream.
  for (const auto& [totals, written] : std::vector<std::pair<TPatientTotals, bool>>{
           {{0, 0, 0, 0}, false}, {{0.009, -0.009, 0, 0.009}, false}, {{0, 0, 0, 0.0091}, true}, {{-0.01, 0, 0, 0}, true}}) {
    TDentalPatient patient;
    patient.SetTotals(totals, 0);
    EXPECT_EQ(ComponentToBytes(patient).contains("Totals"), written) << totals[0] << " " << totals[3];
  }
}

TEST_F(PatientTest, SettersTellTheObserversWhatChanged) {
  // The patient has to be held by a shared pointer, because that is what observers are handed.
  auto patient = std::make_shared<TDentalPatient>();
  auto observer = std::make_shared<TRecordingObserver>();
  patient->AddObserver(observer);
  patient->AddObserver(observer);  // once only
  // The list is emptied before the change, so the result holds what this one change told, in the
  // order it was told.
  const auto kindsOf = [&](const std::function<void()>& change) {
    observer->kinds.clear();
    change();
    return observer->kinds;
  };
  using Kinds = std::vector<int>;
  // One call tells two things, first the acceptance date (3) and then the lapse date worked out
  // from it (4). SetLapseDate further down tells 4 alone.
  EXPECT_EQ(kindsOf([&] { patient->SetAcceptanceDate(EncodeDate(2020, 1, 1)); }), (Kinds{3, 4}));
  // 456 days on: 366 for the leap year 2020, then 31, 28 and 31 to reach 1 April 2021.
  EXPECT_EQ(patient->GetLapseDate(), EncodeDate(2021, 4, 1));
  EXPECT_EQ(observer->patient, patient.get());
  // Setting the value already held tells nothing, and the lapse date is not announced again
  // either.
  EXPECT_EQ(kindsOf([&] { patient->SetAcceptanceDate(EncodeDate(2020, 1, 1)); }), Kinds{});
  EXPECT_EQ(kindsOf([&] { patient->SetRecallDate(Today); }), Kinds{0});
  EXPECT_EQ(kindsOf([&] { patient->SetRecallDate(Today); }), Kinds{});
  EXPECT_EQ(kindsOf([&] { patient->SetHygienistRecallDate(Today); }), Kinds{1});
  EXPECT_EQ(kindsOf([&] { patient->SetHygienistRecallDate(Today); }), Kinds{});
  // The opening balance of 10 set here enters the two sums checked after SetTotals.
  EXPECT_EQ(kindsOf([&] { patient->SetOpeningBalance(10); }), Kinds{2});
  EXPECT_EQ(kindsOf([&] { patient->SetOpeningBalance(10); }), Kinds{});
  EXPECT_EQ(kindsOf([&] { patient->SetLapseDate(Today); }), Kinds{4});
  EXPECT_EQ(kindsOf([&] { patient->SetTotals({1, 2, 3, 4}, 5); }), Kinds{2});
  // The closed balance is the opening balance plus the second argument, 10 + 5, and the
  // outstanding balance is the opening balance plus the fourth total, 10 + 4.
  EXPECT_DOUBLE_EQ(patient->GetClosedBalance(), 15);
  EXPECT_DOUBLE_EQ(patient->GetOutstandingBalance(), 14);
  EXPECT_EQ(kindsOf([&] { patient->SetTotals({1, 2, 3, 4}, 5); }), Kinds{});
  // Plain setters tell nothing.
  EXPECT_EQ(kindsOf([&] {
              patient->SetSurname("Smith");
              patient->SetClosedBalance(3);
              patient->SetInitialAcceptanceDate(Today);
            }),
            Kinds{});
  patient->RemoveObserver(observer);
  // The date differs from the one held, so an observer still on the list would have been told 0.
  EXPECT_EQ(kindsOf([&] { patient->SetRecallDate(Today + 1); }), Kinds{});

  // A patient no shared reference holds yet tells nobody.
  TDentalPatient unheld;
  unheld.AddObserver(observer);
  EXPECT_EQ(kindsOf([&] {
              unheld.SetAcceptanceDate(Today);
              unheld.SetRecallDate(Today);
              unheld.SetOpeningBalance(1);
            }),
            Kinds{});
  // The lapse date is worked out even when nobody can be told; it does not hang on the observers.
  EXPECT_EQ(unheld.GetLapseDate(), Today + TDentalPatient::LapseDays);
}

TEST_F(PatientTest, SettersKeepTheirValuesInRange) {
  TDentalPatient patient;
  // Amounts are rounded to whole pence. 0.125 is exactly 12.5 pence and goes to the even 12; 0.135
  // goes to 14. An amount without a stored value is expected to be refused.
  const struct {
    double pounds;
    std::optional<double> stored;
  } amounts[] = {{17.5, 17.5},  {0.125, 0.12}, {0.135, 0.14}, {-2.5, -2.5},
                 {3e7, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt}};
  for (const auto& a : amounts) {
    // Starting from 1 shows that a refused amount leaves the earlier one in place.
    patient.SetAG3Amount(1);
    if (a.stored) {
      patient.SetAG3Amount(a.pounds);
      EXPECT_DOUBLE_EQ(patient.GetAG3Amount(), *a.stored) << a.pounds;
    } else {
      EXPECT_THROW(patient.SetAG3Amount(a.pounds), EArvaleError) << a.pounds;
      EXPECT_DOUBLE_EQ(patient.GetAG3Amount(), 1);
    }
  }
  // Counts outside 0 to 255 are brought to the nearer end and do not throw, unlike the amounts
  // above.
  for (const auto& [given, stored] : std::vector<std::pair<int32_t, int>>{{300, 255}, {-2, 0}, {17, 17}}) {
    patient.SetOpenCoursesCount(given);
    EXPECT_EQ(patient.GetOpenCoursesCount(), stored) << given;
  }
  // The count stops at 255. Wrapping round in a byte would leave 300 - 256 = 44, as if few letters
  // had been sent.
  for (int i = 0; i < 300; ++i) patient.IncDueLetters();
  EXPECT_EQ(patient.GetDueLettersCount(), 255);
  // A closed balance this small clears the letter count, here from 255.
  patient.SetClosedBalance(0.004);
  EXPECT_EQ(patient.GetDueLettersCount(), 0);
  // Half a penny exactly is not yet due; the balance has to be above it.
  patient.SetClosedBalance(0.005);
  EXPECT_FALSE(patient.GetIsDue());
  patient.SetClosedBalance(0.0051);
  EXPECT_TRUE(patient.GetIsDue());
  // The time of day is cut off, not rounded: 45000.9 stays on day 45000.
  patient.SetLastDueLetterDate(45000.9);
  EXPECT_EQ(patient.GetLastDueLetterDate(), 45000);
  EXPECT_THROW(patient.SetLastDueLetterDate(1e12), EArvaleError);

  // The result is the first day of the month reached, whatever day was given. November plus 14
  // months passes two year ends and gives January 2021.
  const TDateTime november = EncodeDate(2019, 11, 20);
  EXPECT_EQ(patient.AddMonths(14, november), EncodeDate(2021, 1, 1));
  EXPECT_EQ(patient.AddMonths(0, november), EncodeDate(2019, 11, 1));
  // Month 11 + 1 = 12 has to stay December of the same year; a plain remainder by 12 would give
  // month 0. One month more is the step into 2020.
  EXPECT_EQ(patient.AddMonths(1, november), EncodeDate(2019, 12, 1));
  EXPECT_EQ(patient.AddMonths(2, november), EncodeDate(2020, 1, 1));
  EXPECT_THROW(patient.AddMonths(-1, november), EArvaleError);

  // The alert and the recalls share one set. Clearing the recall flags must leave the alert, and
  // below, clearing the alert must leave both recalls.
  patient.SetMedicalAlert(true);
  patient.SetRecallFlags(0);
  EXPECT_EQ(patient.GetDentalStatus(), TDentalStatus{TDentalState::dsMedicalAlert});
  patient.SetRecallFlags(7);
  patient.SetMedicalAlert(false);
  EXPECT_EQ(patient.GetDentalStatus(), (TDentalStatus{TDentalState::dsRecall, TDentalState::dsHygienistRecall}));
}

TEST_F(PatientTest, FullNameStartsWithTheTitleWhenThereIsOne) {
  TDentalPatient patient;
  patient.SetForename("Jane");
  patient.SetSurname("Smith");
  // Without a title there is no leading space.
  EXPECT_EQ(patient.GetFullName(), "Jane Smith");
  patient.SetTitle("Dr");
  EXPECT_EQ(patient.GetFullName(), "Dr Jane Smith");
}

TEST_F(PatientTest, ANewPatientIsAcceptedTodayAndWritesNoneOfItsDefaults) {
  // The clock stands at noon, so the acceptance dates equal Today only if the time is dropped.
  testsupport::FixedClock clock(Today + 0.5);
  TDentalPatient patient;
  patient.SetNewPatientValues();
  EXPECT_EQ(patient.GetAcceptanceDate(), Today);
  EXPECT_EQ(patient.GetInitialAcceptanceDate(), Today);
  patient.SetInitialAcceptanceDate(0);
  patient.SetAcceptanceDate(0);
  // The lapse date is cleared last because SetAcceptanceDate sets it. What remains must match the
  // defaults record to the byte, so a new patient adds nothing else to the stream.
  patient.SetLapseDate(0);
  EXPECT_EQ(hexOf(ComponentToBytes(patient)), hexOf(fixture("patient-defaults.bin")));
}

}  // namespace

namespace {

// An import reader that sets the values it holds by property name.
class TValuesReader : public IImportReader {
public:
  // Applied in this order. The names are used without a check, so they have to be published
  // ordinal properties of the object read into.
  std::vector<std::pair<const char*, int64_t>> values;
  bool ReadPropertyHeader(uint8_t&, QString&) override { return false; }
  void ReadProperty(TPersistent&, uint8_t, const QString&) override {}
  void ReadValue(uint8_t, const QString&, TPersistent&, const TPropInfo&) override {}
  void ReadProperties(TPersistent& object) override {
    for (const auto& [name, value] : values) GetPropInfo(object, name)->SetOrd(&object, value);
  }
  void Execute() override {}
};

TEST_F(PatientTest, AnImportedPatientKeepsOnlyTheFeeTypeRecallsAndAcceptanceTheSourceGives) {
  testsupport::FixedClock clock(Today);
  auto patient = std::make_shared<TDentalPatient>();
  // This gives the patient today's acceptance dates, and with the fee type of 1 there is something
  // for the import to clear.
  patient->SetNewPatientValues();
  patient->SetFeeType(1);
  // IDentalPatient does not lead to IImport statically, so the cast crosses at run time to the
  // other interface of the same object and shares its ownership.
  auto import = std::dynamic_pointer_cast<IImport>(std::static_pointer_cast<IDentalPatient>(patient));
  ASSERT_TRUE(import);
  auto reader = std::make_shared<TValuesReader>();
  // The source gives one recall and no fee type, dentist recall or acceptance date. The 9 must
  // outlast the clearing, so clearing has to come before the reader's values; the values not given
  // end at zero.
  reader->values = {{"HygienistRecall", 9}, {"Code", 77}};
  import->Import(reader);
  EXPECT_TRUE(import->IsWanted());
  EXPECT_EQ(patient->GetCode(), 77);
  EXPECT_EQ(patient->GetHygienistRecall(), 9);
  EXPECT_EQ(patient->GetFeeType(), 0);
  EXPECT_EQ(patient->GetDentistRecall(), 0);
  EXPECT_EQ(patient->GetAcceptanceDate(), 0);
  EXPECT_EQ(patient->GetInitialAcceptanceDate(), 0);
}

}  // namespace

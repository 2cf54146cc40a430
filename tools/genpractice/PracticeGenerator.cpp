#include "tools/genpractice/PracticeGenerator.h"

#include "claims/records/DpdResponse.h"
#include "claims/records/EdiPrefs.h"
#include "claims/records/EdiTransmission.h"
#include "claims/records/ScheduleInfo.h"
#include "model/Appointments.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"

#include <cmath>
#include <random>

namespace {

// A portable stream of numbers: the same seed gives the same sequence everywhere.
class Random {
public:
  explicit Random(uint32_t seed) : m_engine(seed) {}
  uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_engine() % n); }
  bool percent(uint32_t p) { return below(100) < p; }

private:
  std::mt19937 m_engine;
};

const char* const Surnames[] = {"Adams", "Baker", "Clarke", "Davies", "Evans", "Foster", "Green", "Hughes",
                                "Irving", "James", "King", "Lewis", "Morgan", "Nash", "Owen", "Price"};
const char* const Forenames[] = {"Alice", "Brian", "Carol", "David", "Emma", "Frank", "Grace", "Henry"};
const char* const CategoryNames[] = {"Examination", "Scale & Polish", "Filling", "Crown", "Extraction",
                                     "Root Canal", "Emergency", "New Patient", "Denture", "Bridge",
                                     "Whitening", "Hygienist"};

class Bracket {
public:
  Bracket(ITarvisServer& server, int perBracket) : m_server(server), m_perBracket(perBracket) {
    m_server.BeginUpdate();
  }
  ~Bracket() { m_server.EndUpdate(); }
  void saved() {
    if (++m_count % m_perBracket == 0) {
      m_server.EndUpdate();
      m_server.BeginUpdate();
    }
  }

private:
  ITarvisServer& m_server;
  int m_perBracket;
  int64_t m_count = 0;
};

}  // namespace

std::vector<TDateTime> WorkingDays(TDateTime first, TDateTime last) {
  std::vector<TDateTime> days;
  for (TDateTime day = std::floor(first); day <= std::floor(last); day += 1) {
    const int weekDay = DayOfWeek(day);  // 1 Sunday ... 7 Saturday
    if (weekDay != 1 && weekDay != 7) days.push_back(day);
  }
  return days;
}

TPracticeGeneratorResult GeneratePractice(ITarvisServer& server, const TPracticeGeneratorOptions& options) {
  Random random(options.Seed);
  const TDateTime today = options.Today != 0 ? std::floor(options.Today) : EncodeDate(2026, 1, 15);
  TPracticeGeneratorResult result;

  // Staff: every fourth member with a book is a hygienist; two other staff.
  auto staff = std::make_shared<TStaff>();
  for (int i = 0; i < options.Staff; ++i) {
    TStaffMember* member = (i % 4 == 3) ? static_cast<TStaffMember*>(staff->NewHygienist())
                                        : static_cast<TStaffMember*>(staff->NewDentist());
    const QString surname = QString::fromLatin1(Surnames[i % std::size(Surnames)]);
    member->Name = QStringLiteral("%1 %2").arg(QString::fromLatin1(Forenames[i % std::size(Forenames)]), surname);
    member->SetInitials(surname.left(2).toUpper() + QString::number(i % 10));
    member->Color = 0x00A0A0A0u + uint32_t(random.below(0x5F5F5F));
    member->Order = i;
    result.StaffIDs.push_back(uint8_t(member->ID));
  }
  for (int i = 0; i < 2; ++i) staff->NewStaffMember()->Name = QStringLiteral("Reception %1").arg(i + 1);

  auto practice = std::make_shared<TPracticePreferences>();
  practice->SetPracticeName(QStringLiteral("Generated Dental Practice %1").arg(options.Seed));
  practice->SetPracticePhoneNumber(QStringLiteral("01632 960%1").arg(options.Seed % 1000, 3, 10, QChar('0')));

  auto appointmentPrefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = appointmentPrefs->GetRootCategory();
  std::vector<uint16_t> categories;
  for (const char* name : CategoryNames) {
    auto category = TCategory::Create(root);
    category->Text = QString::fromLatin1(name);
    appointmentPrefs->AssignNextCategoryID(*category);
    categories.push_back(uint16_t(category->ID));
  }

  {
    Bracket bracket(server, options.SavesPerBracket);
    server.Save(staff, true);
    server.Save(practice, true);
    server.Save(appointmentPrefs, true);
  }

  const std::vector<TDateTime> days = WorkingDays(today - 365.0 * options.Years, today + options.FutureDays);
  result.FirstDay = days.empty() ? today : days.front();
  result.LastDay = days.empty() ? today : days.back();
  const int64_t total = int64_t(days.size()) * options.Staff * options.AppointmentsPerDay;
  const double minute = 1.0 / 1440.0;
  {
    Bracket bracket(server, options.SavesPerBracket);
    for (TDateTime day : days) {
      for (size_t s = 0; s < result.StaffIDs.size(); ++s) {
        // The day fills from 8:00 in 10-minute slots, with gaps.
        int slot = 0;
        for (int n = 0; n < options.AppointmentsPerDay; ++n) {
          const int length = 1 + int(random.below(6));
          auto a = std::make_shared<TAppointment>();
          a->SetStaffID(result.StaffIDs[s]);
          a->SetLocation(uint8_t(s + 1));
          a->SetDateTime(day + (8 * 60 + 10 * slot) * minute);
          a->SetDuration(10 * length * minute);
          slot += length + int(random.below(2));
          if (random.percent(10)) a->SetNotes(QStringLiteral("Staff meeting"));
          else a->SetPatientID(1 + int32_t(random.below(uint32_t(options.PatientCount))));
          for (uint32_t c = random.below(4); c > 0; --c) a->AddCategory(categories[random.below(uint32_t(categories.size()))]);
          const bool past = day < today;
          const uint32_t roll = random.below(100);
          if (roll < 6) a->SetStatus(asCancelled);
          else if (past && roll < 9) a->SetStatus(asFailed);
          else if (past) {
            a->SetStatus(asCheckedOut);
            a->SetInTime(a->GetDateTime() - 5 * minute);
            a->SetOutTime(a->GetDateTime() + a->GetDuration());
          }
          if (random.percent(5)) a->SetRecall(true);
          if (!past && random.percent(30)) {
            a->SetRemindersSent(1);
            a->SetReminderCreditsUsed(1);
            a->SetReminderSentAt(today - 1 + 0.4);
          }
          server.Save(a, false);
          bracket.saved();
          ++result.Appointments;
          if (a->GetStatus() == asCancelled) ++result.Cancelled;
          if (a->GetRecall()) ++result.Recalls;
          if (options.OnProgress && result.Appointments % 5000 == 0) options.OnProgress(result.Appointments, total);
        }
      }
    }
  }

  // Running numbers and EDI records: a transmission per week, a schedule per month.
  {
    Bracket bracket(server, options.SavesPerBracket);
    auto edi = std::make_shared<TEdiPreferences>();
    edi->SetSiteNumber(QStringLiteral("A%1").arg(10000 + options.Seed % 90000));
    server.Save(edi, true);
    int32_t serial = 0;
    for (size_t i = 0; i < days.size(); i += 5) {
      if (days[i] >= today) break;
      auto transmission = std::make_shared<TEdiTransmission>();
      transmission->SetSerialNo(++serial);
      transmission->SetFileNumber(serial);
      transmission->SetPreparationTime(days[i] + 0.70);
      transmission->SetTransmissionTime(days[i] + 0.72);
      transmission->SetCourseCount(1 + int32_t(random.below(40)));
      transmission->SetFileNameOnly(QStringLiteral("E%1.edi").arg(serial, 6, 10, QChar('0')));
      transmission->SetStatus(TTransmissionStatus::tsAcknowledged);
      server.Save(transmission, false);
      bracket.saved();
      auto bulletin = std::make_shared<TDpdBulletin>();
      bulletin->SetInterchangeID(serial);
      bulletin->SetSegment(1);
      bulletin->SetTransmissionTime(days[i] + 1.3);
      bulletin->SetFileNameOnly(QStringLiteral("R%1.edi").arg(serial, 6, 10, QChar('0')));
      server.Save(bulletin, false);
      bracket.saved();
    }
    for (int month = 0; month < 12 * options.Years; ++month) {
      int year, mon, dayOfMonth;
      DecodeDate(today, year, mon, dayOfMonth);
      int m = mon - 1 - month;
      while (m <= 0) {
        m += 12;
        --year;
      }
      auto schedule = std::make_shared<TScheduleInfo>();
      schedule->SetDate(EncodeDate(year, m, 1));
      schedule->SetDateRequested(EncodeDate(year, m, 1) + 0.5);
      schedule->SetReceived(EncodeDate(year, m, 2) + 0.5);
      schedule->SetNumberOfItems(50 + int32_t(random.below(400)));
      server.Save(schedule, false);
      bracket.saved();
    }
    server.SetCounterValue(ctPatient, options.PatientCount);
    server.SetCounterValue(ctEdiFileNumber, serial);
    server.SetCounterValue(ctEdiTransmissionSerialNo, serial);
    server.SetCounterValue(ctEdiRef, serial * 20);
  }
  if (options.OnProgress) options.OnProgress(result.Appointments, total);
  return result;
}

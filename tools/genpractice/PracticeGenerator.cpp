#include "tools/genpractice/PracticeGenerator.h"
#include "tools/genpractice/Random.h"
#include "tools/genpractice/ChartLayout.h"

#include "model/claims/DpdResponse.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "model/Appointments.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScaleTree.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/NotesUnit.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/eDentalUtils.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/SharedRoutines.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <set>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every fourth member with a book is a hygienist, the others dentists.
bool isHygienist(int member) { return member % 4 == 3; }

using genpractice::Random;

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
    if (++m_count % m_perBracket == 0) restart();
  }
  void restart() {
    m_server.EndUpdate();
    m_server.BeginUpdate();
  }

private:
  ITarvisServer& m_server;
  int m_perBracket;
  int64_t m_count = 0;
};

// What the booking of an appointment lacked, which its first re-save adds.
enum TGrowth : uint8_t { gtNone, gtStatus, gtReminder, gtNote };

// An appointment's edits still to come.
struct PendingEdit {
  int32_t id = 0;
  uint8_t remaining = 0;  // re-saves still to come, the delete included
  bool remove = false;    // the last edit deletes it
  bool cancelled = false, recall = false;  // as it ends up
  TGrowth growth = gtNone;
  TAppointmentStatus status = asNormal;
  TDateTime inTime = 0, outTime = 0;
};

const char* const EditNotes[] = {"Patient rang to confirm", "Running late - ten minutes",
                                 "Needs a longer slot next time", "Prefers mornings",
                                 "Bring the new medical history form", "Asked for the hygienist as well"};

// Takes from a booked appointment what a later edit adds: the outcome of the visit
// (cancelled, failed, checked in and out), else the reminder, else nothing (the
// edit adds a note).
void strip(TAppointment& a, PendingEdit& edit) {
  if (a.GetStatus() != asNormal) {
    edit.growth = gtStatus;
    edit.status = a.GetStatus();
    edit.inTime = a.GetInTime();
    edit.outTime = a.GetOutTime();
    a.SetStatus(asNormal);
    a.SetInTime(0);
    a.SetOutTime(0);
  } else if (a.GetRemindersSent() != 0) {
    edit.growth = gtReminder;
    a.SetRemindersSent(0);
    a.SetReminderCreditsUsed(0);
    a.SetReminderSentAt(0);
  } else {
    edit.growth = gtNote;
  }
}

void grow(TAppointment& a, const PendingEdit& edit, Random& random, TDateTime today) {
  switch (edit.growth) {
  case gtStatus:
    a.SetStatus(edit.status);
    a.SetInTime(edit.inTime);
    a.SetOutTime(edit.outTime);
    break;
  case gtReminder:
    a.SetRemindersSent(1);
    a.SetReminderCreditsUsed(1);
    a.SetReminderSentAt(today - 1 + 0.4);
    break;
  case gtNote: {
    const QString note = QString::fromLatin1(EditNotes[random.below(std::size(EditNotes))]);
    a.SetNotes(a.GetNotes().isEmpty() ? note : a.GetNotes() + QStringLiteral("; ") + note);
    break;
  }
  case gtNone:
    break;
  }
}

// Surnames sharing prefixes (the surname indexes key on the first 8 characters), some
// with accents; streets and towns for varied addresses.
const char* const PatientSurnames[] = {"Smith", "Smithers", "Smithson", "Smithsonian", "MacDonald", "MacDougall",
                                       "McDonald", "Anderson", "Andersen", "Brown", "Browne", "Campbell",
                                       "O'Neill", "Ni\u00f1o", "Mu\u00f1oz", "Ch\u00e1vez", "Fran\u00e7ois", "Wilson"};
const char* const PatientForenames[] = {"Ailsa", "Bruce", "Catriona", "Douglas", "Eilidh", "Fergus", "Gr\u00e1inne",
                                        "Hamish", "Iona", "Jamie", "Kirsty", "Lachlan", "Morag", "Ren\u00e9e"};
const char* const Streets[] = {"High Street", "Main Street", "Church Road", "Station Road", "Mill Lane", "Castle Wynd"};
const char* const Towns[] = {"Arvale", "Kirkton", "Dunmore", "Inverbeg", "Strathmuir"};
const char* const NoteTexts[] = {"Scale and polish", "Patient anxious, went well", "X-rays taken\r\nNo caries",
                                 "Discussed flossing", "Crown prep UR6"};

// The fee lines the generated courses are priced from: the NHS fee and patient charge
// (fee type 1) and the private fee (fee type 2) of each code, and where on the mouth
// an item of it goes.
enum TItemPlace : uint8_t { ipMouth, ipTooth, ipFilling };
struct TFeeLine {
  const char* category;
  const char* code;
  const char* description;
  double nhsFee, nhsCharge, privateFee;
  TItemPlace place;
};
const TFeeLine FeeLines[] = {
    {"Diagnosis", "0101", "Examination", 10.00, 8.00, 35.00, ipMouth},
    {"Radiographs", "0201", "Small film", 4.00, 3.20, 15.00, ipMouth},
    {"Periodontal", "1001", "Scale and polish", 12.00, 9.60, 45.00, ipMouth},
    {"Prevention", "1021", "Fissure sealants", 5.00, 4.00, 20.00, ipTooth},
    {"Fillings", "1401", "One surface", 10.00, 8.00, 55.00, ipFilling},
    {"Fillings", "1402", "Two surfaces", 15.00, 12.00, 70.00, ipFilling},
    {"Fillings", "1420", "Resin two or more", 25.00, 20.00, 90.00, ipFilling},
    {"Fillings", "1421", "Resin one", 12.00, 9.60, 60.00, ipFilling},
    {"Extractions", "2101", "Extraction", 10.00, 8.00, 80.00, ipTooth},
    {"Crowns", "6202", "Crown", 100.00, 80.00, 450.00, ipTooth},
};
// The codes the NHS rules engine prices items of the codes above into besides their
// own, with the NHS fee and patient charge of each: the bands of a count of items (a
// band line priced once for its items: 6202 up to three crowns, 6202b four or five,
// 6202c more), the second and third small film and the films beyond them with their
// cap, the fillings the surfaces make (1403, 1404) and the maximum fee of a tooth's
// fillings (1470). Only the dated scale of fee lines, which the engine reads, holds
// them; the private fee is the base code's. A fee line is comma text: no commas in
// the descriptions.
struct TEngineLine {
  const char* base;
  const char* code;
  const char* description;
  double nhsFee, nhsCharge;
};
const TEngineLine EngineLines[] = {
    {"0201", "0201b", "Two small films", 6.00, 4.80},
    {"0201", "0201c", "Three small films", 8.00, 6.40},
    {"0201", "0201d", "Each further small film", 1.50, 1.20},
    {"0201", "0201e", "Further small films maximum", 12.00, 9.60},
    {"1021", "1021b", "Fissure sealants 5-9 teeth", 8.00, 6.40},
    {"1021", "1021c", "Fissure sealants 10-16 teeth", 11.00, 8.80},
    {"1021", "1021d", "Fissure sealants 17 or more teeth", 14.00, 11.20},
    {"1401", "1403", "Three surfaces", 20.00, 16.00},
    {"1401", "1404", "Mesial occlusal and distal", 24.00, 19.20},
    {"1401", "1470", "Maximum fee for the fillings of a tooth", 22.80, 18.24},
    {"2101", "2101b", "Extraction 2 teeth", 15.00, 12.00},
    {"2101", "2101c", "Extraction 3-4 teeth", 25.00, 20.00},
    {"2101", "2101d", "Extraction 5-9 teeth", 40.00, 32.00},
    {"2101", "2101e", "Extraction 10-16 teeth", 60.00, 48.00},
    {"2101", "2101f", "Extraction 17 or more teeth", 80.00, 64.00},
    {"6202", "6202b", "Crowns 4-5", 250.00, 200.00},
    {"6202", "6202c", "Crowns 6 or more", 400.00, 320.00},
};
const char* const FreeTexts[] = {"Advice given", "Oral hygiene instruction", "Review in six months"};
constexpr int32_t PrivateFeeType = 2;
// The named scales of the fee-scale tree, numbered as the patients' fee types.
const char* const FeeScaleNames[] = {"NHS", "Private"};

// The day the generated fee scales apply from: 1 April eleven years before today,
// before the first generated course.
TDateTime feeScaleDate(TDateTime today) {
  int year, month, day;
  DecodeDate(today, year, month, day);
  return EncodeDate(year - 11, 4, 1);
}

const TFeeLine& feeLineOf(const char* code) {
  for (const TFeeLine& line : FeeLines)
    if (std::strcmp(line.code, code) == 0) return line;
  throw std::logic_error(std::string("no fee line of ") + code);
}

// The dated scale of fee lines the NHS rules engine reads (the items' codes and the
// codes the engine prices them into): a maximum patient charge of 384.00 and a
// prior-approval limit of 390.00.
std::shared_ptr<TFeeScale2> datedFeeScale(TDateTime today) {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(feeScaleDate(today));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  const auto addLine = [&](const char* category, const char* code, const char* description, double nhsFee,
                           double nhsCharge, double privateFee) {
    scale->GetFees().Add(Format(u"%s,%s,%s,%s,%.2f,%.2f,%.2f,%.2f",
                                {QString::fromLatin1(category), QString::fromLatin1(code),
                                 QString::fromLatin1(description), QString::fromLatin1(code), nhsFee, nhsCharge,
                                 privateFee, privateFee}));
  };
  for (const TFeeLine& line : FeeLines)
    addLine(line.category, line.code, line.description, line.nhsFee, line.nhsCharge, line.privateFee);
  for (const TEngineLine& line : EngineLines) {
    const TFeeLine& base = feeLineOf(line.base);
    addLine(base.category, line.code, line.description, line.nhsFee, line.nhsCharge, base.privateFee);
  }
  return scale;
}

// The fee scales the courses are priced from: the dated scale of fee lines, and the
// fee-scale tree with a named scale per fee type, each with one dated version holding
// an item per code. Returns the dated scale.
std::shared_ptr<TFeeScale2> generateFeeScales(ITarvisServer& server, TDateTime today) {
  const TDateTime date = feeScaleDate(today);
  const std::shared_ptr<TFeeScale2> scale = datedFeeScale(today);
  server.Save(scale, false);

  auto tree = std::make_shared<TFeeScales>();
  for (size_t feeType = 1; feeType <= std::size(FeeScaleNames); ++feeType) {
    auto version = std::make_shared<TFeeScale>();
    version->SetDate(date);
    for (const TFeeLine& line : FeeLines) {
      auto item = TFeeItem::Create(version.get());
      item->Code = QString::fromLatin1(line.code);
      item->Description = QString::fromLatin1(line.description);
      item->Price = feeType == 1 ? line.nhsFee : line.privateFee;
    }
    server.Save(version, false);
    auto named = TNamedFeeScale::Create(tree.get());
    named->FolderName = QString::fromLatin1(FeeScaleNames[feeType - 1]);
    auto proxy = TFeeScaleProxy::Create(named.get());
    proxy->SetDate(date);
    proxy->SetFeeScaleID(version->GetID());
  }
  tree->SetDefaultID(1);
  server.Save(tree, true);
  return scale;
}

// The generator's own sums of a patient's courses (no pricing engine): each item's
// stored fee and patient charge, estimated and completed, and the completed charge of
// the complete courses.
struct TCourseSums {
  TPatientTotals totals{};
  double completedCoursesCharge = 0;
  int openCourses = 0;
  int64_t items = 0;
};

const int32_t Teeth[] = {11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 27, 28,
                         31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43, 44, 45, 46, 47, 48};
const char* const ExtractionCode = "2101";
constexpr uint8_t MissingTooth = 0, DeciduousTooth = 1, RetainedTooth = 2;

// The number an item on a chart place takes for the course's tooth there: a
// deciduous (or retained deciduous) tooth is numbered 40 on from its place, as the
// charting page numbers it.
int32_t chartedTooth(const TTreatmentCourse& course, int32_t place) {
  const uint8_t type = course.GetToothType(place);
  return type == DeciduousTooth || type == RetainedTooth ? place + 40 : place;
}

// The teeth (as items number them) that complete extractions of the courses took out.
void addExtractions(const TTreatmentCourse& course, std::set<int32_t>& extracted) {
  for (int i = 0; i < course.Treatments().Count(); ++i) {
    const TTreatment& item = *course.Treatments().GetItem(i);
    if (item.GetComplete() && item.GetIsCoded() && item.GetTooth() != 0 &&
        item.GetText() == QLatin1String(ExtractionCode))
      extracted.insert(item.GetTooth());
  }
}

// A course's teeth as a patient's first course gets them for the patient's age on
// the course's day, less the teeth extracted in the patient's earlier courses.
void chartTeeth(TTreatmentCourse& course, const TDentalPatient& patient, const std::set<int32_t>& extracted) {
  course.AssignToothFlags(nullptr, WholeYearsBetween(patient.GetDOB(), course.GetDate()));
  for (const int32_t place : Teeth)
    if (extracted.count(chartedTooth(course, place))) course.SetToothType(place, MissingTooth);
}

// The tooth an item goes on: one of the course's teeth that are there (any when none
// is), drawn with one draw whatever the chart holds.
int32_t drawTooth(const TTreatmentCourse& course, Random& random) {
  std::vector<int32_t> present;
  for (const int32_t place : Teeth)
    if (course.GetToothType(place) != MissingTooth) present.push_back(place);
  if (present.empty()) return Teeth[random.below(uint32_t(std::size(Teeth)))];
  return chartedTooth(course, present[random.below(uint32_t(present.size()))]);
}

// A patient's courses from its first acceptance to today, the last one open now and
// then; a heavy patient's courses are priced by the legacy engine whatever their date.
std::shared_ptr<TCourses> makeCourses(TDentalPatient& patient, Random& random, TDateTime today, int courseCount,
                                      int itemsPerCourse, bool legacy, bool claimedBefore, TCourseSums& sums) {
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(patient.GetID());
  const TDateTime first = std::max(patient.GetInitialAcceptanceDate(), today - 3650);
  const double spacing = courseCount > 0 ? std::max(1.0, std::floor((today - first) / courseCount)) : 1;
  const bool private_ = patient.GetFeeType() == PrivateFeeType;
  std::set<int32_t> extracted;
  for (int c = 0; c < courseCount; ++c) {
    auto& course = dynamic_cast<TTreatmentCourse&>(*courses->AddCourse());
    const TDateTime date = std::min(today, first + std::floor(c * spacing) + random.below(uint32_t(spacing)));
    course.SetDate(date);
    chartTeeth(course, patient, extracted);
    course.SetPatientID(patient.GetID());
    course.SetDefaultFeeType(patient.GetFeeType());
    course.SetDefaultStaffID(patient.GetDentist());
    course.SetExemption(patient.GetExemptionType());
    if (legacy) course.SetUseLegacyFeeCalculator(true);
    // The last course is open now and then; every earlier one is complete.
    const bool open = c == courseCount - 1 && random.percent(30);
    const int items = itemsPerCourse > 0 ? itemsPerCourse : 1 + int(random.below(8));
    for (int i = 0; i < items; ++i) {
      auto item = course.NewTreatment();
      item->BeginUpdate();
      TTreatmentStatus status{TTreatmentState::tsEstimate};
      double fee = 0, charge = 0;
      if (random.percent(8)) {
        item->SetFeeType(PrivateFeeType);
        item->SetText(QString::fromLatin1(FreeTexts[random.below(uint32_t(std::size(FreeTexts)))]));
        status.Include(TTreatmentState::tsFreeText);
      } else {
        const TFeeLine& line = FeeLines[random.below(uint32_t(std::size(FeeLines)))];
        item->SetText(QString::fromLatin1(line.code));
        fee = private_ ? line.privateFee : line.nhsFee;
        charge = private_ ? line.privateFee : line.nhsCharge;
        if (patient.GetExemptionType() != etNone && !private_) charge = 0;
        if (line.place != ipMouth) item->SetTooth(drawTooth(course, random));
        if (line.place == ipFilling) item->SetSurfaces(TSurfaces::FromBits(1u + random.below(127u)));
      }
      // Every item of a complete course is complete, some of the open one.
      const bool complete = !open || random.percent(40);
      if (complete) status.Include(TTreatmentState::tsComplete);
      item->SetStatus(status);
      item->SetDate(date + (complete ? random.below(20) : 0));
      item->SetFees(fee, charge);
      item->EndUpdate();
      sums.totals[0] += fee;
      sums.totals[2] += charge;
      if (complete) {
        sums.totals[1] += fee;
        sums.totals[3] += charge;
        if (!open) sums.completedCoursesCharge += charge;
      }
    }
    sums.items += items;
    if (open) ++sums.openCourses;
    else {
      course.SetCompletionDate(std::min(today, date + 20));
      addExtractions(course, extracted);
      // Claimed and paid long ago where the practice has a claim run of this month.
      if (claimedBefore) course.SetEdiStatus(private_ ? esDontSend : esComplete);
    }
  }
  return courses;
}

// Returns the dated fee scale the courses are priced from.
std::shared_ptr<TFeeScale2> generatePatients(ITarvisServer& server, const TPracticeGeneratorOptions& options,
                                             TDateTime today, TPracticeGeneratorResult& result) {
  // A stream of its own, so that the appointments' stream stays as it was.
  Random random(options.Seed ^ 0x9E3779B9u);
  Bracket bracket(server, options.SavesPerBracket);
  std::shared_ptr<TFeeScale2> feeScale = generateFeeScales(server, today);
  const auto pick = [&](const auto& table) { return QString::fromUtf8(table[random.below(uint32_t(std::size(table)))]); };
  // A patient's dentist is a dentist: every fourth member with a book is a hygienist.
  std::vector<uint8_t> dentists;
  for (size_t i = 0; i < result.StaffIDs.size(); ++i)
    if (!isHygienist(int(i))) dentists.push_back(result.StaffIDs[i]);
  // The numbers come from the patient counter as one run: the first drawn, the counter
  // set to the last at the end (each draw of its own would cost a sync).
  const int32_t firstCode = options.Patients > 0 ? server.NextCounterValue(ctPatient) : 0;
  for (int i = 0; i < options.Patients; ++i) {
    const bool heavy = i < options.HeavyPatients;
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetCode(firstCode + i);
    patient->SetSurname(pick(PatientSurnames));
    patient->SetForename(pick(PatientForenames));
    patient->SetTitle(random.percent(30) ? QStringLiteral("Mrs") : QString());
    patient->SetSex(random.percent(50) ? sexFemale : sexMale);
    // A fifth under 18.
    const bool child = i % 5 == 4;
    const int age = child ? 2 + int(random.below(15)) : 19 + int(random.below(70));
    patient->SetDOB(std::floor(today - 365.25 * age - random.below(365)));
    QString address = QStringLiteral("%1 %2").arg(1 + random.below(200)).arg(pick(Streets));
    for (uint32_t extra = random.below(4); extra > 0; --extra) address += QStringLiteral("\r\nFlat %1").arg(1 + random.below(9));
    address += QStringLiteral("\r\n") + pick(Towns);
    patient->SetAddress(address);
    patient->SetPostcode(QStringLiteral("AV%1 %2AB").arg(1 + random.below(9)).arg(random.below(10)));
    patient->SetHomePhone(QStringLiteral("01632 %1").arg(random.below(1000000), 6, 10, QChar('0')));
    if (!dentists.empty()) patient->SetDentist(dentists[random.below(uint32_t(dentists.size()))]);
    // Heavy patients are NHS patients, whose courses the legacy engine prices.
    patient->SetFeeType(heavy ? 1 : 1 + int32_t(random.below(2)));
    const TDateTime accepted = today - random.below(3650);
    patient->SetInitialAcceptanceDate(accepted - random.below(1000));
    patient->SetAcceptanceDate(accepted);
    patient->SetLastVisit(today - random.below(700));
    if (random.percent(80)) patient->SetRecallDate(today - 60 + random.below(300));
    if (random.percent(40)) patient->SetHygienistRecallDate(today - 30 + random.below(200));
    patient->SetRecallType(random.percent(70) ? TRecallType::rtLetter : TRecallType::rtSms);
    // The patient window saves a patient recalled by SMS only with a mobile number: one
    // of the numbers kept for drama, from the patient's number (no draw of its own, so
    // that a seed makes the practice it made before).
    if (patient->GetRecallType() == TRecallType::rtSms)
      patient->SetMobilePhone(QStringLiteral("07700 900%1").arg((firstCode + i) % 1000, 3, 10, QChar('0')));
    patient->SetExemptionType(child ? etUnder18 : random.percent(15) ? etIncomeSupport : etNone);
    patient->SetMedicalAlert(random.percent(10));
    server.Save(patient, false);
    bracket.saved();

    // Courses: most patients have a few, the heavy ones many.
    TCourseSums sums;
    const int courseCount = heavy ? options.HeavyCourses : int(random.below(5));
    if (courseCount > 0) {
      auto courses = makeCourses(*patient, random, today, courseCount, heavy ? options.HeavyCourseItems : 0, heavy,
                                 options.ClaimPercent > 0, sums);
      server.Save(courses, false);
      bracket.saved();
      patient->SetCoursesID(courses->GetID());
      result.Courses += courseCount;
      result.Items += sums.items;
    }

    // Payments and notes: most patients have a few, the heavy ones many.
    const uint32_t paymentCount = heavy ? uint32_t(options.HeavyItems) : random.below(6);
    const uint32_t noteCount = heavy ? uint32_t(options.HeavyItems) : random.below(4);
    double paid = 0;
    if (paymentCount > 0) {
      auto payments = std::make_shared<TPayments>();
      payments->SetLinkID(patient->GetID());
      for (uint32_t n = 0; n < paymentCount; ++n) {
        auto payment = payments->AddPayment();
        payment->SetDate(today - random.below(3000));
        payment->SetAmount(double(5 + random.below(20000)) / 100.0);
        payment->SetPaymentType(TPaymentType(random.below(7)));
        payment->SetStaffID(patient->GetDentist());
        paid += payment->GetAmount();
      }
      server.Save(payments, false);
      bracket.saved();
      patient->SetPaymentsID(payments->GetID());
      result.Payments += paymentCount;
    }
    if (noteCount > 0) {
      auto notes = std::make_shared<TNotes>();
      notes->SetLinkID(patient->GetID());
      // Drawn as before, then added in the order they were written (the Notes page
      // shows the stored order reversed as newest first), each in the working day.
      std::vector<std::pair<TDateTime, QString>> written;
      for (uint32_t n = 0; n < noteCount; ++n) {
        const TDateTime when = today - random.below(3000) + (8 * 60 + random.below(480)) / 1440.0;
        written.emplace_back(when, pick(NoteTexts));
      }
      std::stable_sort(written.begin(), written.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [when, text] : written) {
        auto note = notes->AddNote();
        note->SetDateTime(when);
        note->SetStaffID(patient->GetDentist());
        note->SetNotes(text);
      }
      server.Save(notes, false);
      bracket.saved();
      patient->SetNotesID(notes->GetID());
      result.Notes += noteCount;
    }
    // The stored balances as the generator's own sums, as the balance recalculation
    // forms them: the courses' totals with the payments taken off the fourth, and
    // the charge of the complete courses less the payments.
    TPatientTotals totals = sums.totals;
    totals[3] -= paid;
    patient->SetTotals(totals, sums.completedCoursesCharge - paid);
    patient->SetOpenCoursesCount(sums.openCourses);
    if (courseCount > 0 || paymentCount > 0 || noteCount > 0) {
      server.Save(patient, false);
      bracket.saved();
    }
    result.PatientIDs.push_back(patient->GetID());
  }
  if (options.Patients > 1) server.SetCounterValue(ctPatient, firstCode + options.Patients - 1);
  return feeScale;
}

// The claim run's courses: completed NHS courses of the last month, priced by the
// legacy engine from the fee lines, with the claim's options, some with a periodontal
// chart. Ready ones wait to be claimed; sent ones carry their EDI reference and the
// transmission they went in (status sent, the board's answers still to come) and what
// the engine prices them at from the fee scale, which the board pays. The patients get
// a CHI number valid for their sex and their stored balances grow by the course as the
// balance recalculation sums them.
void generateClaimRun(ITarvisServer& server, const TPracticeGeneratorOptions& options, TDateTime today,
                      IFeeScale2& feeScale, TPracticeGeneratorResult& result, int32_t& serial, int32_t& ediRef) {
  if (options.ClaimPercent <= 0 || result.PatientIDs.empty()) return;
  Random random(options.Seed ^ 0x85EBCA6Bu);
  Bracket bracket(server, options.SavesPerBracket);
  TNHSRules engine;
  engine.BuildRuleTable();

  // Every dentist claims under a list number and a PIN.
  if (auto staff = std::dynamic_pointer_cast<TStaff>(server.Get(TStaff::FixedID))) {
    for (int i = 0; i < staff->DentistCount(); ++i) {
      staff->GetDentist(i)->NHSNumber = QStringLiteral("L%1").arg(40100 + i);
      staff->GetDentist(i)->EdiPin = 500 + i;
    }
    server.Save(staff, false);
    bracket.saved();
  }

  // The month's four weekly transmissions, still waiting for the board's answers.
  std::vector<std::shared_ptr<TEdiTransmission>> transmissions;
  for (int week = 4; week >= 1; --week) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(++serial);
    transmission->SetFileNumber(serial);
    transmission->SetPreparationTime(today - 7 * week + 0.70);
    transmission->SetTransmissionTime(today - 7 * week + 0.72);
    transmission->SetFileNameOnly(QStringLiteral("A0DPD%1.snd").arg(serial % 1000, 3, 10, QChar('0')));
    transmission->SetStatus(TTransmissionStatus::tsSent);
    server.Save(transmission, false);
    transmissions.push_back(transmission);
    result.SentSerials.push_back(serial);
  }
  std::vector<int32_t> sentPerTransmission(transmissions.size(), 0);

  for (size_t p = size_t(std::min<int>(options.HeavyPatients, int(result.PatientIDs.size())));
       p < result.PatientIDs.size(); ++p) {
    const uint32_t roll = random.below(100);
    const bool ready = roll < uint32_t(options.ClaimPercent);
    const bool sent = !ready && roll < uint32_t(2 * options.ClaimPercent);
    if (!ready && !sent) continue;
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server.Get(result.PatientIDs[p]));
    if (!patient) continue;
    std::shared_ptr<TCourses> courses;
    if (patient->GetCoursesID() != 0) courses = std::dynamic_pointer_cast<TCourses>(server.Get(patient->GetCoursesID()));
    if (!courses) {
      courses = std::make_shared<TCourses>();
      courses->SetPatientID(patient->GetID());
    }

    QString chi;
    for (uint32_t n = 1000 + random.below(8000); TeDentalUtils::ChiNumberState(chi, patient->GetSex()) != 2; ++n)
      chi = FormatDateTime(u"ddmmyy", patient->GetDOB()) + QString::number(n % 10000).rightJustified(4, QChar('0'));
    patient->SetChiNumber(chi);

    auto& course = dynamic_cast<TTreatmentCourse&>(*courses->AddCourse());
    const size_t week = random.below(uint32_t(transmissions.size()));
    // A sent course was completed before its transmission; a ready one in the month.
    const TDateTime completed = sent ? std::floor(transmissions[week]->GetPreparationTime()) - random.below(6)
                                     : today - random.below(28);
    const TDateTime date = completed - 7 - random.below(60);
    course.SetDate(date);
    {
      std::set<int32_t> extracted;
      for (int c = 0; c + 1 < courses->CourseCount(); ++c) addExtractions(*courses->Courses().GetCourse(c), extracted);
      chartTeeth(course, *patient, extracted);
    }
    course.SetPatientID(patient->GetID());
    course.SetDefaultFeeType(TTreatment::NhsFeeType);
    course.SetDefaultStaffID(patient->GetDentist());
    course.SetExemption(patient->GetExemptionType());
    course.SetUseLegacyFeeCalculator(true);
    // The claim's options.
    course.SetXRaysAvailable(random.percent(30));
    course.SetModelsAvailable(random.percent(5));
    if (random.percent(3)) course.SetTrauma(true);
    if (random.percent(10)) course.SetObservations(QStringLiteral("Patient attended for review; advised on oral hygiene"));
    // A periodontal chart on some: the six sextants' scores and a few pockets.
    if (random.percent(25)) {
      for (int sextant = 1; sextant <= 6; ++sextant) {
        course.SetCpitn(sextant, uint8_t(random.below(5)));
        course.SetBrushing(sextant, uint8_t(random.below(4)));
        course.SetInterdental(sextant, uint8_t(random.below(4)));
      }
      for (uint32_t pocket = 1 + random.below(6); pocket > 0; --pocket)
        course.SetPocketText(1 + int32_t(random.below(32)), QStringLiteral("%1 %2 %3").arg(2 + random.below(5)).arg(2 + random.below(5)).arg(2 + random.below(5)));
    }
    double fee = 0, charge = 0;
    const int items = 1 + int(random.below(5));
    for (int i = 0; i < items; ++i) {
      const TFeeLine& line = FeeLines[random.below(uint32_t(std::size(FeeLines)))];
      auto item = course.NewTreatment();
      item->BeginUpdate();
      item->SetFeeType(TTreatment::NhsFeeType);
      item->SetText(QString::fromLatin1(line.code));
      if (line.place != ipMouth) item->SetTooth(drawTooth(course, random));
      if (line.place == ipFilling) item->SetSurfaces(TSurfaces::FromBits(1u + random.below(127u)));
      item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
      item->SetDate(date + random.below(uint32_t(std::max(1.0, completed - date))));
      const double itemCharge = patient->GetExemptionType() != etNone ? 0 : line.nhsCharge;
      item->SetFees(line.nhsFee, itemCharge);
      item->EndUpdate();
      fee += line.nhsFee;
      charge += itemCharge;
    }
    course.SetCompletionDate(completed);
    if (ready) {
      course.SetEdiStatus(esReadyToSend);
      ++result.ClaimsReady;
    } else {
      course.SetEDIRef(++ediRef);
      course.SetEdiStatus(esSent);
      course.SetEdiTransmissionID(transmissions[week]->GetID());
      course.SetEdiSentDate(transmissions[week]->GetTransmissionTime());
      ++sentPerTransmission[week];
    }
    server.Save(courses, false);
    bracket.saved();
    if (sent) {
      // Paid as the program prices the course, not as the sum of its items: the
      // engine prices a band of items once.
      const std::shared_ptr<ICoursePricing> priced =
          engine.BuildPricing(course, TTreatmentState::tsComplete, feeScale);
      TSentClaim claim;
      claim.EdiRef = ediRef;
      claim.CoursesID = courses->GetID();
      claim.Serial = transmissions[week]->GetSerialNo();
      claim.FeePence = AmountToPence(priced->GetTotalFee());
      claim.ChargePence = AmountToPence(priced->GetTotalPatientCharge());
      claim.ChiNumber = chi;
      claim.Rejected = random.percent(3);
      result.SentClaims.push_back(claim);
    }

    patient->SetCoursesID(courses->GetID());
    TPatientTotals totals = patient->GetTotalsData();
    for (const size_t k : {0, 1}) totals[k] += fee;
    for (const size_t k : {2, 3}) totals[k] += charge;
    patient->SetTotals(totals, patient->GetClosedBalance() + charge);
    server.Save(patient, false);
    bracket.saved();
    ++result.Courses;
    result.Items += items;
  }
  for (size_t t = 0; t < transmissions.size(); ++t) {
    transmissions[t]->SetCourseCount(sentPerTransmission[t]);
    server.Save(transmissions[t], false);
  }
}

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
  result.Today = today;

  // Staff: dentists and hygienists as isHygienist says; two other staff.
  auto staff = std::make_shared<TStaff>();
  for (int i = 0; i < options.Staff; ++i) {
    TStaffMember* member = isHygienist(i) ? static_cast<TStaffMember*>(staff->NewHygienist())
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
  if (options.Patients > 0) {
    // The stored balances, open-course counts and lapse dates are the generator's
    // own: the start-up recalculations need not run over them.
    practice->SetOpenCoursesDone(true);
    practice->SetBalanceRecalcDone(true);
    practice->SetLapseDatesDone(true);
    TStringList names;
    for (const char* name : FeeScaleNames) names.Add(QString::fromLatin1(name));
    practice->SetFeeScaleNames(names);
  }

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
    if (options.ChartLayout) server.Save(MakeEverydayChartLayout(), true);
  }
  std::shared_ptr<TFeeScale2> feeScale;
  if (options.Patients > 0) feeScale = generatePatients(server, options, today, result);

  const std::vector<TDateTime> days = WorkingDays(today - 365.0 * options.Years, today + options.FutureDays);
  result.FirstDay = days.empty() ? today : days.front();
  result.LastDay = days.empty() ? today : days.back();
  const int64_t total = int64_t(days.size()) * options.Staff * options.AppointmentsPerDay;
  const double minute = 1.0 / 1440.0;

  // The edits still to come, by the index of the day they happen on. A bracket
  // covers BracketDays days and every edit of its appointments happens inside it:
  // an edit of a block from an earlier bracket would cost a sync of its own.
  std::vector<std::vector<PendingEdit>> edits(days.size());
  const auto replay = [&](size_t dayIndex, size_t bracketEnd) {
    // An edit may queue the next one on the same day: the list is walked by index.
    auto& due = edits[dayIndex];
    for (size_t i = 0; i < due.size(); ++i) {
      PendingEdit edit = due[i];
      if (edit.remaining == 1 && edit.remove) {
        server.Delete(edit.id);
        ++result.Deleted;
        if (edit.cancelled) --result.Cancelled;
        if (edit.recall) --result.Recalls;
        continue;
      }
      auto a = std::dynamic_pointer_cast<TAppointment>(server.Get(edit.id));
      if (edit.growth != gtNone) {
        grow(*a, edit, random, today);
        ++result.Grown;
        edit.growth = gtNone;
      }
      server.Save(a, false);
      ++result.Resaves;
      if (--edit.remaining > 0) edits[std::min(dayIndex + 1 + random.below(5), bracketEnd)].push_back(edit);
    }
    due.clear();
    due.shrink_to_fit();
  };

  {
    Bracket bracket(server, options.SavesPerBracket);
    const size_t bracketDays = size_t(std::max(1, options.BracketDays));
    for (size_t dayIndex = 0; dayIndex < days.size(); ++dayIndex) {
      const TDateTime day = days[dayIndex];
      const size_t bracketEnd = std::min(days.size() - 1, (dayIndex / bracketDays + 1) * bracketDays - 1);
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
          else if (!result.PatientIDs.empty()) a->SetPatientID(result.PatientIDs[random.below(uint32_t(result.PatientIDs.size()))]);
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

          // Re-saved one to three times; the first re-save of some adds what the
          // booking lacked (so the block grows and moves to the end of the file),
          // and a few are deleted on their last edit.
          PendingEdit edit;
          edit.remaining = uint8_t(1 + random.below(3));
          edit.remove = random.percent(options.DeletePercent);
          edit.cancelled = a->GetStatus() == asCancelled;
          edit.recall = a->GetRecall();
          if (random.percent(options.GrowPercent)) strip(*a, edit);

          server.Save(a, false);
          edit.id = a->GetID();
          edits[std::min(dayIndex + random.below(options.EditLagDays + 1), bracketEnd)].push_back(edit);
          ++result.Appointments;
          if (edit.cancelled) ++result.Cancelled;
          if (edit.recall) ++result.Recalls;
          if (options.OnProgress && result.Appointments % 5000 == 0) options.OnProgress(result.Appointments, total);
        }
      }
      replay(dayIndex, bracketEnd);
      if (dayIndex == bracketEnd) bracket.restart();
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
    int32_t ediRef = serial * 20;
    if (feeScale) generateClaimRun(server, options, today, *feeScale, result, serial, ediRef);
    if (result.PatientIDs.empty()) server.SetCounterValue(ctPatient, options.PatientCount);
    server.SetCounterValue(ctEdiFileNumber, serial);
    server.SetCounterValue(ctEdiTransmissionSerialNo, serial);
    server.SetCounterValue(ctEdiRef, ediRef);
  }
  if (options.OnProgress) options.OnProgress(result.Appointments, total);
  return result;
}

QString WriteFeeScaleFile(const QString& folder, TDateTime today) {
  const std::shared_ptr<TFeeScale2> scale = datedFeeScale(today);
  if (!QDir().mkpath(folder)) throw EArvaleError(Format(u"Could not make the folder %s", {folder}));
  const QString path = QDir(folder).filePath(FormatDateTime(u"\"FeeScale-\"yyyymmdd\".txt\"", scale->GetDate()));
  scale->SaveToFile(path);
  return path;
}

int64_t PlannedAppointments(const TPracticeGeneratorOptions& options) {
  const TDateTime today = options.Today != 0 ? std::floor(options.Today) : EncodeDate(2026, 1, 15);
  return int64_t(WorkingDays(today - 365.0 * options.Years, today + options.FutureDays).size()) * options.Staff *
         options.AppointmentsPerDay;
}

int64_t EstimatedPracticeBytes(const TPracticeGeneratorOptions& options) {
  // Measured on generated practices: a booked appointment with its edits takes
  // about BytesPerAppointment in the data file and the key file together; the
  // journal of one bracket comes on top.
  // A patient with its containers (the first save of the patient left free) about
  // BytesPerPatient, a heavy one about BytesPerHeavyPatient more.
  constexpr int64_t BytesPerAppointment = 560;
  constexpr int64_t BytesPerPatient = 4096;
  constexpr int64_t BytesPerHeavyPatient = 512 << 10;
  constexpr int64_t Fixed = 64 << 20;
  const int64_t patients = int64_t(options.Patients) * BytesPerPatient +
                           int64_t(std::min(options.Patients, options.HeavyPatients)) * BytesPerHeavyPatient;
  return (PlannedAppointments(options) * BytesPerAppointment + patients) * 5 / 4 + Fixed;
}

QString FreeSpaceProblem(const QString& folder, int64_t needed) {
  // The folder may not exist yet: its nearest existing parent tells the file system.
  QFileInfo existing(QFileInfo(folder).absoluteFilePath());
  while (!existing.exists() && !existing.isRoot()) existing = QFileInfo(existing.absolutePath());
  const QStorageInfo storage(existing.absoluteFilePath());
  const int64_t available = storage.isValid() ? storage.bytesAvailable() : -1;
  if (available >= needed) return QString();
  const auto mb = [](int64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); };
  if (available < 0) return QStringLiteral("cannot tell the free space of %1; %2 MB are needed").arg(folder, mb(needed));
  return QStringLiteral("%1 has %2 MB free, but about %3 MB are needed").arg(folder, mb(available), mb(needed));
}

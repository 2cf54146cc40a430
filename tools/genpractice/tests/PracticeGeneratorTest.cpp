// The practice generator: the same seed gives the same objects.

#include "tools/genpractice/PracticeGenerator.h"
#include "tools/genpractice/ClaimRunFiles.h"

#include "claims/EdifactParser.h"

#include "dataserver/TarvisServer.h"
#include "model/ChartButtons.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScaleTree.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/NotesUnit.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiTransmission.h"
#include "model/eDentalUtils.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/CoursePricing.h"

#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

class PracticeGeneratorTest : public testsupport::TempFolders {
protected:
  // Every stored object's stream by ID, and the generator's figures.
  std::map<int32_t, QByteArray> generate(const QString& folder, uint32_t seed, TPracticeGeneratorResult& result) {
    QDir().mkpath(path(folder));
    TTarvisServerOptions serverOptions;
    serverOptions.Version = "1";
    auto server = TTarvisServer::Create(path(folder + "/Arvale.str"), serverOptions);
    SetDataServer(nullptr);
    TPracticeGeneratorOptions options = this->options();
    options.Seed = seed;
    options.Patients = patients;
    options.HeavyPatients = 1;
    if (staff > 0) options.Staff = staff;
    result = GeneratePractice(*server, options);
    EXPECT_EQ(server->ListByKeyRange(QStringLiteral("CoursesByPatientID"), {1}, {2147483647}, -1, 0).size(),
              coursesContainers(result, server.get()));
    // The patients' numbers came from the counter, which stays at the last.
    if (patients > 0) {
      EXPECT_EQ(server->GetCounterValue(ctPatient), patients);
    }
    std::map<int32_t, QByteArray> objects;
    server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                     int64_t, const TBlockHeader&) {
      objects[object->GetID()] = object->GetObject()->SaveToBytes();
    });
    // The appointments are where the day queries find them.
    size_t listed = 0;
    for (TDateTime day : WorkingDays(result.FirstDay, result.LastDay))
      for (uint8_t staff : result.StaffIDs) listed += server->ListStaffDayAppointments(staff, day).size();
    EXPECT_EQ(int64_t(listed), result.Appointments - result.Deleted - result.Cancelled);
    return objects;
  }

  // The courses containers the patients link to.
  static size_t coursesContainers(const TPracticeGeneratorResult& result, TTarvisServer* server) {
    size_t count = 0;
    for (int32_t id : result.PatientIDs)
      if (std::dynamic_pointer_cast<TDentalPatient>(server->Get(id))->GetCoursesID() != 0) ++count;
    return count;
  }

  static TPracticeGeneratorOptions options() {
    TPracticeGeneratorOptions options;
    options.Staff = 3;
    options.Years = 0;
    options.FutureDays = 20;
    options.AppointmentsPerDay = 5;
    options.Today = EncodeDate(2026, 1, 15);
    return options;
  }

  int patients = 0;
  int staff = 0;  // members with a book; 0: the options' own
  testsupport::ScopedUserInteraction ui;
};

TEST_F(PracticeGeneratorTest, TheSameSeedGivesTheSameObjects) {
  TPracticeGeneratorResult a, b, c;
  const auto first = generate("one", 7, a);
  const auto second = generate("two", 7, b);
  const auto other = generate("three", 8, c);
  // Thursday 15 January 2026 and 20 days on: the 15 working days to Wednesday 4
  // February, 3 members with 5 appointments each.
  EXPECT_EQ(a.FirstDay, EncodeDate(2026, 1, 15));
  EXPECT_EQ(a.LastDay, EncodeDate(2026, 2, 4));
  EXPECT_EQ(a.Appointments, 225);
  EXPECT_EQ(PlannedAppointments(options()), 225);
  EXPECT_GT(a.Cancelled, 0);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_TRUE(first.count(0x7FFFFFFE) && first.count(0x7FFFFFFD) && first.count(0x7FFFFC16) &&
              first.count(0x7FFFFFFB) && first.count(0x7FFFFFF7));
}

TEST_F(PracticeGeneratorTest, PatientsAreLinkedBothWaysAndAppointmentsNameThem) {
  patients = 60;
  staff = 4;  // the fourth member is a hygienist
  TPracticeGeneratorResult a, b;
  const auto first = generate("one", 7, a);
  EXPECT_EQ(first, generate("two", 7, b));
  ASSERT_EQ(a.PatientIDs.size(), 60u);
  std::set<int32_t> codes;
  int under18 = 0, openCourses = 0;
  int64_t payments = 0, notes = 0, courses = 0, items = 0;
  std::set<QString> codesUsed;
  for (int32_t id : a.PatientIDs) {
    SCOPED_TRACE(id);
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DataObjectFromBytes(first.at(id)));
    ASSERT_TRUE(patient);
    codes.insert(patient->GetCode());
    // A patient's dentist is one of the dentists, never the hygienist: the patient
    // window refuses to save a patient whose dentist it cannot list.
    EXPECT_NE(patient->GetDentist(), a.StaffIDs[3]);
    EXPECT_NE(patient->GetDentist(), 0);
    // Nor one recalled by SMS without a mobile number.
    if (patient->GetRecallType() == TRecallType::rtSms) {
      EXPECT_FALSE(patient->GetMobilePhone().trimmed().isEmpty());
    }
    if (patient->GetExemptionType() == etUnder18) ++under18;
    // The stored balances are the sums of the items less the payments.
    TPatientTotals sums{};
    double completedCourses = 0, paid = 0;
    int open = 0;
    if (patient->GetCoursesID() != 0) {
      auto container = std::dynamic_pointer_cast<TCourses>(DataObjectFromBytes(first.at(patient->GetCoursesID())));
      ASSERT_TRUE(container);
      EXPECT_EQ(container->GetPatientID(), id);
      courses += container->CourseCount();
      for (int c = 0; c < container->CourseCount(); ++c) {
        const TTreatmentCourse& course = *container->Courses().GetCourse(c);
        EXPECT_EQ(course.GetPatientID(), id);
        EXPECT_GE(course.GetDate(), a.FirstDay - 3650);
        if (!course.IsComplete()) ++open;
        for (int i = 0; i < course.Treatments().Count(); ++i) {
          const TTreatment& item = *course.Treatments().GetItem(i);
          if (item.GetIsCoded()) codesUsed.insert(item.GetText());
          sums[0] += item.GetFee();
          sums[2] += item.GetPatientFee();
          if (item.GetComplete()) {
            sums[1] += item.GetFee();
            sums[3] += item.GetPatientFee();
            if (course.IsComplete()) completedCourses += item.GetPatientFee();
          }
          if (course.IsComplete()) {
            EXPECT_TRUE(item.GetComplete());
          }
          ++items;
        }
      }
    }
    if (patient->GetPaymentsID() != 0) {
      auto container = std::dynamic_pointer_cast<TPayments>(DataObjectFromBytes(first.at(patient->GetPaymentsID())));
      ASSERT_TRUE(container);
      EXPECT_EQ(container->GetLinkID(), id);
      payments += container->PaymentCount();
      paid = container->TotalAmount();
    }
    openCourses += open;
    EXPECT_EQ(patient->GetOpenCoursesCount(), open);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(patient->GetTotalsData()[size_t(k)], sums[size_t(k)], 1e-6) << k;
    EXPECT_NEAR(patient->GetTotalsData()[3], sums[3] - paid, 1e-6);
    EXPECT_NEAR(patient->GetClosedBalance(), completedCourses - paid, 1e-6);
    if (patient->GetNotesID() != 0) {
      auto container = std::dynamic_pointer_cast<TNotes>(DataObjectFromBytes(first.at(patient->GetNotesID())));
      ASSERT_TRUE(container);
      EXPECT_EQ(container->GetLinkID(), id);
      notes += container->NoteCount();
      // Notes are added as they are written: the Notes page shows the stored order
      // reversed as newest first.
      for (int n = 1; n < container->NoteCount(); ++n)
        EXPECT_LE(container->GetNote(n - 1)->GetDateTime(), container->GetNote(n)->GetDateTime()) << n;
    }
  }
  EXPECT_EQ(codes.size(), 60u);
  EXPECT_EQ(courses, a.Courses);
  EXPECT_EQ(items, a.Items);
  EXPECT_GT(openCourses, 0);
  // The heavy patient, the first made.
  {
    auto heavy = std::dynamic_pointer_cast<TDentalPatient>(DataObjectFromBytes(first.at(a.PatientIDs[0])));
    auto courses = std::dynamic_pointer_cast<TCourses>(DataObjectFromBytes(first.at(heavy->GetCoursesID())));
    auto payments = std::dynamic_pointer_cast<TPayments>(DataObjectFromBytes(first.at(heavy->GetPaymentsID())));
    auto notes = std::dynamic_pointer_cast<TNotes>(DataObjectFromBytes(first.at(heavy->GetNotesID())));
    ASSERT_TRUE(courses && payments && notes);
    EXPECT_EQ(courses->CourseCount(), 100);
    int heavyItems = 0;
    for (int c = 0; c < courses->CourseCount(); ++c) {
      heavyItems += courses->Courses().GetCourse(c)->TreatmentCount();
      EXPECT_TRUE(courses->Courses().GetCourse(c)->GetUseLegacyFeeCalculator());
    }
    EXPECT_EQ(heavyItems, 2000);
    EXPECT_EQ(payments->PaymentCount(), 500);
    EXPECT_EQ(notes->NoteCount(), 500);
  }
  // The fee scales the courses are priced from: the dated scale of fee lines in force
  // at the first course's date holds every code used, and so does each named scale's
  // version in the tree.
  {
    std::shared_ptr<TFeeScale2> lines;
    std::shared_ptr<TFeeScales> tree;
    std::map<int32_t, std::shared_ptr<TFeeScale>> versions;
    for (const auto& [id, bytes] : first) {
      auto object = DataObjectFromBytes(bytes);
      if (auto scale = std::dynamic_pointer_cast<TFeeScale2>(object)) lines = scale;
      if (auto found = std::dynamic_pointer_cast<TFeeScales>(object)) tree = found;
      if (auto version = std::dynamic_pointer_cast<TFeeScale>(object)) versions[id] = version;
    }
    ASSERT_TRUE(lines && tree);
    EXPECT_LE(lines->GetDate(), a.FirstDay - 3650);
    EXPECT_GE(codesUsed.size(), 8u);
    for (int32_t feeType : {1, 2}) {
      const int32_t versionID = tree->GetFeeScaleIDForDate(feeType, a.FirstDay - 3650);
      ASSERT_TRUE(versions.count(versionID)) << feeType;
      for (const QString& code : codesUsed) {
        EXPECT_GE(lines->IndexOfCode(code), 0) << code.toStdString();
        EXPECT_TRUE(versions[versionID]->FindItem(code)) << code.toStdString();
      }
    }
  }
  EXPECT_EQ(*codes.begin(), 1);
  EXPECT_GE(under18, 12);
  EXPECT_EQ(payments, a.Payments);
  EXPECT_EQ(notes, a.Notes);
  EXPECT_GE(a.Payments, 500);
  // Every appointment with a patient names a stored patient.
  const std::set<int32_t> ids(a.PatientIDs.begin(), a.PatientIDs.end());
  int named = 0;
  for (const auto& [id, bytes] : first)
    if (auto appointment = std::dynamic_pointer_cast<TAppointment>(DataObjectFromBytes(bytes)); appointment && appointment->GetPatientID() != 0) {
      EXPECT_TRUE(ids.count(appointment->GetPatientID())) << appointment->GetPatientID();
      ++named;
    }
  EXPECT_GT(named, 0);
  auto prefs = std::dynamic_pointer_cast<TPracticePreferences>(DataObjectFromBytes(first.at(TPracticePreferences::FixedID)));
  ASSERT_TRUE(prefs);
  EXPECT_TRUE(prefs->GetOpenCoursesDone() && prefs->GetBalanceRecalcDone() && prefs->GetLapseDatesDone());
}

}  // namespace

namespace {

// The dated scale's lines as the engine looks them up, with the codes it looked up in
// vain.
class TRecordingScale : public TFeeScale2 {
public:
  std::set<QString> missing;
  int32_t IndexOfAlternativeCode(const QString& code) override {
    const int32_t index = TFeeScale2::IndexOfAlternativeCode(code);
    if (index < 0) missing.insert(code);
    return index;
  }
};

// Every code the legacy engine prices the generated courses into is in the generated
// fee scale: each course of a practice priced (its estimate and its completed items)
// looks up no code in vain, and four crowns are priced at the four-crown band.
TEST_F(PracticeGeneratorTest, TheFeeScaleHoldsEveryCodeItsCoursesArePricedInto) {
  patients = 60;
  TPracticeGeneratorResult a;
  const auto objects = generate("one", 11, a);
  std::shared_ptr<TFeeScale2> stored;
  std::vector<std::shared_ptr<TCourses>> containers;
  for (const auto& [id, bytes] : objects) {
    auto object = DataObjectFromBytes(bytes);
    if (auto scale = std::dynamic_pointer_cast<TFeeScale2>(object)) stored = scale;
    if (auto courses = std::dynamic_pointer_cast<TCourses>(object)) containers.push_back(courses);
  }
  ASSERT_TRUE(stored);
  TRecordingScale scale;
  scale.SetDate(stored->GetDate());
  scale.SetFees(stored->GetFees());
  scale.SetMaxPatientCharge(stored->GetMaxPatientCharge());
  scale.SetPriorApproval(stored->GetPriorApproval());
  TNHSRules engine;
  engine.BuildRuleTable();
  int64_t priced = 0;
  for (const auto& courses : containers)
    for (int c = 0; c < courses->CourseCount(); ++c) {
      TTreatmentCourse& course = *courses->Courses().GetCourse(c);
      for (const TTreatmentState state : {TTreatmentState::tsEstimate, TTreatmentState::tsComplete})
        engine.BuildPricing(course, state, scale);
      ++priced;
    }
  EXPECT_GT(priced, 100);
  EXPECT_EQ(scale.missing, std::set<QString>{});

  // Four crowns: one line of the band for four or five, priced once at its fee.
  auto fourCrowns = std::make_shared<TCourses>();
  TTreatmentCourse& course = dynamic_cast<TTreatmentCourse&>(*fourCrowns->AddCourse());
  course.SetDate(a.FirstDay);
  for (const int tooth : {11, 12, 21, 22}) {
    auto item = course.NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("6202"));
    item->SetTooth(tooth);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
  }
  const auto pricing = engine.BuildPricing(course, TTreatmentState::tsComplete, scale);
  const int32_t band = stored->IndexOfCode(QStringLiteral("6202b"));
  ASSERT_GE(band, 0);
  QString category, code, nhsCode, description;
  double fee = 0, charge = 0;
  stored->GetFeeDetails(band, TTreatment::NhsFeeType, category, code, nhsCode, description, fee, charge);
  EXPECT_GT(fee, 0);
  ASSERT_EQ(pricing->ItemCount(), 1);
  EXPECT_EQ(pricing->GetItem(0)->Code, QStringLiteral("6202"));
  EXPECT_EQ(pricing->GetItem(0)->GetCount(), 4);
  EXPECT_EQ(pricing->GetItem(0)->Fee, fee);
  EXPECT_EQ(pricing->GetTotalFee(), fee);
}

// A practice in use: appointments re-saved, grown and deleted leave about a third of
// the blocks free and the IDs out of file order, and every stored appointment is
// still found by its key.
TEST_F(PracticeGeneratorTest, EditsLeaveFreeBlocksAndIDsOutOfFileOrder) {
  QDir().mkpath(path("edits"));
  TTarvisServerOptions serverOptions;
  serverOptions.Version = "1";
  auto server = TTarvisServer::Create(path("edits/Arvale.str"), serverOptions);
  SetDataServer(nullptr);
  TPracticeGeneratorOptions options = this->options();
  options.Years = 1;
  options.Seed = 3;
  const TPracticeGeneratorResult result = GeneratePractice(*server, options);
  EXPECT_GE(result.Resaves, result.Appointments - result.Deleted);
  EXPECT_LE(result.Resaves, 3 * result.Appointments);
  EXPECT_GT(result.Grown, result.Appointments / 3);
  EXPECT_GT(result.Deleted, 0);

  std::vector<int32_t> fileOrder;
  std::set<int32_t> appointments;
  server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                   int64_t, const TBlockHeader&) {
    if (object->GetID() < FirstFixedID) fileOrder.push_back(object->GetID());
    if (std::dynamic_pointer_cast<TAppointment>(object)) appointments.insert(object->GetID());
  });
  EXPECT_FALSE(std::is_sorted(fileOrder.begin(), fileOrder.end()));
  EXPECT_EQ(int64_t(appointments.size()), result.Appointments - result.Deleted);

  int64_t free = 0, stored = 0;
  for (int32_t ref = server->GetFreeSpaceKey()->First(); ref != -1; ref = server->GetFreeSpaceKey()->Next()) ++free;
  for (int32_t ref = server->GetIDKey()->First(); ref != -1; ref = server->GetIDKey()->Next()) ++stored;
  const double freeShare = double(free) / double(free + stored);
  EXPECT_GT(freeShare, 0.25);
  EXPECT_LT(freeShare, 0.42);

  std::set<int32_t> listed;
  for (TDateTime day : WorkingDays(result.FirstDay, result.LastDay))
    for (uint8_t staff : result.StaffIDs)
      for (int32_t id : server->ListStaffAppointmentsBetween(staff, day, day)) listed.insert(id);
  for (int32_t id : listed) EXPECT_TRUE(appointments.count(id)) << id;
  EXPECT_EQ(int64_t(listed.size()), result.Appointments - result.Deleted - result.Cancelled);
}

// The teeth of the generated courses, as the chart shows them: each course has the
// teeth a new course gets for the patient's age on its day (all 32 adult from 8 years,
// the first five of each quadrant deciduous before), less the teeth extracted in the
// patient's earlier courses; every item on a tooth is on one the course has, numbered
// as the charting page numbers a deciduous tooth (its place plus 40).
TEST_F(PracticeGeneratorTest, CoursesChartTheTeethOfThePatientsAgeLessTheExtractedOnes) {
  patients = 300;
  TPracticeGeneratorResult a;
  const auto objects = generate("one", 9, a);
  const std::set<int32_t> heavy(a.PatientIDs.begin(), a.PatientIDs.begin() + 1);
  int adultCourses = 0, childCourses = 0, extractedLater = 0, deciduousItems = 0;
  for (int32_t id : a.PatientIDs) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DataObjectFromBytes(objects.at(id)));
    if (patient->GetCoursesID() == 0) continue;
    auto container = std::dynamic_pointer_cast<TCourses>(DataObjectFromBytes(objects.at(patient->GetCoursesID())));
    ASSERT_TRUE(container);
    std::set<int32_t> extracted;  // as the items number them
    for (int c = 0; c < container->CourseCount(); ++c) {
      const TTreatmentCourse& course = *container->Courses().GetCourse(c);
      SCOPED_TRACE(testing::Message() << "patient " << id << " course " << c);
      const int age = WholeYearsBetween(patient->GetDOB(), course.GetDate());
      ++(age >= 8 ? adultCourses : childCourses);
      for (int quadrant = 1; quadrant <= 4; ++quadrant)
        for (int position = 1; position <= 8; ++position) {
          const int32_t tooth = quadrant * 10 + position;
          const uint8_t expected = age >= 8 ? 3 : position <= 5 ? 1 : 0;
          const int32_t charted = expected == 1 ? tooth + 40 : tooth;
          if (extracted.count(charted)) {
            EXPECT_EQ(course.GetToothType(tooth), 0) << tooth << " was extracted before";
            ++extractedLater;
          } else {
            EXPECT_EQ(course.GetToothType(tooth), expected) << tooth;
          }
        }
      for (int i = 0; i < course.Treatments().Count(); ++i) {
        const TTreatment& item = *course.Treatments().GetItem(i);
        if (item.GetTooth() == 0) continue;
        const int32_t place = item.GetTooth() > 50 ? item.GetTooth() - 40 : item.GetTooth();
        const uint8_t type = course.GetToothType(place);
        if (!heavy.count(id)) {
          EXPECT_NE(type, 0) << "an item on the missing tooth " << item.GetTooth();
        }
        if (type != 0) {
          EXPECT_EQ(item.GetTooth() > 50, type == 1) << item.GetTooth();
        }
        if (item.GetTooth() > 50) ++deciduousItems;
      }
      for (int i = 0; i < course.Treatments().Count(); ++i) {
        const TTreatment& item = *course.Treatments().GetItem(i);
        if (item.GetComplete() && item.GetText() == QStringLiteral("2101")) extracted.insert(item.GetTooth());
      }
    }
  }
  EXPECT_GT(adultCourses, 100);
  EXPECT_GT(childCourses, 10);
  EXPECT_GT(extractedLater, 10);
  EXPECT_GT(deciduousItems, 5);
}

// A practice for trying the program out has a chart layout of everyday buttons, each
// adding a code of the generated fee scale; a practice made without asking has none,
// as a practice of its own starts.
TEST_F(PracticeGeneratorTest, AChartLayoutOfEverydayButtonsOnlyWhenAsked) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    const QString folder = asked ? QStringLiteral("asked") : QStringLiteral("plain");
    QDir().mkpath(path(folder));
    auto server = TTarvisServer::Create(path(folder + "/Arvale.str"), TTarvisServerOptions{});
    SetDataServer(nullptr);
    TPracticeGeneratorOptions options = this->options();
    options.Patients = 5;
    options.ChartLayout = asked;
    GeneratePractice(*server, options);
    const std::vector<int32_t> layouts = server->ListChartLayoutIDs();
    if (!asked) {
      EXPECT_TRUE(layouts.empty());
      continue;
    }
    ASSERT_EQ(layouts.size(), 1u);
    auto layout = std::dynamic_pointer_cast<TChartLayout>(server->Get(layouts[0]));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetLayoutName(), QStringLiteral("Everyday"));
    std::shared_ptr<TFeeScale2> scale;
    server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&,
                                     const std::shared_ptr<IDataObject>& object, int64_t, const TBlockHeader&) {
      if (auto found = std::dynamic_pointer_cast<TFeeScale2>(object)) scale = found;
    });
    ASSERT_TRUE(scale);
    std::set<int32_t> sites;
    std::set<QString> codes;
    ASSERT_GE(layout->ButtonCount(), 6);
    for (int b = 0; b < layout->ButtonCount(); ++b) {
      auto* button = dynamic_cast<TTreatmentButton*>(layout->GetButton(b));
      ASSERT_TRUE(button);
      EXPECT_FALSE(button->Caption.trimmed().isEmpty());
      EXPECT_TRUE(sites.insert(button->SiteIndex).second) << "two buttons on site " << button->SiteIndex;
      ASSERT_EQ(button->TreatmentCount(), 1);
      const TChartTreatmentInfo* treatment = button->GetTreatment(0);
      EXPECT_GE(scale->IndexOfCode(treatment->TreatmentCode), 0) << treatment->TreatmentCode.toStdString();
      codes.insert(treatment->TreatmentCode);
      // A button for a tooth draws its item on the chart.
      if (treatment->Options.Contains(coToothSpecific)) {
        for (int quadrant = 1; quadrant <= 4; ++quadrant) EXPECT_GT(treatment->GetIconID(quadrant), 9000);
      }
    }
    for (const char* code : {"0101", "1401", "2101"}) EXPECT_TRUE(codes.count(QString::fromLatin1(code))) << code;
  }
}

TEST(PracticeGeneratorSpace, FreeSpaceIsCheckedBeforeWriting) {
  const QString folder = QDir::tempPath() + QStringLiteral("/not/made/yet");
  EXPECT_EQ(FreeSpaceProblem(folder, 1), QString());
  const QString problem = FreeSpaceProblem(folder, int64_t(1) << 60);
  EXPECT_TRUE(problem.startsWith(folder + " has ")) << problem.toStdString();
  EXPECT_TRUE(problem.endsWith(" MB free, but about 1099511627776 MB are needed")) << problem.toStdString();

  TPracticeGeneratorOptions small, large, patients;
  large.Years = 10;
  patients.Patients = 50000;
  EXPECT_GT(EstimatedPracticeBytes(large), EstimatedPracticeBytes(small));
  EXPECT_GT(EstimatedPracticeBytes(patients), EstimatedPracticeBytes(small) + 50000 * 3500);
  EXPECT_GT(EstimatedPracticeBytes(small), PlannedAppointments(small) * 400);
}

}  // namespace

namespace {

// Every segment of a file as the program's reader splits it: the tag, then each
// element's components.
std::vector<std::vector<QStringList>> readSegments(const QString& file) {
  TEdifactParser parser(file);
  std::vector<std::vector<QStringList>> segments;
  for (int s = 0; s < parser.SegmentCount(); ++s) {
    parser.SetSegmentIndex(s);
    std::vector<QStringList> elements;
    for (int e = 0;; ++e) {
      QStringList components{parser.GetValue(e, 0)};
      if (parser.ElementMissing()) break;
      for (int c = 1;; ++c) {
        const QString value = parser.GetValue(e, c);
        if (parser.ComponentMissing()) break;
        components << value;
      }
      elements.push_back(components);
    }
    segments.push_back(elements);
  }
  return segments;
}

// The month's claim run: courses ready to claim and courses sent in transmissions
// waiting for the board, whose answers (acknowledgements, rejections, the payment
// schedule) name exactly those courses, and the program's reader reads them.
TEST_F(PracticeGeneratorTest, TheClaimRunIsStoredAndTheBoardsAnswersNameItsCourses) {
  patients = 300;
  TPracticeGeneratorResult a, b;
  const auto first = generate("one", 5, a);
  EXPECT_EQ(first, generate("two", 5, b));
  // About a tenth of the patients each way.
  EXPECT_GT(a.ClaimsReady, 15);
  EXPECT_LT(a.ClaimsReady, 50);
  EXPECT_GT(a.SentClaims.size(), 15u);
  EXPECT_LT(a.SentClaims.size(), 50u);
  ASSERT_EQ(a.SentSerials.size(), 4u);

  std::map<int32_t, std::shared_ptr<TEdiTransmission>> waiting;  // by object ID
  std::shared_ptr<TStaff> staff;
  for (const auto& [id, bytes] : first) {
    auto object = DataObjectFromBytes(bytes);
    if (auto transmission = std::dynamic_pointer_cast<TEdiTransmission>(object);
        transmission && transmission->GetStatus() == TTransmissionStatus::tsSent)
      waiting[id] = transmission;
    if (auto list = std::dynamic_pointer_cast<TStaff>(object)) staff = list;
  }
  ASSERT_EQ(waiting.size(), 4u);
  ASSERT_TRUE(staff);
  for (int i = 0; i < staff->DentistCount(); ++i) {
    EXPECT_FALSE(staff->GetDentist(i)->NHSNumber.isEmpty());
    EXPECT_NE(staff->GetDentist(i)->EdiPin, 0);
  }

  int64_t ready = 0, charted = 0, pricedUnlikeItems = 0;
  // by EDI reference: the course's fee and charge in pence
  std::map<int32_t, int64_t> sentFees, sentCharges;
  std::shared_ptr<TFeeScale2> scale;
  for (const auto& [id, bytes] : first)
    if (auto found = std::dynamic_pointer_cast<TFeeScale2>(DataObjectFromBytes(bytes))) scale = found;
  ASSERT_TRUE(scale);
  TNHSRules engine;
  engine.BuildRuleTable();
  std::map<int32_t, int32_t> sentSerials, perTransmission;
  for (size_t p = 0; p < a.PatientIDs.size(); ++p) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DataObjectFromBytes(first.at(a.PatientIDs[p])));
    if (patient->GetCoursesID() == 0) continue;
    auto container = std::dynamic_pointer_cast<TCourses>(DataObjectFromBytes(first.at(patient->GetCoursesID())));
    for (int c = 0; c < container->CourseCount(); ++c) {
      TTreatmentCourse& course = *container->Courses().GetCourse(c);
      const TEdiStatus status = course.GetEdiStatus();
      if (status != esReadyToSend && status != esSent) continue;
      SCOPED_TRACE(course.GetID());
      EXPECT_GE(p, 1u);  // never the heavy patient
      EXPECT_TRUE(course.IsComplete() && course.GetUseLegacyFeeCalculator() && course.HasCompletedNhsItem());
      EXPECT_LE(course.GetCompletionDate(), a.Today);
      EXPECT_EQ(TeDentalUtils::ChiNumberState(patient->GetChiNumber(), patient->GetSex()), 2);
      if (course.HasCpitnScores()) ++charted;
      if (status == esReadyToSend) {
        ++ready;
        continue;
      }
      // What the program prices the course at: the legacy engine over the stored scale.
      const auto priced = engine.BuildPricing(course, TTreatmentState::tsComplete, *scale);
      ASSERT_TRUE(priced);
      sentFees[course.GetEDIRef()] = std::llround(priced->GetTotalFee() * 100);
      sentCharges[course.GetEDIRef()] = std::llround(priced->GetTotalPatientCharge() * 100);
      double itemFees = 0;
      for (int i = 0; i < course.Treatments().Count(); ++i) itemFees += course.Treatments().GetItem(i)->GetFee();
      if (std::llround(itemFees * 100) != sentFees[course.GetEDIRef()]) ++pricedUnlikeItems;
      ASSERT_TRUE(waiting.count(course.GetEdiTransmissionID()));
      sentSerials[course.GetEDIRef()] = waiting[course.GetEdiTransmissionID()]->GetSerialNo();
      ++perTransmission[course.GetEdiTransmissionID()];
      EXPECT_EQ(course.GetEdiSentDate(), waiting[course.GetEdiTransmissionID()]->GetTransmissionTime());
    }
  }
  EXPECT_EQ(ready, a.ClaimsReady);
  EXPECT_GT(charted, 0);
  for (const auto& [id, transmission] : waiting) EXPECT_EQ(transmission->GetCourseCount(), perTransmission[id]);
  ASSERT_EQ(sentFees.size(), a.SentClaims.size());
  // Some courses hold a band (two films, two extractions...): the engine's price is
  // not the sum of their items' fees.
  EXPECT_GT(pricedUnlikeItems, 0);
  for (const TSentClaim& claim : a.SentClaims) {
    EXPECT_EQ(sentFees[claim.EdiRef], claim.FeePence) << claim.EdiRef;
    EXPECT_EQ(sentCharges[claim.EdiRef], claim.ChargePence) << claim.EdiRef;
    EXPECT_EQ(sentSerials[claim.EdiRef], claim.Serial) << claim.EdiRef;
  }

  // The answers: the same bytes from the same options, read by the program's reader.
  const QStringList names = WriteClaimRunFiles(path("answers-one"), a);
  EXPECT_EQ(names, WriteClaimRunFiles(path("answers-two"), b));
  ASSERT_EQ(names, (QStringList{"dpd-brdcst.RCV", "dpd-contrl.RCV", "dpd-respce.RCV", "dpd-schedl.RCV"}));
  for (const QString& name : names) {
    QFile one(path("answers-one/" + name)), two(path("answers-two/" + name));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), two.readAll()) << name.toStdString();
  }
  const auto segments = [&](const QString& name, const QString& type, const QString& tag) {
    const auto all = readSegments(path("answers-one/" + name));
    EXPECT_EQ(all.front()[0].value(0), "UNB");
    EXPECT_EQ(all.front()[7].value(0), type);
    std::vector<std::vector<QStringList>> tagged;
    for (const auto& segment : all)
      if (segment[0].value(0) == tag) tagged.push_back(segment);
    return tagged;
  };
  std::set<QString> codes;
  for (const auto& rmu : segments("dpd-brdcst.RCV", "BRDCST", "RMU")) codes.insert(rmu[1].value(0));
  EXPECT_EQ(codes.size(), std::size(ClaimRunResponseCodes));

  QStringList acknowledged;
  for (const auto& uci : segments("dpd-contrl.RCV", "CONTRL", "UCI")) {
    acknowledged << uci[3].value(0);
    EXPECT_EQ(uci[4].value(0), "1");
  }
  QStringList expected;
  for (const int32_t serial : a.SentSerials) expected << QString::number(serial);
  EXPECT_EQ(acknowledged, expected);

  std::set<int32_t> rejected, paid;
  for (const auto& rsp : segments("dpd-respce.RCV", "RESPCE", "RSP")) {
    rejected.insert(rsp[2].value(0).toInt());
    EXPECT_TRUE(codes.count(rsp[3].value(0))) << rsp[3].value(0).toStdString();
  }
  for (const auto& isp : segments("dpd-schedl.RCV", "SCHEDL", "ISP")) {
    const int32_t ref = isp[1].value(0).toInt();
    paid.insert(ref);
    // Paid as priced: no course is adjusted.
    EXPECT_EQ(isp[2].value(0).toLongLong(), sentFees[ref]) << ref;
    EXPECT_EQ(isp[3].value(0).toLongLong(), sentCharges[ref]) << ref;
  }
  EXPECT_GT(paid.size(), rejected.size());
  for (const TSentClaim& claim : a.SentClaims) EXPECT_NE(rejected.count(claim.EdiRef), paid.count(claim.EdiRef)) << claim.EdiRef;
}

}  // namespace

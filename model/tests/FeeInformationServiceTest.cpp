// Fee information for the treatment grid: the calculator for the NHS items of a
// calculator course, the practice's fee scale of the course's date for every other
// item (by code, else by NHS code, for the item's own fee type).

#include "model/FeeInformationService.h"

#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/CoursePricingTest.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using TS = TTreatmentState;

// Checks which source prices a grid item: the fake pricing services or a fee scale. The two dates
// choose the kind of course, 30 June 2018 for the fee scale alone and 4 March 2019 for the
// calculator. One scale, dated 1 April 2018, serves both dates, so calculator courses can still
// fall back on it. The fixture puts its fakes into the process-wide fee-scales manager and
// mediator and afterwards restores what was there.
const TDateTime LegacyDay = EncodeDate(2018, 6, 30);
const TDateTime CalculatorDay = EncodeDate(2019, 3, 4);

class FeeInformationServiceTest : public testsupport::TCoursePricingTest {
protected:
  // The base fixture is set up first and torn down last, around the replacement of the
  // process-wide references.
  void SetUp() override {
    TCoursePricingTest::SetUp();
    auto scale = std::make_shared<TFeeScale2>();
    // The first line holds the date and two amounts, and two more header lines follow. A fee line
    // is category, code, description and NHS code, then a fee and a patient charge for each fee
    // type: EXAM is 23.80 and 19.04 for type 1, 30 and 30 for type 2.
    scale->LoadFromLines(TStringList(QStringList{
                             "1/4/2018,384.30,5000", "", "",
                             "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00",
                             "Fillings,FILL,Amalgam filling,1401,45.20,36.16,60.00,60.00",
                             "Practice,WHITE,Tooth whitening,,0,0,250.00,250.00",
                         }),
                         false);
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    // Saved before it is replaced, so that TearDown can put it back for later tests.
    m_previousScales = FeeScalesManager();
    FeeScalesManager() = scales;
    mediator->pricingServices = services;
    // The description and amounts differ from those of the scale's 0101 line, so an answer shows
    // which source it came from.
    services->fees[QStringLiteral("0101")] = {QStringLiteral("Clinical examination"), 24.10, 19.28};
    m_previousMediator = SetMediator(mediator);
  }
  void TearDown() override {
    SetMediator(m_previousMediator);
    FeeScalesManager() = m_previousScales;
    TCoursePricingTest::TearDown();
  }
  // The course creates the treatment itself. The text carries the code to be looked up, and the
  // status is an estimate unless a row gives another one.
  static std::shared_ptr<TTreatment> item(TTreatmentCourse& c, int32_t feeType, const QString& text,
                                          TTreatmentStatus status = {TS::tsEstimate}) {
    auto i = c.NewTreatment();
    i->SetFeeType(feeType);
    i->SetStatus(status);
    i->SetText(text);
    return i;
  }

  // GoogleTest builds a new fixture object for each test, so recorded look-ups and a set error do
  // not carry over.
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> services = std::make_shared<testsupport::FakePricingServices>();

private:
  std::shared_ptr<IFeeScalesManager> m_previousScales;
  std::shared_ptr<IMediator> m_previousMediator;
};

struct Information {
  QString description;
  double fee = 0, patientCharge = 0;
  // Compares the amounts exactly, without a tolerance.
  bool operator==(const Information&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Information.
void PrintTo(const Information& i, std::ostream* os) {
  *os << '"' << i.description.toStdString() << "\" " << i.fee << " " << i.patientCharge;
}

// Starts from values that no row expects, so the service has to write all three outputs, even when
// it finds nothing.
Information ask(IFeeInformationService& service, TTreatment& treatment) {
  Information i{QStringLiteral("stale"), -1, -1};
  service.GetFeeInformation(treatment, i.description, i.fee, i.patientCharge);
  return i;
}

// The calculator is asked only when the course has the later date, the item has fee type 1 and it
// is not free text. A code the calculator lacks gives an empty answer and does not fall back on
// the scale. On the scale the code is tried as well as the NHS code, so both FILL and 1401 reach
// the filling line.
TEST_F(FeeInformationServiceTest, CalculatorForNhsItemsOfCalculatorCoursesTheFeeScaleForTheRest) {
  const struct {
    const char* what;
    TDateTime date;
    int32_t feeType;
    const char* text;
    TTreatmentStatus status;
    Information expected;
    bool calculator;
  } cases[] = {
      {"calculator, NHS item", CalculatorDay, 1, "0101", {TS::tsEstimate}, {"Clinical examination", 24.10, 19.28}, true},
      {"calculator, code it lacks", CalculatorDay, 1, "9999", {TS::tsEstimate}, {}, true},
      {"calculator, fee type 2: legacy scale", CalculatorDay, 2, "EXAM", {TS::tsEstimate}, {"Examination", 30, 30}, false},
      {"calculator, free text: legacy scale", CalculatorDay, 1, "FILL", {TS::tsFreeText}, {"Amalgam filling", 45.20, 36.16},
       false},
      {"legacy, by code", LegacyDay, 1, "EXAM", {TS::tsEstimate}, {"Examination", 23.80, 19.04}, false},
      {"legacy, by NHS code only", LegacyDay, 1, "1401", {TS::tsEstimate}, {"Amalgam filling", 45.20, 36.16}, false},
      {"legacy, code case ignored", LegacyDay, 2, "white", {TS::tsEstimate}, {"Tooth whitening", 250, 250}, false},
      {"legacy, unknown code", LegacyDay, 1, "XXXX", {TS::tsEstimate}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake gathers look-ups over all rows, so the record is emptied before each one.
    services->lookups.clear();
    // The local variable keeps the course alive while the service is used; the service alone would
    // not.
    const auto theCourse = course(c.date);
    const auto treatment = item(*theCourse, c.feeType, QString::fromLatin1(c.text), c.status);
    TFeeInformationService service(theCourse);
    EXPECT_EQ(ask(service, *treatment), c.expected);
    if (c.calculator) {
      // ASSERT leaves the test when nothing was recorded, before element 0 is read.
      ASSERT_EQ(services->lookups.size(), 1u);
      EXPECT_EQ(services->lookups[0].first, QString::fromLatin1(c.text));
      EXPECT_EQ(services->lookups[0].second, c.date);
    } else {
      EXPECT_TRUE(services->lookups.empty());
    }
  }
}

TEST_F(FeeInformationServiceTest, WithoutACourseNothingAndErrorsReachTheGrid) {
  auto theCourse = course(LegacyDay);
  const auto treatment = item(*theCourse, 1, QStringLiteral("EXAM"));
  TFeeInformationService none(nullptr);
  EXPECT_EQ(ask(none, *treatment), Information{});

  // A course that is gone counts as none.
  TFeeInformationService gone(course(LegacyDay));
  // The temporary course died at the end of the statement above, so the service must hold it
  // without owning it.
  EXPECT_EQ(ask(gone, *treatment), Information{});

  // No fee scale for the course's date.
  theCourse->SetDate(EncodeDate(2018, 3, 31));
  // The course now lies one day before the only scale, dated 1 April 2018.
  TFeeInformationService early(theCourse);
  try {
    ask(early, *treatment);
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date 31-Mar-2018: fee scales are kept in Manage > Old NHS / private fee scales...");
  }

  // The calculator's error.
  const auto calculatorCourse = course(CalculatorDay);
  const auto nhsItem = item(*calculatorCourse, 1, QStringLiteral("0101"));
  // The text has a line break and a bracketed class name, and must arrive unchanged.
  services->error = QStringLiteral("Unknown code\r\n[ECalculator]");
  TFeeInformationService calculator(calculatorCourse);
  try {
    ask(calculator, *nhsItem);
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), services->error);
  }
}

}  // namespace

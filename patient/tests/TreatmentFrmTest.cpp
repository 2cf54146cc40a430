// The "Treatment" page in the dental patient window the dental factory makes, driven
// offscreen over a real practice data file with a fixed clock: codes typed into the
// grid priced by the legacy engine from a test fee scale and by the fake calculator
// program, the cells that may be edited, the status columns, the menu's commands read
// back from the store, the testing commands, sending to support, and the pricing
// breakdown window.

#include "dataserver/TarvisServer.h"
#include "model/CoursePricingView.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/FeeScales2.h"
#include "model/JsonServices.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
#include "model/PricingServices.h"
#include "model/Treatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "patient/DentalPatientFrm.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/NHSPricingFrm.h"
#include "patient/PatientFormBridge.h"
#include "patient/TreatmentFrm.h"
#include "platform/ApplicationException.h"
#include "platform/JsonInterop.h"
#include "model/eDentalUtils.h"
#include "platform/SharedRoutines.h"
#include "platform/TextLog.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/ApplicationException.h"
#include "ui/WidgetUserInteraction.h"
#include "ui/testsupport/ModalBoxUserInteraction.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/testsupport/StubeDentalServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using TS = TTreatmentState;
using Col = TTreatmentGridObserver::Column;

const TDateTime Today = EncodeDate(2018, 7, 20);
const TDateTime LegacyDay = EncodeDate(2018, 6, 12);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
const TDateTime EarlierAcceptance = EncodeDate(2017, 3, 1);
constexpr int32_t Dentist = 7;
constexpr int32_t Hygienist = 8;

// One stored item of a course.
struct TItem {
  QString code;
  int32_t feeType = TTreatment::NhsFeeType;
  bool complete = false;
  int32_t tooth = 0;
  TSurfaces surfaces{};
};

// Records the call of the support desk; raises the error given.
class TFakeeDentalServices : public testsupport::TStubeDentalServices {
public:
  void HandleResponse(const QString&, const TJsonValue&) override {}
  void SearchPatient(int32_t, const QString&, std::shared_ptr<IPatientSearchResult>&, const TDentist&, TDateTime, TSex,
                     const QString&, const QString&, const QString&, const QString&) override {}
  void SendClaimsToSupport(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course, const QString& additionalInfo,
                           const QString& subject, const QString& email, const QString& contact,
                           const QString& phone) override {
    busyWhileSending = ui ? ui->busyDepth : -1;
    if (!error.isEmpty()) throw EArvaleError(error);
    calls << QStringList{QString::number(patient ? patient->GetID() : 0), QString::number(course ? course->GetID() : 0),
                         additionalInfo, subject, email, contact, phone};
  }
  QList<QStringList> calls;
  QString error;
  int busyWhileSending = 0;
  testsupport::FakeUserInteraction* ui = nullptr;
};

// The send-to-support form: shows what it was given, answers what the test filled in.
class TFakeSupportForm : public ISendToSupportForm {
public:
  struct TState {
    QStringList given;
    QString phone, contact, email, subject, description;
    bool ok = true;
    int shown = 0;
  };
  explicit TFakeSupportForm(TState& state) : m_state(state) {}
  void SetContactDetails(const QString& phone, const QString& contact, const QString& email) override {
    m_state.given = {phone, contact, email};
  }
  QString GetPhone() const override { return m_state.phone; }
  QString GetContact() const override { return m_state.contact; }
  QString GetEmail() const override { return m_state.email; }
  QString GetSubject() const override { return m_state.subject; }
  QString GetDescription() const override { return m_state.description; }
  bool Execute() override {
    ++m_state.shown;
    return m_state.ok;
  }

private:
  TState& m_state;
};

// Records what a course does with its calculator.
class TSpyCalculator : public ITreatmentObserver2 {
public:
  void TreatmentChanged(ITreatmentCourse&, TTreatment&, uint8_t, TTreatmentChanges) override {}
  void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
  void Attached(ITreatmentCourse&) override { ++attached; }
  void Detached(ITreatmentCourse&) override {}
  int attached = 0;
};

QString money(double value) { return Format(u"%.2f", {value}); }

class TreatmentPageTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    RegisterPatientFormMaker();
    SetForceLegacyFeeCalculator(false);

    auto scale = std::make_shared<TFeeScale2>();
    // Header: the date, the patient's maximum charge, the prior-approval limit.
    scale->LoadFromLines(TStringList(QStringList{"1/4/2018,384.30,390.00", "", "",
                                                 "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00",
                                                 "Diagnosis,EXT,Extended examination,0111,30.40,24.32,40.00,40.00",
                                                 "Diagnosis,CONS,Consultation,0102,12.00,9.60,15.00,15.00",
                                                 "Fillings,FIL1,One surface,1401,40.00,32.00,50.00,50.00"}),
                         false);
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    previousScales = std::exchange(FeeScalesManager(), scales);
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    previousRules = std::exchange(NhsRulesObserver(), rules);
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = Dentist;
    dentist->Name = QStringLiteral("Morag Bell");
    auto* hygienist = mediator->staff->NewHygienist();
    hygienist->ID = Hygienist;
    hygienist->Name = QStringLiteral("Iain Reid");
    mediator->eDentalServices = services;
    services->ui = ui.fake.get();
    previousMediator = SetMediator(mediator);

    auto tabs = std::make_shared<TPatientTabs>();
    RegisterTreatmentTab(*tabs);
    previousTabs = SetPatientTabs(tabs);
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { handled << ExceptionMessage(e); });
  }
  void TearDown() override {
    bridge.reset();
    SetApplicationExceptionHandler(previousHandler);
    SetSendToSupportFormMaker({});
    SetPatientTabs(previousTabs);
    SetMediator(previousMediator);
    FeeScalesManager() = previousScales;
    NhsRulesObserver() = previousRules;
    TDentalFactory::SetPatientFormMaker({});
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // A stored patient with one course of the date holding the items; the course's
  // default fee type is NHS and its dentist 7. Answers the patient's ID.
  int32_t storePatient(TDateTime courseDate, const std::vector<TItem>& items = {}) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(QStringLiteral("Ross"));
    patient->SetInitialAcceptanceDate(EarlierAcceptance - 400);
    patient->SetAcceptanceDate(EarlierAcceptance);
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    auto course = courses->AddCourse();
    course->SetDate(courseDate);
    course->SetDefaultFeeType(TTreatment::NhsFeeType);
    course->SetDefaultStaffID(Dentist);
    for (const TItem& i : items) {
      auto item = course->NewTreatment();
      item->SetFeeType(i.feeType);
      item->SetText(i.code);
      item->SetTooth(i.tooth);
      item->SetSurfaces(i.surfaces);
      if (i.complete) {
        item->SetStatus({TS::tsComplete});
        item->SetDate(courseDate);
      }
    }
    courses->SetCurrentCourse(course);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    return patient->GetID();
  }
  TTreatmentForm& open(int32_t id) {
    bridge = DentalFactory()->NewPatientForm(nullptr);
    window = &dynamic_cast<TDentalPatientForm&>(*std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
    bridge->SetPatientID(id);
    window->resize(900, 500);
    window->show();
    window->ShowTab(TTreatmentForm::Caption);
    page = dynamic_cast<TTreatmentForm*>(window->TabFormOf(TTreatmentForm::Caption));
    EXPECT_TRUE(page);
    return *page;
  }
  // The stored course of the patient, read afresh from the data file.
  std::shared_ptr<ITreatmentCourse> storedCourse(int32_t patientID) {
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(patientID));
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(patient->GetCoursesID()));
    storedCourses = courses;
    return courses->GetCourse(0);
  }
  void pressOK() {
    window->OKClick(nullptr);
    bridge.reset();
    window = nullptr;
    page = nullptr;
  }
  // The editor's text as the user types it, one character at a time.
  static void type(TTreatmentForm& p, int col, int row, const QString& text) {
    ASSERT_TRUE(p.TreatmentGridSelectCell(col, row));
    for (int n = 1; n <= text.size(); ++n) p.TreatmentGridSetEditText(col, row, text.left(n));
  }
  // Runs the action as one event of a running event loop, as a user's click runs, then
  // what it left for the event loop (its reports).
  static void asOneAction(const std::function<void()>& action) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
      GuardEventHandler(action);
      loop.quit();
    });
    loop.exec();
    QApplication::processEvents();
  }
  static QStringList totals(TTreatmentForm& p) {
    return {p.EstTotalLabel()->text(), p.EstPatientTotalLabel()->text(), p.CompleteTotalLabel()->text(),
            p.CompletePatientTotalLabel()->text()};
  }
  static QStringList courseTotals(ITreatmentCourse& course) {
    return {money(course.GetTotal(0, 0)), money(course.GetTotal(1, 0)), money(course.GetTotal(0, 1)),
            money(course.GetTotal(1, 1))};
  }

  testsupport::FixedClock clock{Today + 0.4};
  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<TFakeeDentalServices> services = std::make_shared<TFakeeDentalServices>();
  std::shared_ptr<IFeeScalesManager> previousScales;
  std::shared_ptr<ITreatmentObserver2> previousRules;
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IPatientTabs> previousTabs;
  TExceptionHandler previousHandler;
  std::shared_ptr<IPatientForm> bridge;
  std::shared_ptr<ICourses> storedCourses;
  TDentalPatientForm* window = nullptr;
  TTreatmentForm* page = nullptr;
  QStringList handled;
};

// The calculator program over a fee scale of 1 July 2018 in the application-data
// folder, for the test's lifetime.
class TCalculatorCourse {
public:
  explicit TCalculatorCourse(testsupport::TFakeMediator& mediator) : m_mediator(mediator) {
    const QString folder = QDir(CommonAppDataFolder()).filePath(QStringLiteral("FeeScales"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("FeeScale-20180701.txt")));
    if (file.open(QIODevice::WriteOnly))
      file.write(Windows1252::encode(QStringLiteral("01/07/2018,384.00,350.00\r\n\r\n\r\n"
                                                    "NHS,0101,Clinical examination,0101,20.00,16.00\r\n"
                                                    "NHS,0111,Extended examination,0111,30.00,24.00\r\n")));
    file.close();
    m_previousCreator = std::exchange(JsonInteropCreator(), [this] {
      auto binding = std::make_shared<TJsonInteropProcess>(QStringLiteral(ARVALE_FAKE_CALCULATOR), QStringList{});
      m_binding = binding;
      return std::static_pointer_cast<IJsonInterop>(binding);
    });
    mediator.pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
    m_previousCalculator = std::exchange(CalculatorObserver(), std::make_shared<TDotNetCalculator>());
  }
  ~TCalculatorCourse() {
    CalculatorObserver() = m_previousCalculator;
    m_mediator.pricingServices.reset();
    JsonInteropCreator() = m_previousCreator;
  }
  // How long the program's answers are waited for, from the next call on.
  void SetSilenceMs(int ms) {
    if (const auto binding = m_binding.lock()) binding->SetSilenceMs(ms);
  }
  // The program's control file (tools/fakecalculator/FORMAT.md); empty removes it.
  static void Control(const QByteArray& json) {
    const QString folder = QDir(CommonAppDataFolder()).filePath(QStringLiteral("FakeCalculator"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("control.json")));
    if (json.isEmpty()) {
      file.remove();
      return;
    }
    if (file.open(QIODevice::WriteOnly)) file.write(json);
  }
  // The requests the program was sent, as it recorded them.
  static int Requests() {
    return int(QDir(QDir(CommonAppDataFolder()).filePath(QStringLiteral("FakeCalculator/requests")))
                   .entryList(QDir::Files)
                   .size());
  }

private:
  testsupport::TFakeMediator& m_mediator;
  TJsonInteropCreator m_previousCreator;
  std::shared_ptr<ITreatmentObserver2> m_previousCalculator;
  std::weak_ptr<TJsonInteropProcess> m_binding;
};

// The program's own message boxes, for the test's lifetime: each is answered by its
// first button as soon as it shows in its modal loop, its text noted.
class TRealBoxes {
public:
  TRealBoxes() : m_previous(UserInteraction::set(std::make_shared<WidgetUserInteraction>())) {
    m_poll.setInterval(5);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box->buttons().isEmpty()) return;
      texts << box->text();
      box->buttons().first()->click();
    });
    m_poll.start();
  }
  ~TRealBoxes() { UserInteraction::set(m_previous); }
  QStringList texts;

private:
  std::shared_ptr<IUserInteraction> m_previous;
  QTimer m_poll;
};

// "0101" typed into the empty row makes an item of the course's fee type and dentist,
// priced as it is typed; the totals are the course's; Down adds a row; a code that
// is no fee code keeps its text without a box. Legacy engine and calculator alike.
TEST_F(TreatmentPageTest, ACodeTypedIntoTheEmptyRowMakesAPricedItem) {
  const struct {
    const char* name;
    TDateTime date;
    bool calculator;
    double fee, patientFee;
    const char* description;
  } cases[] = {
      {"legacy engine", LegacyDay, false, 23.80, 19.04, "Examination"},
      {"calculator program", CalculatorDay, true, 20.00, 16.00, "Clinical examination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TCalculatorCourse> calculator;
    if (c.calculator) calculator = std::make_unique<TCalculatorCourse>(*mediator);
    TTreatmentForm& p = open(storePatient(c.date));
    const auto course = window->CurrentCourse();
    ASSERT_TRUE(course);
    EXPECT_EQ(course->UsesCalculator(), c.calculator);
    ASSERT_EQ(p.Grid().RowCount(), 2);
    EXPECT_EQ(p.Grid().Col(), Col::ColCode);
    EXPECT_EQ(p.Grid().Row(), 1);

    type(p, Col::ColCode, 1, QStringLiteral("0101"));
    ASSERT_EQ(course->TreatmentCount(), 1);
    const auto item = course->GetTreatment(0);
    EXPECT_EQ(item->GetText(), "0101");
    EXPECT_EQ(item->GetFeeType(), TTreatment::NhsFeeType);
    EXPECT_EQ(item->GetStaffID(), Dentist);
    EXPECT_DOUBLE_EQ(item->GetFee(), c.fee);
    EXPECT_DOUBLE_EQ(item->GetPatientFee(), c.patientFee);
    EXPECT_EQ(p.Grid().Object(1), item.get());
    EXPECT_EQ(p.Grid().Cell(Col::ColDescription, 1), c.description);
    EXPECT_EQ(p.Grid().Cell(Col::ColFee, 1), money(c.fee));
    EXPECT_EQ(p.Grid().Cell(Col::ColStaff, 1), "Morag Bell");
    EXPECT_EQ(totals(p), courseTotals(*course));
    EXPECT_EQ(p.EstTotalLabel()->text(), money(c.fee));

    EXPECT_TRUE(p.TreatmentGridKeyDown(Qt::Key_Down));
    EXPECT_EQ(p.Grid().RowCount(), 3);
    type(p, Col::ColCode, 2, QStringLiteral("98ZZ"));
    EXPECT_EQ(p.Grid().Cell(Col::ColCode, 2), "98ZZ");
    EXPECT_EQ(course->TreatmentCount(), 2);
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(handled.isEmpty());
    // Down on the row above the last adds nothing.
    p.TreatmentGridSelectCell(Col::ColCode, 1);
    EXPECT_FALSE(p.TreatmentGridKeyDown(Qt::Key_Down));
    EXPECT_EQ(p.Grid().RowCount(), 3);
    bridge.reset();
  }
}

// Which cells may be selected and which edited, on a row with a code and on the empty
// row; what typed text does to the item.
TEST_F(TreatmentPageTest, CellsSelectedAndEditedByColumn) {
  TTreatmentForm& p = open(storePatient(LegacyDay, {{"0101"}}));
  const struct {
    int col;
    bool selectable, withCode, withoutCode;
  } cases[] = {
      {Col::ColDate, true, false, false},      {Col::ColStaff, true, false, false},
      {Col::ColBaseline, true, false, false},  {Col::ColEstimate, false, false, false},
      {Col::ColComplete, false, false, false}, {Col::ColFeeType, true, false, false},
      {Col::ColCode, true, true, true},        {Col::ColTooth, true, true, true},
      {Col::ColSurfaces, true, true, true},    {Col::ColDescription, true, false, true},
      {Col::ColFee, true, false, true},        {Col::ColPatientFee, true, false, true},
  };
  ASSERT_EQ(p.Grid().RowCount(), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    for (int row : {1, 2}) {
      p.TreatmentGridSelectCell(Col::ColCode, 1);
      EXPECT_EQ(p.TreatmentGridSelectCell(c.col, row), c.selectable);
      if (c.selectable) EXPECT_EQ(p.Grid().Col(), c.col);
      EXPECT_EQ(p.CellEditable(c.col, row), row == 1 ? c.withCode : c.withoutCode);
      EXPECT_EQ(bool(p.TreatmentGrid()->model()->flags(p.TreatmentGrid()->model()->index(row - 1, c.col)) &
                     Qt::ItemIsEditable),
                row == 1 ? c.withCode : c.withoutCode);
    }
  }
  // Typed into the item of row 1.
  const auto item = window->CurrentCourse()->GetTreatment(0);
  type(p, Col::ColTooth, 1, QStringLiteral("16"));
  EXPECT_EQ(item->GetTooth(), 16);
  type(p, Col::ColTooth, 1, QStringLiteral("x9"));
  EXPECT_EQ(item->GetTooth(), 0);
  type(p, Col::ColSurfaces, 1, QStringLiteral("MO"));
  EXPECT_EQ(item->GetSurfaces(), (TSurfaces{sfMedial, sfOcclusal}));

  // A price that reads as no finite number: the conversion error, the item unchanged.
  type(p, Col::ColDescription, 2, QStringLiteral("Night guard"));
  const auto freeText = window->CurrentCourse()->GetTreatment(1);
  EXPECT_TRUE(freeText->GetStatus().Contains(TS::tsFreeText));
  p.TreatmentGridSetEditText(Col::ColFee, 2, QStringLiteral("45.50"));
  EXPECT_DOUBLE_EQ(freeText->GetFee(), 45.5);
  for (const char* text : {"abc", "nan", "inf", "-inf", "1e999", "4,5.0"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(p.TreatmentGridSetEditText(Col::ColFee, 2, QString::fromLatin1(text)), EConvertError);
    EXPECT_DOUBLE_EQ(freeText->GetFee(), 45.5);
  }
  // Without a course nothing may be edited; the rows keep their texts but not the
  // items, and nothing on them makes or changes one.
  window->SetCourseID(0);
  EXPECT_FALSE(p.CellEditable(Col::ColCode, 1));
  EXPECT_EQ(p.Grid().Cell(Col::ColCode, 1), "0101");
  EXPECT_EQ(p.RowItem(1), nullptr);
  EXPECT_EQ(p.ItemOfRow(2), nullptr);
  p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColComplete, 1);
  EXPECT_FALSE(item->GetStatus().Contains(TS::tsComplete));
}

// A click on C marks the item complete dated today and clears both again; E flips the
// estimate mark. A completed 0111 (or 0101) sets the patient's acceptance date, 0102
// does not.
TEST_F(TreatmentPageTest, TheStatusColumnsAndTheAcceptanceDate) {
  const struct {
    const char* code;
    bool setsAcceptance;
  } cases[] = {{"0111", true}, {"0101", true}, {"0102", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TTreatmentForm& p = open(storePatient(LegacyDay, {{QString::fromLatin1(c.code)}}));
    const auto item = window->CurrentCourse()->GetTreatment(0);
    const auto patient = window->DentalBundle()->GetDentalPatient();
    ASSERT_EQ(item->GetDate(), 0);
    p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColEstimate, 1);
    EXPECT_FALSE(item->GetStatus().Contains(TS::tsEstimate));
    p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColEstimate, 1);
    EXPECT_TRUE(item->GetStatus().Contains(TS::tsEstimate));
    EXPECT_EQ(patient->GetAcceptanceDate(), EarlierAcceptance);

    p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColComplete, 1);
    EXPECT_TRUE(item->GetStatus().Contains(TS::tsComplete));
    EXPECT_EQ(item->GetDate(), Today);
    EXPECT_EQ(patient->GetAcceptanceDate(), c.setsAcceptance ? Today : EarlierAcceptance);
    EXPECT_EQ(totals(p), courseTotals(*window->CurrentCourse()));
    p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColComplete, 1);
    EXPECT_FALSE(item->GetStatus().Contains(TS::tsComplete));
    EXPECT_EQ(item->GetDate(), 0);
    // A click on the empty row makes nothing.
    p.TreatmentGridMouseDown(Qt::LeftButton, Col::ColComplete, 2);
    EXPECT_EQ(window->CurrentCourse()->TreatmentCount(), 1);
    bridge.reset();
  }
}

// Baseline items have no row until "&Show baseline-only items" is ticked.
TEST_F(TreatmentPageTest, BaselineItemsHiddenAndShown) {
  TTreatmentForm& p = open(storePatient(LegacyDay, {{"0101"}, {"1401", 0, false, 16}, {"0102"}}));
  const auto course = window->CurrentCourse();
  auto codes = [&p] {
    QStringList list;
    for (int row = 1; row < p.Grid().RowCount(); ++row) list << p.Grid().Cell(Col::ColCode, row);
    return list;
  };
  EXPECT_EQ(codes(), (QStringList{"0101", "0102", ""}));
  p.ShowBaselineItemClick();
  EXPECT_TRUE(p.ShowBaselineItem()->isChecked());
  EXPECT_TRUE(p.GridObserver()->GetShowAllItems());
  EXPECT_EQ(codes(), (QStringList{"0101", "1401", "0102", ""}));
  EXPECT_EQ(p.Grid().Object(2), course->GetTreatment(1).get());
  p.ShowBaselineItemClick();
  EXPECT_EQ(codes(), (QStringList{"0101", "0102", ""}));
  EXPECT_EQ(p.Grid().Row(), 3);
  EXPECT_EQ(p.Grid().Col(), Col::ColCode);
}

// Opening the menu on the empty row and closing it makes no item; Delete there does
// nothing. The commands that change an item do make it on the empty row.
TEST_F(TreatmentPageTest, OpeningTheMenuOnTheEmptyRowMakesNoItem) {
  const int32_t id = storePatient(LegacyDay, {{"0101"}});
  TTreatmentForm& p = open(id);
  ASSERT_TRUE(p.PopupEnabled());
  p.TreatmentGridSelectCell(Col::ColFeeType, 2);
  p.TreatmentPopupPopup();
  EXPECT_FALSE(p.FillingMaterialMenuItem()->isEnabled());
  EXPECT_TRUE(p.FreeReplacementItem()->isEnabled());
  EXPECT_FALSE(p.FreeReplacementItem()->isChecked());
  for (QAction* action : p.FeeTypeItems()) EXPECT_FALSE(action->isVisible());
  p.DeleteTreatmentItemClick();
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_EQ(window->CurrentCourse()->TreatmentCount(), 1);
  pressOK();
  EXPECT_EQ(storedCourse(id)->TreatmentCount(), 1);

  // Free replacement chosen on the empty row makes the row's item.
  TTreatmentForm& again = open(id);
  again.TreatmentGridSelectCell(Col::ColCode, 2);
  again.TreatmentPopupPopup();
  again.FreeReplacementItemClick();
  ASSERT_EQ(window->CurrentCourse()->TreatmentCount(), 2);
  EXPECT_EQ(again.Grid().Object(2), window->CurrentCourse()->GetTreatment(1).get());
  EXPECT_TRUE(window->CurrentCourse()->GetTreatment(1)->GetStatus().Contains(TS::tsFreeReplacement));
}

// The item commands of the menu, read back from the store after OK and reopening.
TEST_F(TreatmentPageTest, TheItemCommandsAreStored) {
  const int32_t id = storePatient(LegacyDay, {{"0101"}, {"1401", 1, false, 16}});
  TTreatmentForm& p = open(id);
  ASSERT_EQ(p.FeeTypeItems().size(), 3u);
  EXPECT_EQ(p.FeeTypeItems()[2]->text(), "Private");
  ASSERT_EQ(p.StaffItems().size(), 2u);

  p.TreatmentGridSelectCell(Col::ColFeeType, 1);
  p.TreatmentPopupPopup();
  EXPECT_TRUE(p.FeeTypeItems()[0]->isVisible());
  EXPECT_FALSE(p.StaffItems()[0]->isVisible());
  p.FeeTypeItemClick(2);
  p.TreatmentGridSelectCell(Col::ColStaff, 1);
  p.TreatmentPopupPopup();
  EXPECT_TRUE(p.StaffItems()[0]->isVisible());
  p.StaffItemClick(Hygienist);
  p.MaterialClick(3);
  p.FreeReplacementItemClick();
  p.FillingMaterialMenuItemClick();
  EXPECT_TRUE(p.MaterialItem(3)->isChecked());
  EXPECT_FALSE(p.MaterialItem(0)->isChecked());
  EXPECT_EQ(p.Grid().Cell(Col::ColFeeType, 1), "Private");
  EXPECT_EQ(p.Grid().Cell(Col::ColStaff, 1), "Iain Reid");
  EXPECT_TRUE(p.Grid().Cell(Col::ColDescription, 1).startsWith("*FR: "));

  // Delete the second item: asked, then gone with its row.
  p.TreatmentGridSelectCell(Col::ColCode, 2);
  ui->answers = {MessageButton::Yes};
  p.DeleteTreatmentItemClick();
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, "Are you sure you want to delete the selected treatment item?");
  EXPECT_EQ(p.Grid().RowCount(), 3);
  pressOK();

  const auto course = storedCourse(id);
  ASSERT_EQ(course->TreatmentCount(), 1);
  const auto item = course->GetTreatment(0);
  EXPECT_EQ(item->GetFeeType(), 2);
  EXPECT_EQ(item->GetStaffID(), Hygienist);
  EXPECT_EQ(int(item->GetSpecialFillingInlay()), 3);
  EXPECT_TRUE(item->GetStatus().Contains(TS::tsFreeReplacement));

  TTreatmentForm& again = open(id);
  again.TreatmentGridSelectCell(Col::ColCode, 1);
  again.TreatmentPopupPopup();
  EXPECT_TRUE(again.FreeReplacementItem()->isChecked());
  // A stored material beyond the list ticks nothing.
  window->CurrentCourse()->GetTreatment(0)->SetSpecialFillingInlay(TSpecialFillingInlay(7));
  again.FillingMaterialMenuItemClick();
  for (int tag = 0; tag <= 4; ++tag) EXPECT_FALSE(again.MaterialItem(tag)->isChecked()) << tag;
}

// The testing commands show only in testing mode; the FitNesse text is the committed
// fixture byte for byte.
TEST_F(TreatmentPageTest, FitNesseMarkupOfTheCourse) {
  TTreatmentForm& p = open(storePatient(
      LegacyDay, {{"0101", 1, true}, {"1401", 1, false, 16, TSurfaces{sfMedial, sfOcclusal}}, {"0102", 1, false, 21}}));
  mediator->testingMode = false;
  p.TreatmentPopupPopup();
  EXPECT_FALSE(p.ImportTreatmentItem()->isVisible());
  EXPECT_FALSE(p.CopyTreatmentsItem()->isVisible());
  EXPECT_FALSE(p.TestPricingItem()->isVisible());
  mediator->testingMode = true;
  QGuiApplication::clipboard()->clear();
  p.TreatmentPopupPopup();
  EXPECT_TRUE(p.CopyTreatmentsItem()->isVisible());
  EXPECT_TRUE(p.ImportTreatmentItem()->isVisible());
  EXPECT_FALSE(p.ImportTreatmentItem()->isEnabled());

  p.CopyTreatmentsItemClick();
  QFile fixture(testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("treatments-fitnesse.txt")));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), fixture.readAll());
}

// The clipboard's course JSON: the three messages, the items it makes, and bad
// members ending the import with an error naming them, the item freed.
TEST_F(TreatmentPageTest, ImportingTreatmentJson) {
  const QString noBrace = QStringLiteral(
      "Clipboard does not have JSON text starting with {.\r\nThe complete course JSON should be copied and pasted.");
  const QString nil = QStringLiteral("Json parsing resulted in NIL. Nothing imported!");
  const QString noList = QStringLiteral("No list field called \"Treatments\" in JSON.");
  const QString deep = QStringLiteral("{\"a\":") + QString(200, u'[') + QString(200, u']') + u'}';
  const QString good = QStringLiteral(
      R"({"Treatments": [{"Text": "1401", "Tooth": 16, "Surfaces": ["sfMedial", "sfOcclusal", "sfBogus"],)"
      R"( "Fee": 40, "PatientFee": 32.5, "IconID": 1200}]})");
  const struct {
    const char* name;
    QString json;
    QString message;  // the box
    QString error;    // a part of the error raised
    int added;
  } cases[] = {
      {"no brace", QStringLiteral("[1]"), noBrace, {}, 0},
      {"unparsable", QStringLiteral("{\"Treatments\": ["), nil, {}, 0},
      {"too deep", deep, nil, {}, 0},
      {"no list", QStringLiteral("{\"Other\": []}"), noList, {}, 0},
      {"not a list", QStringLiteral("{\"Treatments\": {}}"), noList, {}, 0},
      {"empty list", QStringLiteral("{\"Treatments\": []}"), {}, {}, 0},
      {"one item", good, {}, {}, 1},
      {"not an object", QStringLiteral("{\"Treatments\": [{\"Text\": \"0101\"}, 5]}"), {}, "Invalid class typecast", 1},
      {"tooth text", QStringLiteral("{\"Treatments\": [{\"Text\": \"0101\"}, {\"Tooth\": \"x\"}]}"), {}, "\"Tooth\"", 1},
      {"huge icon", QStringLiteral("{\"Treatments\": [{\"IconID\": 1e20}]}"), {}, "\"IconID\"", 0},
      {"tooth past 32 bits", QStringLiteral("{\"Treatments\": [{\"Tooth\": 4294967312}]}"), {}, "\"Tooth\"", 0},
      {"fee text", QStringLiteral("{\"Treatments\": [{\"Fee\": \"12\"}]}"), {}, "\"Fee\"", 0},
      {"surfaces text", QStringLiteral("{\"Treatments\": [{\"Surfaces\": \"MO\"}]}"), {}, "\"Surfaces\"", 0},
      {"surface number", QStringLiteral("{\"Treatments\": [{\"Surfaces\": [3]}]}"), {}, "\"Surfaces\"", 0},
      {"text number", QStringLiteral("{\"Treatments\": [{\"Text\": 101}]}"), {}, "\"Text\"", 0},
  };
  TTreatmentForm& p = open(storePatient(LegacyDay));
  const auto course = window->CurrentCourse();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui->messages.clear();
    const int before = course->TreatmentCount();
    const int rowsBefore = p.Grid().RowCount();
    QGuiApplication::clipboard()->setText(QStringLiteral("  ") + c.json + QStringLiteral("\n"));
    QString error;
    try {
      p.ImportTreatmentItemClick();
    } catch (const std::exception& e) {
      error = ExceptionMessage(e);
    }
    EXPECT_EQ(ui->messageTexts(), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
    if (c.error.isEmpty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    }
    EXPECT_EQ(course->TreatmentCount() - before, c.added);
    if (c.added == 0) {
      EXPECT_EQ(p.Grid().RowCount(), rowsBefore);
    }
  }
  // The item of the good case.
  const auto item = course->GetTreatment(0);
  EXPECT_EQ(item->GetText(), "1401");
  EXPECT_EQ(item->GetFeeType(), mediator->prefs->IndexOfFeeScaleName("NHS"));
  EXPECT_EQ(item->GetTooth(), 16);
  EXPECT_EQ(item->GetSurfaces(), (TSurfaces{sfMedial, sfOcclusal}));
  // The window's filler prices a coded item from the fee scale once it is filled.
  EXPECT_DOUBLE_EQ(item->GetFee(), 40);
  EXPECT_DOUBLE_EQ(item->GetPatientFee(), 32);
  EXPECT_EQ(item->GetIconID(), 1200);
  EXPECT_EQ(item->GetDate(), Today);
  EXPECT_TRUE(item->GetStatus().Contains(TS::tsEstimate));
  EXPECT_TRUE(item->GetStatus().Contains(TS::tsComplete));
  EXPECT_TRUE(item->GetStatus().Contains(TS::tsBaseline));
}

// A pricing that raises (the calculator not installed), met by a code typed into the
// empty row's Code cell through the cell editor. Each box runs as a real one does,
// taking the focus and so closing the editor: the box comes once the key has been
// handled, once for the keys typed before it, and the code typed stays in the cell.
// Nothing of the editor is used after the box closed it. The rest of the row's typing
// asks nothing (no box). The row makes one item, which holds the code typed, unpriced;
// OK prices it again, says again that it cannot, and stores it so.
TEST_F(TreatmentPageTest, APricingErrorWhileTypingACodeIsShownOnceAfterTheKeyWithoutACrash) {
  auto pricing = std::make_shared<testsupport::FakePricingServices>();
  pricing->error = JsonInterop::NotInstalledMessage();
  mediator->pricingServices = pricing;
  const auto previousCalculator = std::exchange(CalculatorObserver(), std::make_shared<TDotNetCalculator>());
  SetApplicationExceptionHandler(&ShowApplicationException);
  testsupport::ScopedModalBoxUserInteraction boxes;
  const int32_t id = storePatient(CalculatorDay);
  TTreatmentForm& p = open(id);
  const auto course = window->CurrentCourse();
  ASSERT_TRUE(course);
  QApplication::setActiveWindow(window);
  QApplication::processEvents();
  boxes->messages.clear();
  QTableView* grid = p.TreatmentGrid();
  const QModelIndex code = grid->model()->index(0, Col::ColCode);

  const struct {
    const char* name;
    const char* keys;
    const char* kept;
    bool box;
  } cases[] = {{"one key", "0", "0", true}, {"the row typed on after the box", "101", "0101", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes->messages.clear();
    grid->setFocus();
    grid->setCurrentIndex(code);
    grid->edit(code);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(code));
    ASSERT_TRUE(editor);
    editor->end(false);
    QTest::keyClicks(editor, QString::fromLatin1(c.keys));
    EXPECT_TRUE(boxes->messages.empty()) << "a box under the key";
    QApplication::processEvents();
    if (c.box) {
      ASSERT_EQ(boxes->messageTexts(), QStringList{JsonInterop::NotInstalledMessage() + u'.'});
      EXPECT_EQ(boxes->messages[0].kind, MessageKind::Error);
      EXPECT_EQ(grid->indexWidget(code), nullptr) << "the editor still open";
    } else {
      EXPECT_EQ(boxes->messageTexts(), QStringList{});
      // The focus leaving the editor closes it, as a click elsewhere does.
      grid->setFocus();
      QApplication::processEvents();
      EXPECT_EQ(grid->indexWidget(code), nullptr) << "the editor still open";
    }
    EXPECT_EQ(p.Grid().Cell(Col::ColCode, 1), c.kept);
    ASSERT_EQ(course->TreatmentCount(), 1);
    const auto item = course->GetTreatment(0);
    EXPECT_EQ(p.Grid().Object(1), item.get());
    EXPECT_EQ(item->GetText(), c.kept);
    EXPECT_EQ(item->GetFeeType(), TTreatment::NhsFeeType);
    EXPECT_EQ(item->GetStaffID(), Dentist);
    EXPECT_EQ(item->GetFee(), 0);
    EXPECT_EQ(item->GetPatientFee(), 0);
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
  }

  boxes->messages.clear();
  pressOK();
  EXPECT_EQ(boxes->messageTexts(), QStringList{JsonInterop::NotInstalledMessage() + u'.'});
  const auto stored = storedCourse(id);
  ASSERT_EQ(stored->TreatmentCount(), 1);
  const auto item = stored->GetTreatment(0);
  EXPECT_EQ(item->GetText(), "0101");
  EXPECT_EQ(item->GetFeeType(), TTreatment::NhsFeeType);
  EXPECT_EQ(item->GetStaffID(), Dentist);
  EXPECT_EQ(item->GetFee(), 0);
  EXPECT_EQ(item->GetPatientFee(), 0);
  CalculatorObserver() = previousCalculator;
}

// The calculator program failing at the first key of "0101" typed into the empty row's
// Code cell key by key (not answering within its wait, or stopping): one call waited
// for and one message in the staff's words, the rest of the code typed without asking
// it again, the whole code kept in the cell and the item. With the calculator back,
// the item is priced when its row is left, when Enter ends an edit in it or when OK
// stores the window, and nothing more is said.
TEST_F(TreatmentPageTest, ACalculatorFailingWhileACodeIsTypedIsWaitedForOnceAndAskedAgainWhenTheRowIsTyped) {
  enum class TThen { Down, Enter, OK };
  const struct {
    const char* name;
    const char* control;
    int silenceMs;
    QString message;
    TThen then;
  } cases[] = {
      {"not answering, then Down", R"({"mode":"stall"})", 2000, CalculatorNoAnswerMessage(2000), TThen::Down},
      {"stopping, then Enter", R"({"mode":"exit"})", JsonInterop::DefaultSilenceMs,
       CalculatorStoppedMessage(QStringLiteral("exit code 3")), TThen::Enter},
      {"not answering, then OK", R"({"mode":"stall"})", 2000, CalculatorNoAnswerMessage(2000), TThen::OK},
  };
  SetApplicationExceptionHandler(&ShowApplicationException);
  testsupport::ScopedModalBoxUserInteraction boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCalculatorCourse calculator(*mediator);
    const int32_t id = storePatient(CalculatorDay);
    TTreatmentForm& p = open(id);
    const auto course = window->CurrentCourse();
    ASSERT_TRUE(course);
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    boxes->messages.clear();
    QTableView* grid = p.TreatmentGrid();
    const QModelIndex code = grid->model()->index(0, Col::ColCode);

    calculator.Control(c.control);
    calculator.SetSilenceMs(c.silenceMs);
    const int asked = TCalculatorCourse::Requests();
    grid->setFocus();
    grid->setCurrentIndex(code);
    grid->edit(code);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(code));
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, QStringLiteral("0101"));
    QApplication::processEvents();
    EXPECT_EQ(TCalculatorCourse::Requests() - asked, 1) << "calls while typing";
    EXPECT_EQ(boxes->messageTexts(), QStringList{c.message + u'.'});
    EXPECT_EQ(p.Grid().Cell(Col::ColCode, 1), "0101");
    ASSERT_EQ(course->TreatmentCount(), 1);
    const auto item = course->GetTreatment(0);
    EXPECT_EQ(item->GetText(), "0101");
    EXPECT_EQ(item->GetFee(), 0);

    calculator.Control({});
    calculator.SetSilenceMs(JsonInterop::DefaultSilenceMs);
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    grid->setFocus();
    std::shared_ptr<TTreatment> priced = item;
    switch (c.then) {
      case TThen::Down:
        QTest::keyClick(grid, Qt::Key_Down);
        EXPECT_EQ(p.Grid().Row(), 2);
        break;
      case TThen::Enter:
        grid->edit(code);
        ASSERT_TRUE(grid->indexWidget(code));
        QTest::keyClick(grid->indexWidget(code), Qt::Key_Return);
        break;
      case TThen::OK:
        pressOK();
        priced = storedCourse(id)->GetTreatment(0);
        break;
    }
    QApplication::processEvents();
    EXPECT_EQ(boxes->messageTexts(), QStringList{c.message + u'.'}) << "said again";
    EXPECT_EQ(priced->GetText(), "0101");
    EXPECT_DOUBLE_EQ(priced->GetFee(), 20.00);
    EXPECT_DOUBLE_EQ(priced->GetPatientFee(), 16.00);
    if (c.then != TThen::OK) {
      EXPECT_EQ(p.Grid().Cell(Col::ColDescription, 1), "Clinical examination");
      EXPECT_EQ(p.Grid().Cell(Col::ColFee, 1), "20.00");
      EXPECT_EQ(totals(p), courseTotals(*course));
      EXPECT_EQ(p.EstTotalLabel()->text(), "20.00");
    }
    bridge.reset();
    window = nullptr;
  }
}

// The calculator program not answering in an action that prices a course's three
// items (opening the course, or showing its rows again): one call waited for and one
// message in the staff's words, every row shown with its code and unpriced; the next
// action asks the calculator again and prices them.
TEST_F(TreatmentPageTest, AnActionThatPricesRowsWaitsOnceForACalculatorThatDoesNotAnswer) {
  const struct {
    const char* name;
    bool stalledAtOpening;
  } cases[] = {{"opening the course", true}, {"showing the rows again", false}};
  SetApplicationExceptionHandler(&ShowApplicationException);
  TRealBoxes boxes;
  const QStringList codes{"0101", "0111", "0101"};
  const QStringList priced{"Clinical examination", "Extended examination", "Clinical examination"};
  const auto rows = [&](int col) {
    QStringList texts;
    for (int row = 1; row <= 3; ++row) texts << page->Grid().Cell(col, row);
    return texts;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCalculatorCourse calculator(*mediator);
    calculator.SetSilenceMs(1000);
    const int32_t id = storePatient(CalculatorDay, {{"0101"}, {"0111"}, {"0101", TTreatment::NhsFeeType, true}});
    if (!c.stalledAtOpening) {
      asOneAction([&] { open(id); });
      ASSERT_TRUE(page);
      ASSERT_EQ(rows(Col::ColDescription), priced);
    }
    boxes.texts.clear();
    calculator.Control(R"({"mode":"stall"})");
    int asked = TCalculatorCourse::Requests();
    asOneAction([&] {
      if (c.stalledAtOpening)
        open(id);
      else
        page->ShowBaselineItemClick();
    });
    EXPECT_EQ(TCalculatorCourse::Requests() - asked, 1) << "calls in the action";
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(u'|').toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith(CalculatorNoAnswerMessage(1000)));
    ASSERT_TRUE(page);
    EXPECT_EQ(rows(Col::ColCode), codes);
    EXPECT_EQ(rows(Col::ColDescription), QStringList(3, QString()));

    // The calculator answering again: the next action asks it.
    calculator.Control({});
    boxes.texts.clear();
    asked = TCalculatorCourse::Requests();
    asOneAction([&] { page->ShowBaselineItemClick(); });
    EXPECT_GT(TCalculatorCourse::Requests() - asked, 0);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.join(u'|').toStdString();
    EXPECT_EQ(rows(Col::ColCode), codes);
    EXPECT_EQ(rows(Col::ColDescription), priced);
    bridge.reset();
    window = nullptr;
    page = nullptr;
  }
}

// "Start a new course of treatment" with a pricing that raises: the course is made
// (the page shows it, ready for items) and the error shown once.
TEST_F(TreatmentPageTest, ANewCourseWhosePricingFailsIsMadeWithOneMessage) {
  auto pricing = std::make_shared<testsupport::FakePricingServices>();
  pricing->error = JsonInterop::NotInstalledMessage();
  mediator->pricingServices = pricing;
  const auto previousCalculator = std::exchange(CalculatorObserver(), std::make_shared<TDotNetCalculator>());
  SetApplicationExceptionHandler(&ShowApplicationException);
  TTreatmentForm& p = open(storePatient(CalculatorDay, {{"0101", TTreatment::NhsFeeType, true}}));
  const auto courses = window->DentalBundle()->GetCourses();
  courses->SetCurrentCourse(nullptr);
  window->UpdateCourseButtons();
  ASSERT_TRUE(window->NewButton()->isEnabled());
  window->RunDialog = [](QDialog& dialog) {
    auto& form = dynamic_cast<TNHSClaimOptionsForm&>(dialog);
    form.StartDatePicker()->setDate(QDate(2018, 7, 20));
    form.OKButtonClick();
    return form.result();
  };
  ui->messages.clear();
  window->NewButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(ui->messages.size(), 1u) << ui->messageTexts().join(u'|').toStdString();
  ASSERT_FALSE(ui->messages.empty());
  EXPECT_TRUE(ui->messages[0].text.startsWith(JsonInterop::NotInstalledMessage()));
  ASSERT_EQ(courses->CourseCount(), 2);
  EXPECT_EQ(window->CurrentCourse(), courses->GetCourse(1));
  EXPECT_EQ(p.Course(), courses->GetCourse(1));
  CalculatorObserver() = previousCalculator;
}

// "Test .Net pricing": the pricing services re-price the course, then its completed
// totals in a box.
TEST_F(TreatmentPageTest, TestDotNetPricingShowsTheCompletedTotals) {
  auto pricing = std::make_shared<testsupport::FakePricingServices>();
  mediator->pricingServices = pricing;
  TTreatmentForm& p = open(storePatient(LegacyDay, {{"0101", 1, true}, {"0102"}}));
  p.TestPricingItemClick();
  EXPECT_EQ(ui->messageTexts(), QStringList{"Returned: dentist \u00A323.80, patient \u00A319.04"});
  pricing->error = QStringLiteral("calculator down");
  ui->messages.clear();
  EXPECT_THROW(p.TestPricingItemClick(), std::exception);
  EXPECT_TRUE(ui->messages.empty());
}

// Send to support: the practice's details offered, only what it lacks taken from the
// form and stored, the services called with the form's values under the busy cursor.
TEST_F(TreatmentPageTest, SendToSupport) {
  auto prefs = std::make_shared<TPracticePreferences>();
  prefs->SetPracticePhoneNumber(QStringLiteral("01234 567000"));
  server->Save(prefs, false);
  const int32_t id = storePatient(LegacyDay, {{"0101"}});
  TTreatmentForm& p = open(id);

  // No form yet: not available.
  p.SendToSupportItemClick();
  EXPECT_EQ(ui->messageTexts(), QStringList{"Send to Arvale support is not available in this version of Arvale."});

  TFakeSupportForm::TState state;
  SetSendToSupportFormMaker([&state](QWidget*) { return std::make_unique<TFakeSupportForm>(state); });
  state = {{}, "0131 000", "Jo Bell", "jo@example.org", "Claim rejected", "It fails\r\n", false, 0};
  ui->messages.clear();
  p.SendToSupportItemClick();
  EXPECT_EQ(state.given, (QStringList{"01234 567000", "", ""}));
  EXPECT_TRUE(services->calls.isEmpty());
  EXPECT_TRUE(ui->messages.empty());

  state.ok = true;
  p.SendToSupportItemClick();
  const auto stored = std::dynamic_pointer_cast<IPracticePreferences>(server->Get(TPracticePreferences::FixedID));
  EXPECT_EQ(stored->GetPracticePhoneNumber(), "01234 567000");
  EXPECT_EQ(stored->GetPracticeContact(), "Jo Bell");
  EXPECT_EQ(stored->GetPracticeEmail(), "jo@example.org");
  ASSERT_EQ(services->calls.size(), 1);
  EXPECT_EQ(services->calls[0],
            (QStringList{QString::number(id), QString::number(window->CurrentCourse()->GetID()), "It fails\r\n",
                         "Claim rejected", "jo@example.org", "Jo Bell", "0131 000"}));
  EXPECT_EQ(services->busyWhileSending, 1);
  EXPECT_EQ(ui->busyDepth, 0);
  EXPECT_EQ(ui->messageTexts(), QStringList{"E-mail sent to Arvale Support."});

  // The services fail: the cursor is back, no success message.
  services->error = QStringLiteral("adapter stopped");
  ui->messages.clear();
  EXPECT_THROW(p.SendToSupportItemClick(), EArvaleError);
  EXPECT_EQ(ui->busyDepth, 0);
  EXPECT_TRUE(ui->messages.empty());
}

// After OK in the claim options from the page, the course bar's exemption text, the
// balance and the engine are brought up to date.
TEST_F(TreatmentPageTest, ClaimOptionsFromThePageUpdateTheCourseBar) {
  auto calculator = std::make_shared<TSpyCalculator>();
  const auto previousCalculator = std::exchange(CalculatorObserver(), calculator);
  TTreatmentForm& p = open(storePatient(LegacyDay));
  const auto course = window->CurrentCourse();
  ASSERT_FALSE(course->UsesCalculator());
  EXPECT_EQ(window->ExemptionPanel()->text(), "No exemption");
  // Set behind the bar's back: the dialog keeps it, and the bar shows it after OK.
  course->SetExemption(etAG2);
  p.RunDialog = [](QDialog& dialog) {
    auto& claim = static_cast<TNHSClaimOptionsForm&>(dialog);
    claim.StartDatePicker()->setDate(QDate(2018, 7, 2));
    claim.OKButtonClick();
    return claim.result();
  };
  p.Exemptiondetails1Click();
  EXPECT_TRUE(course->UsesCalculator());
  EXPECT_EQ(calculator->attached, 1);
  EXPECT_EQ(window->ExemptionPanel()->text(), TeDentalUtils::ExemptionName(etAG2));
  EXPECT_NE(window->ExemptionPanel()->text(), "No exemption");
  window->SetCourseID(0);
  CalculatorObserver() = previousCalculator;
}

// The breakdown window: a page set while another tab shows leaves the display; the
// page's command fills both pages from the course's pricing view.
TEST_F(TreatmentPageTest, PricingBreakdownWindow) {
  TNHSPricingForm form;
  EXPECT_EQ(form.windowTitle(), "NHS Pricing Breakdown");
  form.SetPage(0, QStringLiteral("<p>Estimate page</p>"));
  EXPECT_EQ(form.HTMLViewer()->toPlainText(), "Estimate page");
  form.SetPage(1, QStringLiteral("<p>Complete page</p>"));
  EXPECT_EQ(form.HTMLViewer()->toPlainText(), "Estimate page");
  form.TabControl()->setCurrentIndex(1);
  EXPECT_EQ(form.HTMLViewer()->toPlainText(), "Complete page");
  form.SetPage(5, QStringLiteral("ignored"));
  EXPECT_EQ(form.Page(5), "");

  TTreatmentForm& p = open(storePatient(LegacyDay, {{"0101", 1, true}, {"0102"}}));
  QStringList pages;
  p.RunDialog = [&pages](QDialog& dialog) {
    auto& breakdown = dynamic_cast<TNHSPricingForm&>(dialog);
    pages << breakdown.Page(0) << breakdown.Page(1) << breakdown.HTMLViewer()->toPlainText();
    return int(QDialog::Accepted);
  };
  p.NHSpricingbreakdown1Click();
  QString estimate, completed;
  window->CurrentCourse()->GetPricing()->BuildEstimateBreakdown(estimate);
  window->CurrentCourse()->GetPricing()->BuildCompletedBreakdown(completed);
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(pages[0], estimate);
  EXPECT_EQ(pages[1], completed);
  EXPECT_FALSE(pages[2].isEmpty());
}

// The keyboard on the grid widget: typing into the code cell, Enter ending the edit,
// Down adding the row, Tab and Shift+Tab passing over E and C, the menu keys opening
// the menu at the current cell.
TEST_F(TreatmentPageTest, TheGridByKeyboard) {
  TTreatmentForm& p = open(storePatient(LegacyDay));
  QTableView* view = p.TreatmentGrid();
  QApplication::setActiveWindow(window);
  view->setFocus();
  ASSERT_EQ(view->currentIndex(), view->model()->index(0, Col::ColCode));
  // The first key opens the editor, which takes the focus and the keys after it.
  QTest::keyClick(view, Qt::Key_0);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
  QTest::keyClicks(editor, QStringLiteral("101"));
  EXPECT_EQ(window->CurrentCourse()->TreatmentCount(), 1);
  EXPECT_EQ(window->CurrentCourse()->GetTreatment(0)->GetText(), "0101");
  QTest::keyClick(editor, Qt::Key_Return);
  // The editor closes once the event loop runs.
  QDeadlineTimer deadline(30000);
  while (p.Grid().EditorMode() && !deadline.hasExpired()) QTest::qWait(10);
  EXPECT_FALSE(p.Grid().EditorMode());
  EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
  EXPECT_EQ(p.Grid().Cell(Col::ColCode, 1), "0101");
  EXPECT_EQ(view->model()->index(0, Col::ColCode).data().toString(), "0101");

  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(p.Grid().RowCount(), 3);
  EXPECT_EQ(view->currentIndex().row(), 1);
  // Down from the editor: the row with the code typed, then a new row.
  QTest::keyClick(view, Qt::Key_1);
  QWidget* second = QApplication::focusWidget();
  ASSERT_TRUE(qobject_cast<QLineEdit*>(second));
  QTest::keyClicks(second, QStringLiteral("401"));
  QTest::keyClick(second, Qt::Key_Down);
  EXPECT_EQ(window->CurrentCourse()->TreatmentCount(), 2);
  EXPECT_EQ(p.Grid().RowCount(), 4);
  EXPECT_EQ(view->currentIndex().row(), 2);

  view->setCurrentIndex(view->model()->index(0, Col::ColBaseline));
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(view->currentIndex().column(), Col::ColFeeType);
  EXPECT_EQ(p.Grid().Col(), Col::ColFeeType);
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(view->currentIndex().column(), Col::ColBaseline);

  int shown = 0;
  QObject::connect(p.TreatmentPopup(), &QMenu::aboutToShow, p.TreatmentPopup(), [&] {
    ++shown;
    QTimer::singleShot(0, p.TreatmentPopup(), [&] { p.TreatmentPopup()->close(); });
  });
  QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(shown, 1);
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0));
  QApplication::sendEvent(view, &menuKey);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(window->CurrentCourse()->TreatmentCount(), 2);
}

// The columns' widths: each at least its width of old and as wide as its header and
// its texts (a date, the longest name the staff menu offers); the description takes
// the room left, and keeps its width of old when there is none.
TEST_F(TreatmentPageTest, FittedColumnWidthsGiveEachTextItsRoomAndTheDescriptionTheRest) {
  TStringGrid grid(Col::ColumnCount, 3);
  const char* const headers[] = {"Completed", "By", "B", "E", "C", "Feescale", "Code", "Tooth", "Surfaces",
                                 "Description", "Price", "Patient"};
  for (int col = 0; col < Col::ColumnCount; ++col) grid.SetCell(col, 0, QString::fromLatin1(headers[col]));
  grid.SetCell(Col::ColDate, 1, QStringLiteral("12/11/2026"));
  grid.SetCell(Col::ColStaff, 1, QStringLiteral("Alice Dent"));
  grid.SetCell(Col::ColDescription, 1, QString(400, u'x'));
  // Seven pixels a character, cells and headers alike.
  const auto measure = [](const QString& text) { return int(text.size()) * 7; };
  const QStringList staff{QStringLiteral("Alexandrina Macdonald")};
  const int others = 70 + 147 + 3 * 17 + 56 + 44 + 44 + 56 + 52 + 52;  // every column but the description
  const struct {
    const char* name;
    int available;
    int description;
  } cases[] = {{"room to spare", 1200, 1200 - others}, {"no room", 300, 173}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> widths = TTreatmentForm::FittedColumnWidths(grid, staff, measure, measure, c.available);
    ASSERT_EQ(widths.size(), size_t(Col::ColumnCount));
    EXPECT_EQ(widths[Col::ColDate], 70);    // "12/11/2026"; "Completed" is narrower
    EXPECT_EQ(widths[Col::ColStaff], 147);  // the name the menu offers, wider than the row's
    EXPECT_EQ(widths[Col::ColBaseline], 17);
    EXPECT_EQ(widths[Col::ColFeeType], 56);  // "Feescale"
    EXPECT_EQ(widths[Col::ColCode], 44);
    EXPECT_EQ(widths[Col::ColSurfaces], 56);  // "Surfaces"
    EXPECT_EQ(widths[Col::ColFee], 52);
    EXPECT_EQ(widths[Col::ColDescription], c.description);
  }
}

// On the page: a completed item's date and its dentist's long name are shown whole,
// every header too, the description fills the grid, and the totals sit under the price
// and patient columns.
TEST_F(TreatmentPageTest, TheGridShowsDatesNamesAndHeadersWholeWithTheTotalsUnderTheirColumns) {
  auto* member = mediator->staff->NewDentist();
  member->ID = 9;
  member->Name = QStringLiteral("Alexandrina Macdonald-Fraser");
  TTreatmentForm& p = open(storePatient(LegacyDay, {{"0101", TTreatment::NhsFeeType, true}}));
  window->CurrentCourse()->GetTreatment(0)->SetStaffID(9);
  QApplication::processEvents();
  QTableView* grid = p.TreatmentGrid();
  const QFontMetrics cells(grid->font());
  for (const auto& [col, text] : std::vector<std::pair<int, QString>>{
           {Col::ColDate, FormatDateTime(ShortDateFormat, LegacyDay)}, {Col::ColStaff, member->Name}}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(p.Grid().Cell(col, 1), text);
    EXPECT_GT(grid->columnWidth(col), cells.horizontalAdvance(text));
  }
  const QFontMetrics headers(grid->horizontalHeader()->font());
  for (int col = 0; col < Col::ColumnCount; ++col)
    EXPECT_GT(grid->columnWidth(col), headers.horizontalAdvance(p.Grid().Cell(col, 0))) << col;
  int total = 0;
  for (int col = 0; col < Col::ColumnCount; ++col) total += grid->columnWidth(col);
  EXPECT_EQ(total, grid->viewport()->width());
  EXPECT_GT(grid->columnWidth(Col::ColDescription), 173);
  for (const auto& [label, col] : std::vector<std::pair<QLabel*, int>>{{p.EstTotalLabel(), Col::ColFee},
                                                                       {p.CompleteTotalLabel(), Col::ColFee},
                                                                       {p.EstPatientTotalLabel(), Col::ColPatientFee},
                                                                       {p.CompletePatientTotalLabel(), Col::ColPatientFee}}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->mapTo(&p, QPoint()).x(),
              grid->viewport()->mapTo(&p, QPoint(grid->columnViewportPosition(col), 0)).x());
    EXPECT_EQ(label->width(), grid->columnWidth(col));
  }
}

}  // namespace

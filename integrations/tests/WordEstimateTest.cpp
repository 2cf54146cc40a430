// The Word estimate over a real practice data file: the chooser, the five handlers and
// the table, against a recording Word.

#include "integrations/WordEstimate.h"
#include "integrations/tests/FakeWord.h"

#include "dataserver/TarvisServer.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/PracticePrefs.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/testsupport/FakeReportDialogs.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using fakeword::ScopedFakeWord;

// Descriptions by the item's text, as the fee scale would give them.
class TFakeFeeInfo : public IFeeInformationService {
public:
  void GetFeeInformation(TTreatment& treatment, QString& description, double&, double&) override {
    description = "About " + treatment.GetText();
  }
};

struct Item {
  const char* code;
  int32_t feeType;
  bool estimate;
  double patientFee;
};

class WordEstimateTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Plan <Co>"}));
    previousMediator = SetMediator(mediator);
    scales->scales[EncodeDate(2024, 1, 1)] = std::make_shared<TFeeScale2>();
    previousScales = std::exchange(FeeScalesManager(), scales);
  }
  void TearDown() override {
    FeeScalesManager() = previousScales;
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  std::shared_ptr<ITreatmentCourse> course(std::initializer_list<Item> items, TDateTime date = EncodeDate(2024, 3, 1)) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename("Ann");
    patient->SetSurname("O'Neil & <Co>");
    server->Save(patient, false);
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(patient->GetID());
    auto made = bundle->GetOrCreateCourses()->AddCourse();
    made->SetDate(date);
    for (const Item& item : items) {
      auto treatment = made->NewTreatment();
      treatment->SetText(QString::fromUtf8(item.code));
      treatment->SetFeeType(item.feeType);
      TTreatmentStatus status;
      if (item.estimate) status.Include(TTreatmentState::tsEstimate);
      treatment->SetStatus(status);
      treatment->SetFees(item.patientFee, item.patientFee);
    }
    return made;
  }

  // Runs the handlers over a template with these bookmarks; answers Word's log.
  QStringList run(const std::shared_ptr<ITreatmentCourse>& course, const QStringList& bookmarks) {
    word.app->templateBookmarks = std::vector<QString>(bookmarks.begin(), bookmarks.end());
    TWordTemplate wordTemplate("/t/e.dotx");
    TWordEstimateSources sources;
    sources.patientName = [] { return QStringLiteral("Ann O'Neil"); };
    sources.course = course;
    sources.feeInfo = std::make_shared<TFakeFeeInfo>();
    sources.feeTypeName = [this](int32_t type) { return mediator->prefs->GetFeeScaleName(type); };
    AddWordEstimateHandlers(wordTemplate, sources);
    try {
      wordTemplate.Execute();
    } catch (const Exception& error) {
      word.app->log << "raised " + error.message();
    }
    return word.app->log;
  }

  // Monday 1 March 2027, 9:05.
  testsupport::FixedClock clock{EncodeDate(2027, 3, 1) + EncodeTime(9, 5, 0, 0)};
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedReportDialogs dialogs;
  ScopedFakeWord word{ScopedFakeWord::NotRunning};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();

private:
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IFeeScalesManager> previousScales;
};

TEST_F(WordEstimateTest, WithoutACourseNothingIsChosenOrStarted) {
  TDentalPatientForm form;
  ASSERT_EQ(form.CurrentCourse(), nullptr);
  RunWordEstimate(form);
  EXPECT_TRUE(dialogs.dialogs->openRequests.isEmpty());
  EXPECT_TRUE(word.app->log.isEmpty());
}

TEST_F(WordEstimateTest, ChooserAsksForATemplateAndCancelLeavesWordAlone) {
  TDentalPatientForm form;
  form.SetCurrentCourse(course({{"EXAM", 1, true, 20}}));
  RunWordEstimate(form);
  ASSERT_EQ(dialogs.dialogs->openRequests.size(), 1);
  const TOpenDialogRequest& request = dialogs.dialogs->openRequests.front();
  EXPECT_EQ(request.Title, "Choose Template");
  EXPECT_EQ(request.DefaultExt, "dot");
  EXPECT_EQ(request.Filter, "Word Template (*.dot;*.dotx)|*.dot;*.dotx|Any file (*.*)|*.*");
  EXPECT_TRUE(request.FileMustExist);
  EXPECT_TRUE(QDir(request.Folder).absolutePath().endsWith("Templates/Estimates")) << request.Folder.toStdString();
  EXPECT_TRUE(word.app->log.isEmpty());
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
}

TEST_F(WordEstimateTest, ChosenTemplateFilledAndFeeInfoClearedAfter) {
  TDentalPatientForm form;
  form.SetCurrentCourse(course({{"EXAM", 1, true, 20}}));
  dialogs.dialogs->openAnswer = "/t/chosen.dotx";
  word.app->templateBookmarks = {"Comments"};
  RunWordEstimate(form);
  EXPECT_EQ(word.app->log, (QStringList{"started", "Add /t/chosen.dotx false", "ScreenUpdating false", "GoTo -1 Comments",
                                        "ScreenUpdating true", "Visible true"}));
  EXPECT_EQ(form.EstimateFeeInfo, nullptr);
}

TEST_F(WordEstimateTest, HandlersAndTable) {
  // The first item is not estimated and the third is baseline (fee type 0): data rows
  // still start in the first column.
  auto estimated = course({{"EXAM", 1, false, 20}, {"FILL", 2, true, 45}, {"BASE", 0, true, 0}, {"SCAL", 3, true, 12.5}});
  QStringList log = run(estimated, {"Comments", "PatientName", "PatientTotal", "PrintDate", "Treatment"});
  const QStringList table{"AddTable Treatment 3 3", "Width 1 250", "Width 2 50", "Width 3 80", "SelectCell 1 1",
                          "Bold true", "TypeText Description", "MoveRight 12 1 0",
                          "Bold true", "TypeText Type", "MoveRight 12 1 0",
                          "Alignment 2", "Bold true", "TypeText Amount", "MoveRight 12 1 0",
                          "TypeText About FILL", "MoveRight 12 1 0", "TypeText Private", "MoveRight 12 1 0", "Alignment 2", "TypeText 45.00",
                          "MoveRight 12 1 0",
                          "TypeText About SCAL", "MoveRight 12 1 0", "TypeText Plan <Co>", "MoveRight 12 1 0", "Alignment 2", "TypeText 12.50"};
  QStringList want{"started", "Add /t/e.dotx false", "ScreenUpdating false", "SetText PatientName=Ann O'Neil",
                   QString::fromUtf8("SetText PatientTotal=\xC2\xA3") + QString::asprintf("%.2f", estimated->GetTotal(1, 0)),
                   "SetText PrintDate=Monday, March 1, 2027, at 9:05am "};
  want << table << "GoTo -1 Comments" << "ScreenUpdating true" << "Visible true";
  EXPECT_EQ(log, want);
}

TEST_F(WordEstimateTest, NoEstimatedItemsNoTableAndNoFeeScaleEndsTheRun) {
  EXPECT_EQ(run(course({{"EXAM", 1, false, 20}, {"BASE", 0, true, 0}}), {"Treatment"}),
            (QStringList{"started", "Add /t/e.dotx false", "ScreenUpdating false", "ScreenUpdating true", "Visible true"}));
  word.app->log.clear();
  scales->scales.clear();
  QStringList log = run(course({{"FILL", 2, true, 45}}, EncodeDate(2023, 6, 1)), {"Treatment", "Unused"});
  EXPECT_TRUE(log.contains("ScreenUpdating true") && log.contains("Visible true"));
  EXPECT_TRUE(log.last().startsWith("raised Cannot get a fee scale for date ")) << log.last().toStdString();
}

}  // namespace

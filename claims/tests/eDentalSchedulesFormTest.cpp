// The eDental schedules window over a real data file: row texts and images of the
// stored requests, newest first, a new request on top, schedule answers updating their
// rows and the status line while the window is shown, and the report opened only
// where there is one.

#include "claims/eDentalSchedulesFrm.h"

#include "claims/Edi.h"
#include "claims/eDentalHooks.h"
#include "claims/eDentalResponses.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/EdiExceptions.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the schedules window against a real data server on a practice data file in a temporary
// folder, with fakes for the eDental services, the clock and the shell. Tests store requests
// before building the form, which reads them in; later changes reach it through a button click, an
// answer passed to the "schedule" handler, or a direct ObjectChanged call. Server, mediator and
// EDI support are process-wide, so SetUp installs them and TearDown takes them away again. Moment,
// noon on 9 March 2021, is the fixed current time behind the expected texts.
const TDateTime Moment = EncodeDate(2021, 3, 9) + 0.5;

// Stores a fresh request as the eDental services do before sending it.
class RequestingServices : public testsupport::TStubeDentalServices {
public:
  // Saves through the global DataServer() and hands the new request back by replacing the caller's
  // pointer; the form builds its new top row from this.
  void RequestSchedule(std::shared_ptr<IScheduleInfo>& record) override {
    calls << QStringLiteral("RequestSchedule");
    // Throws before anything is saved, so a failed request leaves neither a stored record nor a
    // changed pointer, though the call is already logged.
    if (fail) throw EArvaleError(QStringLiteral("eDental is not running"));
    auto request = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, Now());
    DataServer()->Save(request, true);
    record = request;
  }
  bool fail = false;
};

class eDentalSchedulesFormTest : public testsupport::TempFolders {
protected:
  // The base class comes first because path() needs its temporary folder; the record classes are
  // registered and the Server folder made before the data file is opened.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    mediator->eDentalServices = services;
    previousMediator = SetMediator(mediator);
    SetEdiSupport(std::make_shared<TEdi>());
  }
  // The globals are cleared and the server released before the base class cleans up the folder
  // that holds its data file.
  void TearDown() override {
    SetEdiSupport(nullptr);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Passing false saves without a notification, so a form that is already open does not learn of
  // the record. Tests that want a row must call this before building the form.
  std::shared_ptr<TScheduleInfo> storeRequest(TDateTime requested) {
    auto record = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, requested);
    server->SaveDirect(record, false);
    return record;
  }
  // The row must exist: topLevelItem returns null past the end, and this dereferences it.
  static QStringList rowTexts(const QTreeWidget& list, int row) {
    QStringList texts;
    for (int column = 0; column < list.columnCount(); ++column) texts << list.topLevelItem(row)->text(column);
    return texts;
  }
  // Puts errors into the JSON unquoted, so it must itself be a JSON array, "[]" for none. The date
  // and the single detail are the same on each call, which is why a second answered request counts
  // as a duplicate. Six decimals of a day keep the time to within a tenth of a second.
  void answerSchedule(const QString& transactionId, const QString& errors) {
    const QString params =
        Format(u"{\"transactionId\": \"%s\", \"when\": %s, \"sttl\": 900, \"scheduleDate\": %s, \"errors\": %s, "
               u"\"details\": [{\"listNumber\": \"123456\", \"scheduleNumber\": 7, \"items\": []}]}",
               {transactionId, QString::number(Moment, 'f', 6), QString::number(EncodeDate(2021, 2, 1), 'f', 1),
                errors});
    // Runs the handler directly, so the record, row and status line can be checked as soon as this
    // returns.
    factory.GetHandler("schedule").Handle(TJsonValue::parse(params.toStdString()));
  }

  testsupport::ScopedUserInteraction ui;
  testsupport::FixedClock clock{Moment};
  std::shared_ptr<TTarvisLocalServer> server;
  // Kept by its concrete type as well as inside the mediator, so a test can set fail and read
  // calls.
  std::shared_ptr<RequestingServices> services = std::make_shared<RequestingServices>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  TeDentalResponseHandlerFactory factory{nullptr, nullptr, nullptr};
};

struct RowCase {
  const char* what;
  TDateTime date;
  TDateTime received;
  int32_t items;
  // Zero means no earlier schedule; any other value, such as 17 below, puts "Duplicate" in the
  // last column.
  int32_t existingID;
  const char* errors;
  TDateTime sttlExpiry;
  QStringList texts;  // Month, Items, Additional information
  int image;
};

// An unanswered request turns expired at the exact moment of its expiry, not just after it. Once
// received, expiry no longer counts: those rows have an expiry of 0, long past, yet show no
// expired image. Errors decide the image even for a duplicate, and each line break in them becomes
// one space, so a blank line leaves two.
TEST(eDentalSchedules, RowTextsAndImagesFollowTheRecord) {
  testsupport::FixedClock clock{Moment};
  const RowCase cases[] = {
      {"waiting", 0, 0, 0, 0, "", Moment + 0.01, {"", "n/a", ""}, TeDentalSchedules::WaitingImage},
      {"expired at its expiry", 0, 0, 0, 0, "", Moment, {"", "n/a", ""}, TeDentalSchedules::ExpiredImage},
      {"expired", 0, 0, 0, 0, "", Moment - 1, {"", "n/a", ""}, TeDentalSchedules::ExpiredImage},
      {"received", EncodeDate(2021, 2, 1), Moment, 3, 0, "", 0, {"02/2021", "3", ""}, TeDentalSchedules::NoImage},
      {"received with errors", 0, Moment, 0, 0, "Error: late\r\n\r\nagain", 0, {"", "0", "Error: late  again"},
       TeDentalSchedules::ErrorImage},
      {"duplicate", EncodeDate(2021, 2, 1), Moment, 2, 17, "", 0, {"02/2021", "2", "Duplicate"},
       TeDentalSchedules::NoImage},
      {"duplicate with errors", EncodeDate(2021, 2, 1), Moment, 2, 17, "a\r\nb", 0, {"02/2021", "2", "Duplicate. a b"},
       TeDentalSchedules::ErrorImage},
  };
  for (const RowCase& c : cases) {
    TScheduleInfo record;
    record.SetDate(c.date);
    record.SetReceived(c.received);
    record.SetNumberOfItems(c.items);
    record.SetExistingScheduleId(c.existingID);
    record.SetErrors(c.errors);
    record.SetSttlExpiry(c.sttlExpiry);
    record.SetDateRequested(EncodeDate(2021, 3, 2) + 0.25);
    const QStringList texts = TeDentalSchedules::RowTexts(record);
    // The requested time is the same in all cases, a quarter of a day after midnight, hence 06:00;
    // the table holds just the other three columns.
    EXPECT_EQ(texts, (QStringList{c.texts[0], "02-Mar-2021 06:00", c.texts[1], c.texts[2]})) << c.what;
    EXPECT_EQ(TeDentalSchedules::RowImage(record), c.image) << c.what;
  }
  // A record with no request date gives an empty text rather than a formatted zero date.
  TScheduleInfo none;
  EXPECT_EQ(TeDentalSchedules::RowTexts(none)[1], "");
}

TEST_F(eDentalSchedulesFormTest, RowsRunFromTheLatestRequestAndANewRequestGoesOnTop) {
  // Stored oldest first, so the order checked below comes from the request date and not from the
  // order of saving.
  const auto older = storeRequest(Moment - 3);
  const auto newer = storeRequest(Moment - 1);
  TeDentalSchedulesForm form;
  ASSERT_EQ(form.List()->topLevelItemCount(), 2);
  EXPECT_EQ(form.Schedules().Record(0)->GetID(), newer->GetID());
  EXPECT_EQ(form.Schedules().Record(1)->GetID(), older->GetID());
  EXPECT_EQ(rowTexts(*form.List(), 0)[1], "08-Mar-2021 12:00");

  form.RequestButton()->click();
  EXPECT_EQ(services->calls, QStringList{"RequestSchedule"});
  ASSERT_EQ(form.List()->topLevelItemCount(), 3);
  EXPECT_EQ(rowTexts(*form.List(), 0), (QStringList{"", "09-Mar-2021 12:00", "n/a", ""}));
  EXPECT_EQ(form.StatusBar()->currentMessage(), "Schedule request sent on 09-Mar-2021 12:00");
  // Record(i) must stay in step with list row i: the insertion at the top moves the former first
  // record to index 1.
  EXPECT_EQ(form.Schedules().Record(1)->GetID(), newer->GetID());

  // A failing request adds no row.
  services->fail = true;
  // Called directly instead of through the button, because Qt does not support exceptions passing
  // through a signal and slot connection.
  EXPECT_THROW(form.RequestScheduleClick(), EArvaleError);
  EXPECT_EQ(form.List()->topLevelItemCount(), 3);
}

TEST_F(eDentalSchedulesFormTest, AnAnswerUpdatesItsRowAndTheStatusWhileShown) {
  const auto before = storeRequest(Moment - 1);  // asked before the window opened
  const auto other = storeRequest(Moment - 2);
  {
    TeDentalSchedulesForm form;
    form.show();
    EXPECT_FALSE(form.OpenAction()->isEnabled());
    answerSchedule(before->GetTransactionId(), "[]");
    ASSERT_EQ(form.List()->topLevelItemCount(), 2);
    // The item count is the number of entries in the answer's details, here one.
    EXPECT_EQ(rowTexts(*form.List(), 0), (QStringList{"02/2021", "08-Mar-2021 12:00", "1", ""}));
    EXPECT_TRUE(form.List()->topLevelItem(0)->icon(0).isNull());
    EXPECT_EQ(rowTexts(*form.List(), 1)[2], "n/a");
    EXPECT_EQ(form.StatusBar()->currentMessage(), "09-Mar-2021 12:00: Schedule received dated 01-Feb-2021 with 1 item.");
    // The answer wrote a report: the selected row now opens it.
    EXPECT_TRUE(form.OpenAction()->isEnabled());

    answerSchedule(other->GetTransactionId(), R"([{"code": "E1", "description": "Late", "additional": "x"}])");
    // The status line keeps the line breaks of the error text; the row shows the same text with
    // each turned into a space, which explains the trailing one.
    EXPECT_EQ(rowTexts(*form.List(), 1)[3], "Duplicate. E1. Late x ");
    EXPECT_EQ(form.StatusBar()->currentMessage(), "09-Mar-2021 12:00: Schedule response - E1. Late\r\nx\r\n");
    EXPECT_EQ(form.List()->topLevelItemCount(), 2);
    // That answer had a detail: its report was written and can be opened.
    form.List()->setCurrentItem(form.List()->topLevelItem(1));
    EXPECT_TRUE(form.OpenAction()->isEnabled());
  }
  // Once the window is gone its status line and observer are too.
  EXPECT_FALSE(ScheduleStatusReceiver().IsSet());
  // Passes if it returns normally: an answer arriving now must not reach the destroyed form.
  answerSchedule(before->GetTransactionId(), "[]");
}

TEST_F(eDentalSchedulesFormTest, AChangeNotificationReadsTheRecordAgain) {
  // What the client program's window gets: no observer call, only the ID.
  const auto shown = storeRequest(Moment - 1);
  TeDentalSchedulesForm form;
  auto stored = std::dynamic_pointer_cast<TScheduleInfo>(server->Load(shown->GetID()));
  stored->SetReceived(Moment);
  stored->SetNumberOfItems(4);
  server->SaveDirect(stored, false);  // no notification: the row still shows the request
  EXPECT_EQ(rowTexts(*form.List(), 0)[2], "n/a");
  // Only the ID is passed, so the 4 can appear only if the form loads the record again.
  form.ObjectChanged(shown->GetID(), ckChanged);
  EXPECT_EQ(rowTexts(*form.List(), 0)[2], "4");
  // A record no row shows is not added, nor is anything for a deleted one.
  const auto other = storeRequest(Moment - 2);
  form.ObjectChanged(other->GetID(), ckAdded);
  // A deletion leaves the existing row in place, so the count stays at one.
  form.ObjectChanged(shown->GetID(), ckDeleted);
  EXPECT_EQ(form.List()->topLevelItemCount(), 1);
}

TEST_F(eDentalSchedulesFormTest, AnAnswerWithoutDetailsWritesNoReportSoNothingOpens) {
  const auto request = storeRequest(Moment - 1);
  TeDentalSchedulesForm form;
  form.show();
  const QString params = Format(u"{\"transactionId\": \"%s\", \"when\": %s, \"sttl\": 900, \"scheduleDate\": 0, "
                                u"\"errors\": [{\"code\": \"E9\", \"description\": \"No schedule\"}]}",
                                {request->GetTransactionId(), QString::number(Moment, 'f', 6)});
  factory.GetHandler("schedule").Handle(TJsonValue::parse(params.toStdString()));
  EXPECT_EQ(rowTexts(*form.List(), 0)[3], "E9. No schedule ");
  EXPECT_EQ(form.Schedules().Record(0)->GetReportFileName(), "");
  EXPECT_FALSE(form.OpenAction()->isEnabled());
  testsupport::ScopedShellOpen shell;
  // Return on a row without a report must neither open anything nor close the window.
  QTest::keyClick(form.List(), Qt::Key_Return);
  EXPECT_TRUE(shell.fake->opened.isEmpty());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(eDentalSchedulesFormTest, OnlyARowWithAReportOpens) {
  const auto withReport = storeRequest(Moment - 1);
  withReport->SetReceived(Moment);
  withReport->SetDate(EncodeDate(2021, 2, 1));
  withReport->SetNumberOfItems(1);
  // No file is created at this path; the stored name alone makes the row openable.
  withReport->SetReportFileName(path("Schedule 2021-02.html"));
  server->SaveDirect(withReport, false);
  storeRequest(Moment - 2);  // no report
  testsupport::ScopedShellOpen shell;
  TeDentalSchedulesForm form;
  ASSERT_EQ(form.List()->topLevelItemCount(), 2);
  form.List()->setCurrentItem(form.List()->topLevelItem(1));
  EXPECT_FALSE(form.OpenAction()->isEnabled());
  // Triggering a disabled action does nothing, so the handler is called directly to test its own
  // check for a report.
  form.OpenScheduleClick();
  EXPECT_TRUE(shell.fake->opened.isEmpty());
  form.List()->setCurrentItem(form.List()->topLevelItem(0));
  EXPECT_TRUE(form.OpenAction()->isEnabled());
  form.OpenAction()->trigger();
  EXPECT_EQ(shell.fake->opened, QStringList{path("Schedule 2021-02.html")});
  // Enter in the list opens it too, and leaves the window open.
  form.show();
  form.List()->setFocus();
  QTest::keyClick(form.List(), Qt::Key_Return);
  EXPECT_EQ(shell.fake->opened.size(), 2);
  EXPECT_TRUE(form.isVisible());
  // A double click opens it once.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect cell = form.List()->visualRect(form.List()->model()->index(0, 1));
  QTest::mouseClick(form.List()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(form.List()->viewport(), Qt::LeftButton, {}, cell.center());
  // Up from two: the single click opened nothing and the double click opened the report once.
  EXPECT_EQ(shell.fake->opened.size(), 3);
}

}  // namespace

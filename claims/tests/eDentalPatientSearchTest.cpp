// The CHI patient search over the full program's transport and an in-process fake
// adapter that answers from its own thread: the request as python's json reads it,
// the wait (answers of other searches, Cancel, Esc, the time-out on a stepped clock),
// the answer taken (found, a secondary search, candidates chosen or searched again,
// the service's errors and acknowledgements), bad answers, the two windows, and the
// search from the personal details page with the program's mediator.

#include "claims/Edi.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalPatientSearchProgressFrm.h"
#include "claims/eDentalPatientSearchService.h"
#include "claims/eDentalResponses.h"
#include "claims/eDentalSelectPatientFrm.h"
#include "claims/eDentalTransport.h"
#include "claims/testsupport/FakeEDentalInterop.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "mediator/TarvisMediator.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "model/decl/EdiExceptions.h"
#include "model/PracticePrefs.h"
#include "model/claims/EdiPrefs.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/eDentalSearchResultSelectorFrm.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

namespace {

using testsupport::FakeEDentalInterop;

// Dates are counted in days, so the fractions are times of day: 0.5 is noon, where the test's
// clock starts, and 0.625 is 15:00, the time the service puts in its answers. The two differ, so a
// result that took its time from the clock would not pass for the answer's.
const TDateTime Moment = EncodeDate(2024, 5, 6) + 0.5;
const TDateTime AnswerTime = EncodeDate(2024, 5, 6) + 0.625;

// The transport is constructed with an auditor. This one discards its entries, as the tests read
// the adapter's record and the debug log instead.
class NullAuditor : public IeDentalAuditor {
public:
  void Log(TAuditLevel, TAuditDirection, const QString&) override {}
};

// Runs the main thread's event loop until the condition holds, for at most a minute. Answers and
// timers need that loop, so a plain sleep here would hold up the very thing waited for. Returns
// false on time-out, which tests check with ASSERT_TRUE.
bool serveUntil(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(60000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    // The 50 ms is an upper bound. The call returns as soon as no events are pending, so the
    // condition is looked at again quickly.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// A candidate of an answer.
TJsonValue candidate(const char* forename, const char* surname, const char* postcode, const char* sex,
                     TDateTime dob) {
  // The date of birth goes in as a number of days, not as text, which is why a test can pass 1e12
  // to get a date out of range.
  return TJsonValue{{"surname", surname}, {"forename", forename}, {"postcode", postcode}, {"sex", sex}, {"dob", dob}};
}

// A "patientSearch" answer to the request; edit changes its params.
QString searchAnswer(const TJsonValue& request, bool found, const char* responseReference,
                     const std::function<void(TJsonValue&)>& edit = {}) {
  // The answer names the search it belongs to by copying the request's searchReference into
  // requestReference. A test that wants the answer of another search changes the reference in a
  // copy of the request and passes that.
  TJsonValue params = TJsonValue::object();
  params["responseReference"] = responseReference;
  params["when"] = AnswerTime;
  params["found"] = found;
  params["chiNumber"] = found ? "1204561234" : "";
  params["errors"] = TJsonValue::array();
  params["requestReference"] = request["params"]["searchReference"];
  params["treatments"] = TJsonValue::array();
  params["patients"] = TJsonValue::array();
  // The edit comes last, over a complete and valid set of params, so it can replace or erase
  // members and leave one defect at a time.
  if (edit) edit(params);
  return QString::fromStdString(TJsonValue{{"response", "patientSearch"}, {"params", params}}.dump());
}

// Builds the service's other kind of answer, which is matched by transaction identifier and not by
// search reference. An empty identifier stands for an acknowledgement that names no transaction.
QString acknowledge(const std::string& transactionId, const char* description, const char* details) {
  return QString::fromStdString(
      TJsonValue{{"response", "Acknowledge"},
                 {"params", {{"transactionId", transactionId}, {"code", 500}, {"description", description},
                             {"details", details}}}}
          .dump());
}

// Holds the search service with a real transport over a fake adapter. A test fills script with one
// entry for each expected wait, and onSelect if candidates will come, then calls search(). The
// service hands its windows to run(), which plays the next entry and notes what it saw in waits or
// selectRows. Answers come back through the transport to dispatch(), the handler factory and the
// service, while the window's own event loop is running.
class eDentalPatientSearchTest : public testsupport::TempFolders {
protected:
  // One wait of the search: the answers the fake adapter sends from its own thread
  // after a short delay (made from the request), and what the user does once the
  // window shows.
  struct TWait {
    // Called on the main thread before the window runs, with the request just sent, so answers can
    // echo its references. If left empty, the wait gets no answer.
    std::function<QStringList(const TJsonValue& request)> answers;
    // Runs on the main thread inside the window's event loop, so it can click, press keys or step
    // the clock.
    std::function<void(TeDentalPatientSearchProgressForm&)> onShown;
  };
  // What a wait saw.
  struct TSeenWait {
    TJsonValue request;
    // Read before the window is shown, as is the maximum, so both tell how the service prepared it
    // for this wait.
    bool secondaryLabel = false;
    int maximum = 0;
  };

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // The counter numbers the searches. Starting from 9, the first search of a test carries
    // reference 0000000010, the next 0000000011, and the tests expect these exact texts.
    server->SetCounterValue(ctPatientDetailsRequestRef, 9);
    previousMediator = SetMediator(mediator);
    connectService();
  }
  // The service and transport go first, while the mediator and the data server they were set up
  // with are still in place. The previous mediator is put back because it is global to the test
  // program.
  void TearDown() override {
    disconnectService();
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // The search service over the transport and the fake adapter, its answers through
  // the response handlers; the test's clock.
  void connectService() {
    // The clock reads the member at each call, so a test moves time on by adding to now.
    previousClock = SetClock([this] { return now; });
    // The transport gets the fake adapter through the shared record, which the fixture keeps to
    // read what was sent and to send answers.
    transport = std::make_shared<TeDentalTransport>(
        std::make_shared<TPracticePreferences>(), std::make_shared<TEdiPreferences>(),
        std::make_shared<NullAuditor>(), [this](const QString& type, const TJsonValue& params) { dispatch(type, params); },
        std::make_unique<FakeEDentalInterop>(adapter));
    service = std::make_shared<TeDentalPatientSearchService>(transport);
    // The handlers hold the service weakly: they do not keep it alive, and an answer that arrives
    // after its release is dropped.
    std::weak_ptr<TeDentalPatientSearchService> weak = service;
    factory = std::make_unique<TeDentalResponseHandlerFactory>(
        nullptr,
        [weak](const std::shared_ptr<IPatientSearchResults>& answer) {
          if (auto s = weak.lock()) s->HandleSearchResponse(answer);
        },
        [weak](const QString& id, int32_t code, const QString& description, const QString& details, bool& handled) {
          if (auto s = weak.lock()) s->HandleAcknowledge(id, code, description, details, handled);
        });
    // Both windows of the search pass through run(), which lets the tests act as the user.
    service->SetDialogRunner([this](QDialog& dialog) { return run(dialog); });
    dentist.Name = QStringLiteral("Dr Adams");
    dentist.NHSNumber = QStringLiteral("012345");
  }
  // Undoes connectService(). The clock must be put back because the installed one captures this
  // fixture and would outlive it.
  void disconnectService() {
    service.reset();
    factory.reset();
    transport.reset();
    SetClock(previousClock);
  }

  // As the eDental services do: the handler of the type, a failed answer logged.
  void dispatch(const QString& type, const TJsonValue& params) {
    // An answer that cannot be read must not end the wait with an exception, so the error is kept
    // in failures for the tests and logged, and the event loop carries on to the next answer.
    try {
      factory->GetHandler(type).Handle(params);
    } catch (const Exception& e) {
      failures << e.message();
      CodeSite().LogError(e.message());
    }
  }

  // Plays the user for both windows. The progress window takes the next entry of script. Anything
  // else must be the selection window, as the reference cast throws std::bad_cast for another
  // type.
  int run(QDialog& dialog) {
    if (auto* progress = dynamic_cast<TeDentalPatientSearchProgressForm*>(&dialog)) {
      // The service sends its request before it runs the window, so the last text sent is the
      // request this wait belongs to.
      const QStringList sent = adapter->Sent();
      TSeenWait seen;
      seen.request = TJsonValue::parse(sent.last().toStdString());
      // The window is not on screen yet, so isVisible() would be false for its children in any
      // case. isHidden() tells whether the label itself was hidden.
      seen.secondaryLabel = !progress->SecondaryLabel()->isHidden();
      seen.maximum = progress->ProgressBar()->maximum();
      waits.push_back(seen);
      // An unplanned wait has nothing to end it soon, so the test is marked failed and the search
      // is told the user cancelled.
      if (script.empty()) {
        ADD_FAILURE() << "a wait nobody expected";
        return QDialog::Rejected;
      }
      TWait wait = script.front();
      script.pop_front();
      // The answers are made here, on the main thread, and copied into the responder. That thread
      // then uses nothing of the fixture but the adapter's record.
      const QStringList answers = wait.answers ? wait.answers(seen.request) : QStringList();
      std::thread responder([this, answers] {
        // The short delay lets the window start its event loop first, so the answers arrive during
        // the wait as they would from a real service.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const QString& answer : answers) adapter->Answer(answer);
      });
      // The zero timer fires once exec() runs the event loop. With the window as its context, it
      // is dropped if the window goes away first.
      if (wait.onShown)
        QTimer::singleShot(0, progress, [progress, onShown = wait.onShown] {
          // The timer may fire before the window is up. Serving events until it is visible makes
          // sure that a click or key reaches a shown window.
          serveUntil([progress] { return progress->isVisible(); });
          onShown(*progress);
        });
      const int result = progress->exec();
      // The thread must be joined before it is destroyed, or the program terminates. It also means
      // that no answer of this wait is still to be sent when the next one starts.
      responder.join();
      return result;
    }
    // Each row is joined into one text, such as "Jean|Fraser|01 Apr 1960|Female|IV1 1AA", so that
    // a test can compare a whole list at once. The five columns are forename, surname, date of
    // birth, sex and postcode.
    auto& select = dynamic_cast<TeDentalSelectPatientForm&>(dialog);
    QStringList rows;
    for (int i = 0; i < select.PatientList()->topLevelItemCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < 5; ++c) cells << select.PatientList()->topLevelItem(i)->text(c);
      rows << cells.join('|');
    }
    selectRows.push_back(rows);
    // A selection window in a test that set no onSelect is a failure, and cancelling it lets the
    // search return.
    if (!onSelect) {
      ADD_FAILURE() << "\"Select Patient\" nobody expected";
      return QDialog::Rejected;
    }
    // The callback decides how the window runs. It may click buttons without showing it and return
    // form.result(), or run exec() and press keys.
    return onSelect(select);
  }

  // A search with fixed details, so that tests state just what matters to them. The result stays
  // null when the search ends without one, and errors pass through to the caller.
  std::shared_ptr<IPatientSearchResult> search(const QString& chiNumber = QString()) {
    std::shared_ptr<IPatientSearchResult> result;
    service->Search(1042, QStringLiteral("Jean"), result, dentist, EncodeDate(1960, 4, 1), sexFemale, chiNumber,
                    QStringLiteral("iv1 1aa "), QStringLiteral("1 High Street\r\nInverness"),
                    QStringLiteral("Fraser"));
    return result;
  }
  // Writes under the key the EDI settings are read from, creating it if needed. The function
  // returns void because ASSERT_TRUE needs that, and a failed assertion leaves this function but
  // not the test that called it.
  static void writeSetting(const std::function<void(TRegistry&)>& write) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(TeDentalUtils::EdiSettingsKey(), true));
    write(registry);
  }
  // Sends the key straight to the widget and returns after it is handled, so the outcome can be
  // checked on the next line and keyboard focus plays no part.
  static void pressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
  }
  // Cancel during the wait, once the window shows.
  static TWait cancelled() {
    return {{}, [](TeDentalPatientSearchProgressForm& form) { form.CancelButton()->click(); }};
  }
  // Answers the request with one answer.
  static TWait answered(const std::function<QString(const TJsonValue&)>& answer) {
    return {[answer](const TJsonValue& request) { return QStringList{answer(request)}; }, {}};
  }

  // The time the whole search sees. Steps are given in days, so 1000.0 / MSecsPerDay is one
  // second.
  TDateTime now = Moment;
  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  TClock previousClock;
  // Shared with the adapter inside the transport. Through it the tests read the texts sent, send
  // answers at any moment, and make the adapter refuse a request.
  std::shared_ptr<FakeEDentalInterop::Record> adapter = std::make_shared<FakeEDentalInterop::Record>();
  std::shared_ptr<TeDentalTransport> transport;
  std::shared_ptr<TeDentalPatientSearchService> service;
  std::unique_ptr<TeDentalResponseHandlerFactory> factory;
  TDentist dentist;
  // The expected waits in order. run() takes one from the front each time the progress window is
  // to be shown, so a secondary search needs an entry of its own.
  std::deque<TWait> script;
  std::vector<TSeenWait> waits;
  std::vector<QStringList> selectRows;
  std::function<int(TeDentalSelectPatientForm&)> onSelect;
  // The messages of answers whose handling threw, in order of arrival.
  QStringList failures;
};

// The request is read by a second JSON reader, so the check does not rest on the library that
// wrote it. The texts hold quotes, a backslash, a tab and line breaks because these must be
// escaped.
TEST_F(eDentalPatientSearchTest, TheRequestCarriesItsMembersInOrderAsPythonReadsThem) {
  script.push_back(cancelled());
  std::shared_ptr<IPatientSearchResult> result;
  // The list number must be sent with its spaces, " 0123 ", while the postcode given as " IV1 1AA
  // " must arrive trimmed. The expected lines below hold both.
  dentist.NHSNumber = QStringLiteral(" 0123 ");
  service->Search(1042, QStringLiteral("Jo \"Jo\""), result, dentist, EncodeDate(1960, 4, 1), sexFemale,
                  QStringLiteral("0101601234"), QStringLiteral(" IV1 1AA "),
                  QStringLiteral("1 High St\\Back\r\nInverness\n"), QStringLiteral("O'Neil\tSmith"));
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(adapter->Sent().size(), 1);
  const QString file = path(QStringLiteral("request.json"));
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(adapter->Sent()[0].toUtf8());
  out.close();
  QProcess python;
  // The script prints one line for each value, as path=value, in the order it finds them in the
  // file.
  python.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/read_search_request.py"), file});
  ASSERT_TRUE(python.waitForFinished(120000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // The identifier is not known beforehand, so it is taken from the request and put into the
  // expected lines.
  const QString transactionId = QString::fromStdString(waits.at(0).request["params"]["header"]["transactionId"]);
  QByteArray stored;
  // The text must convert back to the 16 bytes of a GUID, not merely be some unique text.
  EXPECT_TRUE(TeDentalUtils::TryTransactionIdFromText(transactionId, stored));
  EXPECT_EQ(stored.size(), 16);
  // These are raw strings, so a backslash in them is a character the script prints. The quote in
  // the forename, for one, is expected as the two characters \" and not as a bare quote.
  const QStringList expected = {
      R"(request="patientSearch")",
      R"(params.searchReference="0000000010")",
      R"(params.responseReference="")",
      R"(params.patientCode=1042)",
      R"(params.patient.forename="Jo \"Jo\"")",
      R"(params.patient.surname="O'Neil\tSmith")",
      R"(params.patient.address="1 High St\\Back\r\nInverness\n")",
      R"(params.patient.postcode="IV1 1AA")",
      R"(params.patient.sex="Female")",
      R"(params.patient.chiNumber="0101601234")",
      R"(params.patient.dateOfBirth="1960-04-01")",
      R"(params.dentist.name="Dr Adams")",
      R"(params.dentist.listNumber=" 0123 ")",
      R"(params.header.status="live")",
      QStringLiteral(R"(params.header.transactionId="%1")").arg(transactionId),
      R"(params.header.sttl=120)",
  };
  // Comparing whole lists checks the order too: a member moved, missing or added fails the test.
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
  // The first search's wait: no secondary label, the bar up to the time-out.
  EXPECT_FALSE(waits[0].secondaryLabel);
  EXPECT_EQ(waits[0].maximum, 120);
  EXPECT_TRUE(ui->messages.empty());
  // A cancelled search must leave nothing pending, or a later answer or acknowledgement could be
  // taken as its own.
  EXPECT_TRUE(service->PendingSearchReference().isEmpty());
  EXPECT_TRUE(service->PendingTransactionId().isEmpty());
}

TEST_F(eDentalPatientSearchTest, TheTimeOutSettingIsUsedWhenAboveZero) {
  // The case that writes nothing has to come first, because a setting stays for the cases after
  // it. Zero, a negative number and a text that is no number each give the default of 120 seconds.
  const struct {
    std::function<void(TRegistry&)> write;
    int sttl;
  } cases[] = {
      {[](TRegistry&) {}, 120},
      {[](TRegistry& r) { r.WriteInteger(QStringLiteral("SearchSTTL"), 30); }, 30},
      {[](TRegistry& r) { r.WriteInteger(QStringLiteral("SearchSTTL"), 0); }, 120},
      {[](TRegistry& r) { r.WriteInteger(QStringLiteral("SearchSTTL"), -5); }, 120},
      {[](TRegistry& r) { r.WriteString(QStringLiteral("SearchSTTL"), QStringLiteral("soon")); }, 120},
  };
  for (const auto& c : cases) {
    writeSetting(c.write);
    waits.clear();
    script.push_back(cancelled());
    EXPECT_EQ(search(), nullptr);
    ASSERT_EQ(waits.size(), 1u);
    // The same number goes to the service as the request's lifetime and to the window as the
    // length of its bar, so both ends give up together.
    EXPECT_EQ(waits[0].request["params"]["header"]["sttl"], c.sttl);
    EXPECT_EQ(waits[0].maximum, c.sttl);
  }
}

TEST_F(eDentalPatientSearchTest, TheWaitEndsByItsAnswerOnlyAndByCancelEscOrTheTimeOut) {
  testsupport::DebugLogCapture log;
  // Another search's answer is logged and the wait goes on to its own.
  script.push_back({[](const TJsonValue& request) {
                      TJsonValue other = request;
                      other["params"]["searchReference"] = "0000000003";
                      return QStringList{searchAnswer(other, true, "R-3"), searchAnswer(request, true, "R-10")};
                    },
                    {}});
  auto result = search();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ResponseReference(), "R-10");
  EXPECT_EQ(log.startingWith("Search response with incorrect reference"),
            QStringList{"Search response with incorrect reference: expected 0000000010, actual 0000000003."});

  // Cancel, and Esc: no result, no message.
  script.push_back(cancelled());
  script.push_back({{}, [](TeDentalPatientSearchProgressForm& form) { pressKey(&form, Qt::Key_Escape); }});
  EXPECT_EQ(search(), nullptr);
  EXPECT_EQ(search(), nullptr);
  EXPECT_TRUE(ui->messages.empty());

  // An answer after its wait ended finds nothing pending: logged only.
  log.clear();
  // The three searches so far took references 10, 11 and 12, and the last wait is the one ended by
  // Esc. Its answer is therefore logged with 0000000012, against an empty expected reference.
  adapter->Answer(searchAnswer(waits.back().request, true, "R-late"));
  // No window is open now, so the test has to serve the event loop itself for the answer to
  // arrive.
  ASSERT_TRUE(serveUntil([&] { return !log.startingWith("Search response with incorrect reference").isEmpty(); }));
  EXPECT_EQ(log.startingWith("Search response with incorrect reference"),
            QStringList{"Search response with incorrect reference: expected , actual 0000000012."});
  // Nor is an answer without reference taken while nothing is pending.
  log.clear();
  // An empty reference equals the empty pending one, so comparing the two texts alone would accept
  // this answer. It has to be refused because no search is waiting.
  TJsonValue unreferenced = waits.back().request;
  unreferenced["params"]["searchReference"] = "";
  adapter->Answer(searchAnswer(unreferenced, true, "R-none"));
  ASSERT_TRUE(serveUntil([&] { return !log.startingWith("Search response with incorrect reference").isEmpty(); }));
  EXPECT_EQ(log.startingWith("Search response with incorrect reference"),
            QStringList{"Search response with incorrect reference: expected , actual ."});
  EXPECT_TRUE(ui->messages.empty());

  // "SearchSTTL" 2 and the clock stepped past it: the window closes timed out.
  writeSetting([](TRegistry& r) { r.WriteInteger(QStringLiteral("SearchSTTL"), 2); });
  script.push_back({{}, [this](TeDentalPatientSearchProgressForm& form) {
                      // One second of two has gone: the bar stands at 1 and the window stays open.
                      // Tick() is called directly so that this step does not depend on when the
                      // timer fires.
                      now += 1000.0 / MSecsPerDay;
                      form.Tick();
                      EXPECT_EQ(form.ProgressBar()->value(), 1);
                      EXPECT_TRUE(form.isVisible());
                      // Six seconds have now gone in all, past the limit of two. Nothing calls
                      // Tick() here, so the window has to notice by itself and close.
                      now += 5000.0 / MSecsPerDay;  // the window's own timer sees it
                    }});
  EXPECT_EQ(search(), nullptr);
  EXPECT_EQ(ui->messageTexts(), QStringList{"Timed out waiting for a response."});
  // The bar stops at its maximum of 2 though six seconds have passed.
  EXPECT_EQ(service->ProgressForm()->ProgressBar()->value(), 2);
  // One wait was answered, one cancelled, one ended by Esc and one timed out. The late answers
  // opened none.
  EXPECT_EQ(waits.size(), 4u);
  // One window for every wait.
  EXPECT_EQ(service->ProgressForm()->windowTitle(), "eDental Patient Search");
}

TEST_F(eDentalPatientSearchTest, AFoundPatientGivesTheAnswersReferenceChiNumberAndTreatments) {
  script.push_back(answered([](const TJsonValue& request) {
    return searchAnswer(request, true, "R-77", [](TJsonValue& p) {
      // The item codes are texts, so "0101" must keep its leading zero, and a treatment without a
      // tooth has an empty text.
      p["treatments"] = TJsonValue::array({{{"item", "0101"}, {"description", "Examination"}, {"tooth", ""},
                                            {"date", EncodeDate(2023, 5, 2)}},
                                           {{"item", "1401"}, {"description", "Amalgam"}, {"tooth", "UR6"},
                                            {"date", EncodeDate(2023, 6, 1)}}});
    });
  }));
  const auto result = search();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Found());
  EXPECT_EQ(result->ResponseReference(), "R-77");
  EXPECT_EQ(result->ChiNumber(), "1204561234");
  EXPECT_EQ(result->When(), AnswerTime);
  // A patient found at once brings no personal details. Those come from a candidate the user
  // chose, so a caller must ask HasDetails() and HasSex() before reading them.
  EXPECT_FALSE(result->HasDetails());
  EXPECT_FALSE(result->HasSex());
  ASSERT_EQ(result->TreatmentCount(), 2);
  EXPECT_EQ(result->Treatments(0).Item, "0101");
  EXPECT_EQ(result->Treatments(1).Tooth, "UR6");
  EXPECT_EQ(result->Treatments(1).Date, EncodeDate(2023, 6, 1));
  // Two treatments have the indexes 0 and 1, so 2 is the first index outside and must throw.
  EXPECT_THROW(result->Treatments(2), EListError);
  // A found answer ends the matter: no secondary search is sent.
  EXPECT_EQ(adapter->Sent().size(), 1);
  EXPECT_TRUE(ui->messages.empty());
}

TEST_F(eDentalPatientSearchTest, NotFoundSearchesOnceMoreByReferenceThenSaysNoPatientsFound) {
  // Neither answer holds candidates or errors. The first leads to a secondary search without
  // asking the user, and the second ends the search.
  script.push_back(answered([](const TJsonValue& r) { return searchAnswer(r, false, "R-1"); }));
  script.push_back(answered([](const TJsonValue& r) { return searchAnswer(r, false, "R-2"); }));
  const auto result = search(QStringLiteral("0101601234"));
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_FALSE(waits[0].secondaryLabel);
  EXPECT_TRUE(waits[1].secondaryLabel);
  const TJsonValue& second = waits[1].request["params"];
  // The reference of the first answer ties the second request to it. The search reference and the
  // transaction identifier are new, so that an answer to the first request cannot be taken for the
  // second.
  EXPECT_EQ(second["responseReference"], "R-1");
  EXPECT_EQ(second["searchReference"], "0000000011");
  EXPECT_EQ(second["patient"], waits[0].request["params"]["patient"]);
  EXPECT_NE(second["header"]["transactionId"], waits[0].request["params"]["header"]["transactionId"]);
  EXPECT_EQ(ui->messageTexts(), QStringList{"No patients found in CHI search."});
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Warning);
  // Not found still gives a result, with Found() false and the last answer's reference. A
  // cancelled search gives null instead.
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->Found());
  EXPECT_EQ(result->ResponseReference(), "R-2");
  EXPECT_EQ(adapter->Sent().size(), 2);
}

TEST_F(eDentalPatientSearchTest, CandidatesAreChosenSearchedAgainOrCancelled) {
  const auto twoCandidates = [](const TJsonValue& r) {
    return searchAnswer(r, false, "R-1", [](TJsonValue& p) {
      // The sexes are given once as "F" and once as "male". Both spellings must be read, and shown
      // and sent as "Female" and "Male".
      p["patients"] = TJsonValue::array({candidate("Jean", "Fraser", "IV1 1AA", "F", EncodeDate(1960, 4, 1)),
                                         candidate("Jeanie", "Frazer", "IV2 2BB", "male", EncodeDate(1961, 5, 2))});
    });
  };
  // The second chosen: a search with its details, no CHI number and the first
  // answer's reference; the result carries the chosen candidate's details.
  script.push_back(answered(twoCandidates));
  script.push_back(answered([](const TJsonValue& r) { return searchAnswer(r, true, "R-2"); }));
  onSelect = [](TeDentalSelectPatientForm& form) {
    EXPECT_EQ(form.windowTitle(), "Select Patient");
    // OK is enabled by the selection. A click on a disabled button does nothing, so the row has to
    // be selected before the click below.
    EXPECT_FALSE(form.OKButton()->isEnabled());
    form.PatientList()->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(form.OKButton()->isEnabled());
    form.OKButton()->click();
    // The window is not run here. The click has already set its result, which is returned as
    // exec() would have done.
    return form.result();
  };
  auto result = search(QStringLiteral("0101601234"));
  ASSERT_EQ(selectRows.size(), 1u);
  EXPECT_EQ(selectRows[0], (QStringList{"Jean|Fraser|01 Apr 1960|Female|IV1 1AA", "Jeanie|Frazer|02 May 1961|Male|IV2 2BB"}));
  ASSERT_EQ(waits.size(), 2u);
  const TJsonValue& second = waits[1].request["params"];
  EXPECT_EQ(second["responseReference"], "R-1");
  EXPECT_EQ(second["patient"]["forename"], "Jeanie");
  EXPECT_EQ(second["patient"]["surname"], "Frazer");
  EXPECT_EQ(second["patient"]["postcode"], "IV2 2BB");
  EXPECT_EQ(second["patient"]["sex"], "Male");
  EXPECT_EQ(second["patient"]["dateOfBirth"], "1961-05-02");
  // The number given belongs to the details first searched for, so it must not go out with another
  // candidate's name and date of birth.
  EXPECT_EQ(second["patient"]["chiNumber"], "");
  // Candidates carry no address, so the caller's is kept, and so is the patient code.
  EXPECT_EQ(second["patient"]["address"], "1 High Street\r\nInverness");
  EXPECT_EQ(second["patientCode"], 1042);
  EXPECT_TRUE(waits[1].secondaryLabel);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Found());
  EXPECT_EQ(result->ResponseReference(), "R-2");
  // The second answer holds no details, so these must come from the candidate chosen before it.
  // The caller needs them to see what differs from its own record.
  EXPECT_TRUE(result->HasDetails());
  EXPECT_TRUE(result->HasSex());
  EXPECT_EQ(result->Forename(), "Jeanie");
  EXPECT_EQ(result->Surname(), "Frazer");
  EXPECT_EQ(result->Sex(), sexMale);
  EXPECT_EQ(result->DateOfBirth(), EncodeDate(1961, 5, 2));

  // "Search again": a search by reference with the given details.
  waits.clear();
  script.push_back(answered(twoCandidates));
  script.push_back(answered([](const TJsonValue& r) { return searchAnswer(r, true, "R-3"); }));
  onSelect = [](TeDentalSelectPatientForm& form) {
    // This button closes the window with a result of its own. The service must tell it from OK, as
    // no row is selected here.
    form.SearchAgainButton()->click();
    return form.result();
  };
  result = search(QStringLiteral("0101601234"));
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[1].request["params"]["responseReference"], "R-1");
  // The patient is sent unchanged, CHI number included, unlike after choosing a candidate.
  EXPECT_EQ(waits[1].request["params"]["patient"], waits[0].request["params"]["patient"]);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->HasDetails());
  EXPECT_EQ(result->ResponseReference(), "R-3");

  // Cancel: nothing more.
  waits.clear();
  script.push_back(answered(twoCandidates));
  onSelect = [](TeDentalSelectPatientForm&) { return int(QDialog::Rejected); };
  // Refusing the candidates ends the search with null and no message, as cancelling the wait does.
  EXPECT_EQ(search(), nullptr);
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_TRUE(ui->messages.empty());
}

TEST_F(eDentalPatientSearchTest, SelectPatientIsChosenByArrowsAndEnter) {
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, false, "R-1", [](TJsonValue& p) {
      p["patients"] = TJsonValue::array({candidate("Jean", "Fraser", "IV1 1AA", "F", EncodeDate(1960, 4, 1)),
                                         candidate("Jeanie", "Frazer", "IV2 2BB", "M", EncodeDate(1961, 5, 2))});
    });
  }));
  script.push_back(answered([](const TJsonValue& r) { return searchAnswer(r, true, "R-2"); }));
  onSelect = [](TeDentalSelectPatientForm& form) {
    // This test runs the real window, so the keys are queued before exec() and pressed from inside
    // its event loop.
    QTimer::singleShot(0, &form, [&form] {
      serveUntil([&form] { return form.isVisible(); });
      // No row is selected at first, so Enter cannot confirm a candidate the user has not picked.
      EXPECT_EQ(form.SelectedIndex(), -1);
      pressKey(form.PatientList(), Qt::Key_Return);  // OK needs a row
      EXPECT_TRUE(form.isVisible());
      // The first Down goes to row 0 and the next to row 1, so Enter then takes the second
      // candidate.
      pressKey(form.PatientList(), Qt::Key_Down);
      EXPECT_EQ(form.SelectedIndex(), 0);
      pressKey(form.PatientList(), Qt::Key_Down);
      EXPECT_EQ(form.SelectedIndex(), 1);
      pressKey(form.PatientList(), Qt::Key_Return);
    });
    return form.exec();
  };
  const auto result = search();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Forename(), "Jeanie");
}

TEST_F(eDentalPatientSearchTest, TheServicesErrorsAndTheSearchsAcknowledgementAreShownWithoutResult) {
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, false, "R-1", [](TJsonValue& p) {
      // The empty additional text must add nothing to the message, which is the code, a full stop,
      // the description and a line break.
      p["errors"] = TJsonValue::array({{{"code", "E12"}, {"description", "Index unavailable"}, {"additional", ""}}});
    });
  }));
  EXPECT_EQ(search(), nullptr);
  EXPECT_EQ(ui->messageTexts(), QStringList{"E12. Index unavailable\r\n"});
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);

  // The pending search's acknowledgement: closed, its texts shown, no time-out message.
  ui->messages.clear();
  script.push_back({[](const TJsonValue& r) {
                      // The identifier comes back in braces and lower case. It must still be known
                      // as the pending one, so the two have to be compared as identifiers and not
                      // as texts.
                      const std::string id = r["params"]["header"]["transactionId"];
                      return QStringList{acknowledge("{" + QString::fromStdString(id).toLower().toStdString() + "}",
                                                     "desc", "details")};
                    },
                    {}});
  EXPECT_EQ(search(), nullptr);
  EXPECT_EQ(ui->messageTexts(), QStringList{"desc\r\n\r\ndetails"});
  // One request for each of the two searches: neither an error nor an acknowledgement leads to a
  // secondary search.
  EXPECT_EQ(adapter->Sent().size(), 2);
}

TEST_F(eDentalPatientSearchTest, AnAcknowledgementWithoutIdentifierWhileIdleGoesOnToTheClaims) {
  // A search has been made, so its window exists.
  script.push_back(cancelled());
  EXPECT_EQ(search(), nullptr);
  testsupport::DebugLogCapture log;
  // Starts as true so that the check below proves the service set it to false, and did not just
  // leave it alone.
  bool handled = true;
  // With no search pending, the pending identifier is empty as well. The two empty texts must not
  // count as a match, or the service would keep an acknowledgement meant for a claim.
  service->HandleAcknowledge(QString(), 500, QStringLiteral("desc"), QStringLiteral("details"), handled);
  EXPECT_FALSE(handled);
  // The same case by the whole way in: the handler asks the service first, is told it is not
  // handled, and goes on to look for a claim, as the log shows.
  adapter->Answer(acknowledge("", "Bad request", "no transaction"));
  ASSERT_TRUE(serveUntil([&] { return !log.startingWith("Acknowledge: ").isEmpty(); }));
  EXPECT_EQ(log.startingWith("Checking claim for Acknowledge message"),
            QStringList{"Checking claim for Acknowledge message with transaction ID "});
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_TRUE(failures.empty());
}

TEST_F(eDentalPatientSearchTest, BadAnswersFailAndTheWaitGoesOnToAGoodOne) {
  testsupport::DebugLogCapture log;
  script.push_back({[](const TJsonValue& r) {
                      // Five answers that cannot be read and one good one, all with the pending
                      // reference, so it is their content alone that has them refused. A member is
                      // missing, of the wrong type, or holds a value out of range.
                      return QStringList{
                          searchAnswer(r, true, "R-1", [](TJsonValue& p) { p.erase("patients"); }),
                          searchAnswer(r, true, "R-1", [](TJsonValue& p) { p["treatments"] = "none"; }),
                          searchAnswer(r, false, "R-1",
                                       [](TJsonValue& p) {
                                         p["patients"] = TJsonValue::array(
                                             {candidate("A", "B", "IV1 1AA", "X", EncodeDate(1960, 1, 1))});
                                       }),
                          searchAnswer(r, false, "R-1",
                                       [](TJsonValue& p) {
                                         p["patients"] =
                                             TJsonValue::array({candidate("A", "B", "IV1 1AA", "F", 1e12)});
                                       }),
                          searchAnswer(r, true, "R-1", [](TJsonValue& p) { p["found"] = "yes"; }),
                          searchAnswer(r, true, "R-good")};
                    },
                    {}});
  const auto result = search();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ResponseReference(), "R-good");
  // One failure for each bad answer, in the order sent. The messages name the member or value at
  // fault, which shows that no answer failed for another's reason.
  ASSERT_EQ(failures.size(), 5);
  EXPECT_TRUE(failures[0].contains("\"patients\"")) << failures[0].toStdString();
  EXPECT_TRUE(failures[1].contains("\"treatments\"")) << failures[1].toStdString();
  EXPECT_EQ(failures[2], "\"X\" is not a valid sex.");
  EXPECT_TRUE(failures[3].contains("\"dob\"")) << failures[3].toStdString();
  EXPECT_TRUE(failures[4].contains("\"found\"")) << failures[4].toStdString();
  EXPECT_TRUE(ui->messages.empty());
  // The answers with an unreadable candidate must fail as a whole, before a selection window is
  // offered.
  EXPECT_TRUE(selectRows.empty());
}

TEST_F(eDentalPatientSearchTest, ACandidateIndexOutsideTheAnswerIsRefused) {
  // OK with a row whose index the answer does not have.
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, false, "R-1", [](TJsonValue& p) {
      p["patients"] = TJsonValue::array({candidate("Jean", "Fraser", "IV1 1AA", "F", EncodeDate(1960, 4, 1))});
    });
  }));
  // The answer has one candidate, in row 0. The added row 1 carries index 3, so OK returns an
  // index the answer lacks, and the check reports 3 >= 1.
  onSelect = [](TeDentalSelectPatientForm& form) {
    TFoundPatient stranger;
    form.AddPatient(stranger, 3);
    form.PatientList()->topLevelItem(1)->setSelected(true);
    form.OKButton()->click();
    return form.result();
  };
  try {
    search();
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Index out of bounds in DoSecondarySearch (3 >= 1)");
  }
  // The error leaves the search midway, yet its reference must be cleared, as after an ordinary
  // end.
  EXPECT_TRUE(service->PendingSearchReference().isEmpty());
}

TEST_F(eDentalPatientSearchTest, AFailedRequestPropagatesBeforeAnyWindow) {
  // The adapter refuses the request itself, so there is nothing to wait for. The error goes to the
  // caller with its text unchanged, and no progress window is opened.
  adapter->refuseWith = QStringLiteral("Site 42 is not registered for eDental.");
  try {
    search();
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Site 42 is not registered for eDental.");
  }
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(service->PendingTransactionId().isEmpty());
  bool handled = true;
  // No window has been made yet in this test, and the service must still cope with an
  // acknowledgement and leave it unhandled.
  service->HandleAcknowledge(QString(), 0, QString(), QString(), handled);
  EXPECT_FALSE(handled);
}

TEST_F(eDentalPatientSearchTest, TheRegisteredMakerMakesTheSearchService) {
  // The maker is global. It is emptied first, so that the service made below can come from the
  // registration alone, and the previous one is put back at the end.
  const auto previous = SeteDentalPatientSearchServiceMaker({});
  RegistereDentalPatientSearchService();
  EXPECT_NE(std::dynamic_pointer_cast<TeDentalPatientSearchService>(MakeeDentalPatientSearchService(transport)),
            nullptr);
  SeteDentalPatientSearchServiceMaker(previous);
}

// The client program's way: each request goes to the network data server, and the
// answers come back as "eDental" channel notifications, handed to the main thread by
// the notification thread; the client's handler factory takes them inside the wait.
class TNotifyingTransport : public IeDentalTransport {
public:
  // Called inside Request() on the caller's thread, so the answers can use the request's own
  // references.
  std::function<QStringList(const TJsonValue& request)> answerFor;
  // Runs on the main thread, from the event loop. Since Request() has returned by then, the
  // answers are taken inside the wait.
  std::function<void(const QString& text)> deliver;
  std::vector<TJsonValue> requests;

  // The threads use this object, so they are joined before it goes. Destroying a thread that is
  // not joined would also end the program.
  ~TNotifyingTransport() override {
    for (std::thread& thread : m_threads) thread.join();
  }
  void Request(const QString& name, std::optional<TJsonValue> params) override {
    TJsonValue request{{"request", name.toStdString()}};
    if (params) request["params"] = *params;
    requests.push_back(request);
    const QStringList answers = answerFor(request);
    m_threads.emplace_back([this, answers] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // One queued call for each answer, posted in order by a single thread, so they are delivered
      // in the order given.
      for (const QString& answer : answers)
        QMetaObject::invokeMethod(qApp, [this, answer] { deliver(answer); }, Qt::QueuedConnection);
    });
  }
  void Send(const QString&) override {}

private:
  std::vector<std::thread> m_threads;
};

TEST_F(eDentalPatientSearchTest, TheClientProgramsNotificationsAreTakenInsideTheWait) {
  auto notifying = std::make_shared<TNotifyingTransport>();
  // This service is given no dialog runner, so script, waits and run() take no part and the window
  // has to be ended by the answers.
  auto clientService = std::make_shared<TeDentalPatientSearchService>(notifying);
  TeDentalResponseHandlerFactory clientFactory(
      nullptr, [&](const std::shared_ptr<IPatientSearchResults>& answer) { clientService->HandleSearchResponse(answer); },
      [&](const QString& id, int32_t code, const QString& description, const QString& details, bool& handled) {
        clientService->HandleAcknowledge(id, code, description, details, handled);
      },
      TeDentalResponseHandlerFactory::TProgram::Client);
  notifying->deliver = [&](const QString& text) {
    const TJsonValue answer = TJsonValue::parse(text.toStdString());
    clientFactory.GetHandler(QString::fromStdString(answer["response"])).Handle(answer["params"]);
  };
  // Another transaction's acknowledgement leaves the wait to the search's own answer.
  notifying->answerFor = [](const TJsonValue& request) {
    // Its identifier is not the pending one. If the service took it, the search would end without
    // a result and show the texts of a claim.
    return QStringList{acknowledge("11111111-2222-3333-4444-555555555555", "other", "claim"),
                       searchAnswer(request, true, "R-client")};
  };
  std::shared_ptr<IPatientSearchResult> result;
  clientService->Search(1042, QStringLiteral("Jean"), result, dentist, EncodeDate(1960, 4, 1), sexFemale, QString(),
                        QStringLiteral("IV1 1AA"), QString(), QStringLiteral("Fraser"));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ResponseReference(), "R-client");
  EXPECT_TRUE(ui->messages.empty());
  // The search's own acknowledgement ends the next wait with its texts.
  notifying->answerFor = [](const TJsonValue& request) {
    return QStringList{acknowledge(request["params"]["header"]["transactionId"], "Refused", "No such practice")};
  };
  clientService->Search(1042, QStringLiteral("Jean"), result, dentist, EncodeDate(1960, 4, 1), sexFemale, QString(),
                        QStringLiteral("IV1 1AA"), QString(), QStringLiteral("Fraser"));
  // The result still held the first search's patient. The second search must reset it, or the
  // caller would take old data for a new answer.
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(ui->messageTexts(), QStringList{"Refused\r\n\r\nNo such practice"});
  ASSERT_EQ(notifying->requests.size(), 2u);
  // Both searches drew on the same counter, which started from 9, so the second has number 11.
  EXPECT_EQ(notifying->requests[1]["params"]["searchReference"], "0000000011");
}

// ---------------------------------------------------------------------------------
// Through the personal details page, with the program's mediator over the file.

// The eDental services as far as the page needs them: the search goes to the service.
class TSearchingServices : public testsupport::TStubeDentalServices {
public:
  // Set after the service has been made, and must be alive when a search is asked for. It is weak
  // so that the mediator's hold on these services does not prolong the service's life.
  std::weak_ptr<TeDentalPatientSearchService> search;
  void SearchPatient(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>& result,
                     const TDentist& dentist, TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                     const QString& postcode, const QString& address, const QString& surname) override {
    search.lock()->Search(patientCode, forename, result, dentist, dateOfBirth, sex, chiNumber, postcode, address,
                          surname);
  }
};

// A valid CHI number of a woman born on 1 April 1960.
std::string womansChiNumber() {
  for (int serial = 0; serial < 1000; ++serial) {
    const QString text = QStringLiteral("010460") + QString::number(serial).rightJustified(3, u'0');
    for (QChar check : QStringLiteral("0123456789"))
      if (TeDentalUtils::ChiNumberState(text + check, sexFemale) == 2) return (text + check).toStdString();
  }
  return {};
}

// Runs the same search from the page. The action goes through the program's mediator to
// TSearchingServices and on to the service, whose windows still use script and onSelect. The
// page's own window, which offers the differing values, has a separate runner.
class eDentalPatientSearchPageTest : public eDentalPatientSearchTest {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    {
      auto staff = std::make_shared<TStaff>();
      TDentist* adams = staff->NewDentist();
      adams->Name = QStringLiteral("Dr Adams");
      adams->NHSNumber = QStringLiteral("012345");
      // The patient in open() refers to the dentist by this number.
      adams->ID = 1;
      auto file = TTarvisLocalServer::Create(path("Server/Arvale.str"));
      SetDataServer(nullptr);
      file->Save(staff, false);
      auto practice = std::make_shared<TPracticePreferences>();
      practice->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
      file->Save(practice, false);
    }
    // Must be in place before the mediator is created, so that the mediator gets these services
    // and not real ones.
    previousCreator = MediatorServices::SeteDentalServicesCreator(
        [this](const std::shared_ptr<IPracticePreferences>&, const std::shared_ptr<IEdiPreferences>&) {
          return services;
        });
    // Both are read before the mediator is created, so that TearDown puts back what was there
    // before this test.
    previousFactory = DentalFactory();
    previousScales = FeeScalesManager();
    programMediator = TMediator::Create(true, TProgramKind::pkFull);
    SetEdiSupport(std::make_shared<TEdi>());
    TarvisServer()->SetCounterValue(ctPatientDetailsRequestRef, 9);
    connectService();
    // Only now does the service exist, made by the step before.
    services->search = service;
  }
  // Goes from the outside in: the page before its bundle, the service before the mediator, and the
  // globals last. The base class's version is not called, as its server and mediator were not set
  // up here.
  void TearDown() override {
    page.reset();
    bundle.reset();
    disconnectService();
    SetEdiSupport(nullptr);
    programMediator.reset();
    ReleaseMediator();
    // Releasing the mediator releases the process's fee scale cache too, which the
    // later tests of this program price their courses with.
    FeeScalesManager() = previousScales;
    SetDentalFactory(previousFactory);
    MediatorServices::SeteDentalServicesCreator(previousCreator);
    TempFolders::TearDown();
  }
  // The patient has no CHI number and an older search reference, 0000000007. A test can therefore
  // tell whether a search filled the one and replaced the other.
  TDentalPatientDetailsForm& open() {
    auto p = std::make_shared<TDentalPatient>();
    p->SetForename(QStringLiteral("Jean"));
    p->SetSurname(QStringLiteral("Fraser"));
    p->SetDOB(EncodeDate(1960, 4, 1));
    p->SetSex(sexFemale);
    p->SetAddress(QStringLiteral("1 High Street\r\nInverness"));
    p->SetPostcode(QStringLiteral("IV1 1AA"));
    p->SetCode(1042);
    p->SetDentist(1);
    p->SetFeeType(1);
    p->SetChiSearchRef(QStringLiteral("0000000007"));
    // The patient is saved first and then loaded by its identifier, so the page works on a stored
    // record as it does in the program.
    TarvisServer()->Save(p, false);
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(p->GetID());
    page.reset(TPatientTabForm::CreateTabForm<TDentalPatientDetailsForm>(nullptr, nullptr));
    page->SetBundle(bundle);
    // By default the window offering the found values is cancelled and counted, so a test that
    // expects none can check for zero.
    page->SetDialogRunner([this](QDialog&) {
      ++selectorShown;
      return int(QDialog::Rejected);
    });
    return *page;
  }

  std::shared_ptr<TSearchingServices> services = std::make_shared<TSearchingServices>();
  MediatorServices::TeDentalServicesCreator previousCreator;
  std::shared_ptr<IDentalFactory> previousFactory;
  std::shared_ptr<IFeeScalesManager> previousScales;
  std::shared_ptr<TMediator> programMediator;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::unique_ptr<TDentalPatientDetailsForm> page;
  int selectorShown = 0;
};

TEST_F(eDentalPatientSearchPageTest, AFoundPatientsTickedValuesAreStoredWithTheSearchReference) {
  TDentalPatientDetailsForm& form = open();
  // Drops messages shown while the page was opened, so the check at the end covers the searches
  // alone.
  ui->messages.clear();
  // Three waits for two searches: the first finds the patient at once, the second brings
  // candidates and then searches again for the one chosen.
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, true, "R-55", [](TJsonValue& p) { p["chiNumber"] = womansChiNumber(); });
  }));
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, false, "R-56", [](TJsonValue& p) {
      p["patients"] = TJsonValue::array({candidate("Jean", "Fraser", "IV2 2BB", "F", EncodeDate(1960, 4, 1)),
                                         candidate("Jean", "Frazer", "IV1 1AA", "F", EncodeDate(1960, 4, 1))});
    });
  }));
  script.push_back(answered([](const TJsonValue& r) {
    return searchAnswer(r, true, "R-57", [](TJsonValue& p) { p["chiNumber"] = womansChiNumber(); });
  }));
  // Found at once: only the CHI number differs; the selector is cancelled.
  form.SetDialogRunner([this](QDialog& dialog) {
    ++selectorShown;
    auto& selector = dynamic_cast<TeDentalSearchResultSelectorForm&>(dialog);
    EXPECT_EQ(selector.ValueCount(), 1);
    return int(QDialog::Rejected);
  });
  form.ChiSearchAction->trigger();
  EXPECT_EQ(selectorShown, 1);
  // Cancelling the selector must leave the page as it was, though a number had been found.
  EXPECT_EQ(form.CHiNumberEdit->text(), "");

  // The first candidate chosen: its postcode and the found CHI number differ.
  onSelect = [](TeDentalSelectPatientForm& select) {
    // This candidate has the patient's name and date of birth but the postcode IV2 2BB. With the
    // number found afterwards, that makes the two values offered.
    select.PatientList()->topLevelItem(0)->setSelected(true);
    select.OKButton()->click();
    return select.result();
  };
  form.SetDialogRunner([this](QDialog& dialog) {
    ++selectorShown;
    auto& selector = dynamic_cast<TeDentalSearchResultSelectorForm&>(dialog);
    EXPECT_EQ(selector.ValueCount(), 2);
    selector.SelectAllButton()->click();
    return int(QDialog::Accepted);
  });
  form.ChiSearchAction->trigger();
  EXPECT_EQ(selectorShown, 2);
  const QString chiNumber = QString::fromStdString(womansChiNumber());
  // Guards the comparison below: if no valid number had been made, an empty field would match an
  // empty text.
  ASSERT_EQ(chiNumber.size(), 10);
  EXPECT_EQ(form.CHiNumberEdit->text(), chiNumber);
  EXPECT_EQ(form.PostcodeEdit->text(), "IV2 2BB");
  form.StoreChanges();
  const std::shared_ptr<IDentalPatient> stored = bundle->GetDentalPatient();
  EXPECT_EQ(stored->GetChiNumber(), chiNumber);
  EXPECT_EQ(stored->GetPostcode(), "IV2 2BB");
  // The reference kept is that of the answer which found the patient, R-57, and not R-56, which
  // merely listed candidates.
  EXPECT_EQ(stored->GetChiSearchRef(), "R-57");
  EXPECT_TRUE(ui->messages.empty());
}

TEST_F(eDentalPatientSearchPageTest, ASearchCancelledOrTimedOutChangesNothingOnThePage) {
  TDentalPatientDetailsForm& form = open();
  ui->messages.clear();
  script.push_back(cancelled());
  // Applies to both searches. The first is cancelled while the clock stands still, so it is the
  // second that times out.
  writeSetting([](TRegistry& r) { r.WriteInteger(QStringLiteral("SearchSTTL"), 2); });
  // Three seconds pass against a limit of two, and the window's own timer has to notice.
  script.push_back({{}, [this](TeDentalPatientSearchProgressForm&) { now += 3000.0 / MSecsPerDay; }});
  form.ChiSearchAction->trigger();
  form.ChiSearchAction->trigger();
  EXPECT_EQ(waits.size(), 2u);
  EXPECT_EQ(selectorShown, 0);
  EXPECT_EQ(form.CHiNumberEdit->text(), "");
  EXPECT_EQ(form.PostcodeEdit->text(), "IV1 1AA");
  // The old reference must survive on the page and, after StoreChanges(), in the patient too,
  // because a search without a result has nothing to replace it with.
  EXPECT_EQ(form.ChiSearchRef(), "0000000007");
  EXPECT_EQ(ui->messageTexts(), QStringList{"Timed out waiting for a response."});
  form.StoreChanges();
  EXPECT_EQ(bundle->GetDentalPatient()->GetChiSearchRef(), "0000000007");
}

}  // namespace

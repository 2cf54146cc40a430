// The EDI administration lists over a real data file: the bulletins newest first with
// the placeholder when there are none, the response codes in code order, the
// transmissions in both modes, the open eDental claims with their status texts and
// images; rows read once when first shown, and rows that cannot be read.

#include "claims/DpdBulletinFrm.h"
#include "claims/DpdRMUFrm.h"
#include "claims/EdiTransmissionsFrm.h"
#include "claims/eDentalClaimsFrm.h"

#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// TDateTime counts in days, so + 0.5 makes this noon on 9 March 2024. Offsets in the tests are
// days too: Moment - 1 is shown as 08-Mar-2024 12:00.
const TDateTime Moment = EncodeDate(2024, 3, 9) + 0.5;

// The open claims as the eDental services find them: the course index by claim state.
class ClaimServices : public testsupport::TStubeDentalServices {
public:
  // Answers from the real index instead of canned rows, so a claim must be saved before a form
  // opens to be found. The lower and upper keys span claim states 0 to 100 with any sent date in
  // that range. Nothing here picks out the open claims; that is left to the code under test.
  void GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) override {
    calls << QStringLiteral("GetClaimCourses");
    rows = DataServer()->QueryRawKeyData(QStringLiteral("CourseByEdiStatusSentDate"), {0, 0.0, 0},
                                         {100, 1e10, std::numeric_limits<int32_t>::max()}, -1, 0);
  }
};

// Each test saves its objects through the store helpers and then opens a form on the same server.
// The order matters, because the forms query when they are constructed: what a test deletes
// afterwards is still counted as a row.
class EdiAdministrationListsTest : public testsupport::TempFolders {
protected:
  // The classes are registered and the Server folder exists before the data file is opened. The
  // mediator is installed last, when it already holds the claim services that the forms ask for.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    mediator->eDentalServices = services;
    previousMediator = SetMediator(mediator);
  }
  // Puts the earlier mediator back so that no later test meets this one. Both references to the
  // server, the member and the global one, are dropped before the base class finishes with the
  // folders.
  void TearDown() override {
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Lines go in exactly as given, blanks and padding included, because the list and the memo treat
  // them differently. The saved object is returned so that a test can delete it by its ID.
  std::shared_ptr<TDpdBulletin> storeBulletin(TDateTime time, const QString& file, const QStringList& lines) {
    auto bulletin = std::make_shared<TDpdBulletin>();
    bulletin->SetTransmissionTime(time);
    bulletin->SetFileNameOnly(file);
    for (const QString& line : lines) bulletin->GetLines().Add(line);
    server->Save(bulletin, false);
    return bulletin;
  }
  // The setters run after Prepare, so the status and times asked for are the ones saved. A time of
  // 0 stands for none. Serial number 2 gives the file GP17_2.edi, which the list shows without its
  // folder.
  std::shared_ptr<TEdiTransmission> storeTransmission(int32_t serialNo, TTransmissionStatus status, TDateTime prepared,
                                                      TDateTime sent, int32_t courses) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->Prepare(serialNo, serialNo, path(Format(u"GP17_%d.edi", {serialNo})));
    transmission->SetStatus(status);
    transmission->SetPreparationTime(prepared);
    transmission->SetTransmissionTime(sent);
    transmission->SetCourseCount(courses);
    server->Save(transmission, false);
    return transmission;
  }
  struct StoredClaim {
    int32_t patientID;
    int32_t containerID;
    int32_t courseID;
  };
  // Saves a patient and a course container with one course. The patient is saved first because the
  // container refers to it by ID. With expired set, the claim is already timed out when stored; a
  // nonzero sttl instead leaves the expiry to be found when the claims are listed.
  StoredClaim storeClaim(int32_t code, TEdiStatus status, TDateTime sent, bool corrected = true,
                         bool expired = false, int32_t sttl = 0) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(code);
    patient->SetForename(QStringLiteral("Jean"));
    patient->SetSurname(Format(u"Bell%d", {code}));
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(EncodeDate(2024, 2, 1));
    course->SetSendGP17(true);
    // Ties the reference to the patient code: code 1 gives 501, which the status test expects as
    // 501 + index.
    course->SetEDIRef(500 + code);
    course->SetEdiStatus(status);
    course->SetEdiSentDate(sent);
    course->SetErrorsCorrected(corrected);
    course->NewTransactionId();
    if (sttl != 0) course->SetSttl(sttl);
    // The status is passed again unchanged, so only the timeout flag and the message set this
    // claim apart from an ordinary one in the same state.
    if (expired) course->SetEdiResult(status, QStringLiteral("timed out"), true);
    server->Save(courses, false);
    return {patient->GetID(), courses->GetID(), course->GetID()};
  }
  static QStringList texts(const TEdiListRows& rows, int row) { return rows.Row(row).Texts; }

  testsupport::ScopedUserInteraction ui;
  // Holds the time at Moment for the whole test, except where a test puts a second fixed clock in
  // an inner block.
  testsupport::FixedClock clock{Moment};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<ClaimServices> services = std::make_shared<ClaimServices>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
};

// ---------------------------------------------------------------------------------
// Bulletins

TEST_F(EdiAdministrationListsTest, NoBulletinsShowTheDisabledPlaceholder) {
  TDpdBulletinForm form;
  // One row although nothing is stored: the placeholder counts as a row, so the row count alone
  // does not tell an empty list from a single bulletin.
  ASSERT_EQ(form.Rows()->rowCount(), 1);
  EXPECT_EQ(texts(*form.Rows(), 0),
            (QStringList{"--------", "--------", "No bulletins have been received"}));
  EXPECT_FALSE(form.List()->isEnabled());
  EXPECT_FALSE(form.Memo()->isEnabled());
  EXPECT_EQ(form.StatusBar()->currentMessage(), " No bulletins received");
}

TEST_F(EdiAdministrationListsTest, BulletinsRunNewestFirstAndTheMemoShowsTheSelectedOne) {
  // The three are saved out of date order, so the expected order can come only from the query.
  // This one starts with a blank line and a padded one: the list skips the blank, trims the next
  // and adds dots, giving "First...".
  storeBulletin(EncodeDate(2024, 1, 5), "B1.edi", {"", "  First  ", "more"});
  storeBulletin(EncodeDate(2024, 3, 1), "B3.edi", {"Third"});
  storeBulletin(EncodeDate(2024, 2, 7), "B2.edi", {"Second", "and"});
  TDpdBulletinForm form;
  EXPECT_TRUE(form.List()->isEnabled());
  EXPECT_EQ(form.StatusBar()->currentMessage(), " 3 bulletins received");
  ASSERT_EQ(form.Rows()->rowCount(), 3);
  EXPECT_EQ(texts(*form.Rows(), 0), (QStringList{"01-Mar-2024", "B3.edi", "Third"}));
  EXPECT_EQ(texts(*form.Rows(), 1), (QStringList{"07-Feb-2024", "B2.edi", "Second..."}));
  EXPECT_EQ(texts(*form.Rows(), 2), (QStringList{"05-Jan-2024", "B1.edi", "First..."}));
  // Each row is read once however often it is shown: three rows shown, three reads.
  EXPECT_EQ(form.Rows()->Reads(), 3);
  texts(*form.Rows(), 0);
  form.Rows()->data(form.Rows()->index(2, 1), Qt::DisplayRole);
  EXPECT_EQ(form.Rows()->Reads(), 3);

  form.List()->setCurrentIndex(form.Rows()->index(1, 0));
  EXPECT_EQ(form.Memo()->toPlainText(), "Second\nand");
  form.List()->setCurrentIndex(form.Rows()->index(2, 0));
  // The memo keeps the text untouched: the leading line break is the blank first line, and the
  // spaces around "First" remain.
  EXPECT_EQ(form.Memo()->toPlainText(), "\n  First  \nmore");
  EXPECT_EQ(form.MemoRow(), 2);
}

TEST_F(EdiAdministrationListsTest, OneBulletinAndOneThatCannotBeRead) {
  const auto gone = storeBulletin(EncodeDate(2024, 1, 5), "B1.edi", {"Gone"});
  TDpdBulletinForm form;
  EXPECT_EQ(form.StatusBar()->currentMessage(), " 1 bulletin received");
  // The form has counted the bulletin but not yet read it, since rows are read when first asked
  // for. Deleting it now makes that first read fail; a row already read would have kept its text.
  server->Delete(gone->GetID());
  EXPECT_EQ(texts(*form.Rows(), 0),
            (QStringList{"?????", "?????", "***ERROR: Cannot load bulletin at index 0 (EArvaleError)"}));
  // Listing a row turns the failure into text, but selecting it lets the exception through.
  EXPECT_THROW(form.SelectRow(0), EArvaleError);
}

// ---------------------------------------------------------------------------------
// Response codes

TEST_F(EdiAdministrationListsTest, CodesRunInCodeOrderWithTheirFirstLine) {
  auto table = std::make_shared<TDpdRMUTable>();
  TStringList one, two, blank;
  one.Add("Patient not found");
  two.Add("");
  two.Add("Claim late");
  two.Add("see the rules");
  // Saved as B20, A10, C30 to show that the rows are sorted by code. B20 has a blank first line,
  // so its row takes the second, with dots for the text after it; C30 has no lines and gets an
  // empty text.
  table->SetCode("B20", two);
  table->SetCode("A10", one);
  table->SetCode("C30", blank);
  server->Save(table, false);
  TDpdRMUForm form;
  ASSERT_EQ(form.Rows()->rowCount(), 3);
  EXPECT_EQ(texts(*form.Rows(), 0), (QStringList{"A10", "Patient not found"}));
  EXPECT_EQ(texts(*form.Rows(), 1), (QStringList{"B20", "Claim late..."}));
  EXPECT_EQ(texts(*form.Rows(), 2), (QStringList{"C30", ""}));
  form.List()->setCurrentIndex(form.Rows()->index(1, 0));
  EXPECT_EQ(form.Memo()->toPlainText(), "\nClaim late\nsee the rules");
  // An invalid index means no selection, which must clear the memo rather than leave the last
  // code's text there.
  form.List()->setCurrentIndex(QModelIndex());
  EXPECT_EQ(form.Memo()->toPlainText(), "");
}

TEST_F(EdiAdministrationListsTest, NoCodeTableNoRowsAndAnotherObjectThereFails) {
  {
    TDpdRMUForm form;
    EXPECT_EQ(form.Rows()->rowCount(), 0);
  }
  TDpdRMUCodes codes(DataServer());
  EXPECT_EQ(codes.Count(), 0);
  // Asking for a row of an empty table gives an empty list, not an exception.
  EXPECT_EQ(codes.Lines(0), QStringList());
  // A damaged file with a bulletin under the table's ID: the window does not open.
  auto wrong = std::make_shared<TDpdBulletin>();
  // The table is looked up under one fixed ID, so a bulletin saved there is found in its place and
  // the cast to the table type fails while the form is being constructed.
  wrong->SetID(TDpdRMUTable::FixedID);
  server->Save(wrong, false);
  EXPECT_THROW(TDpdRMUForm form, EInvalidCast);
}

// ---------------------------------------------------------------------------------
// Transmissions

TEST_F(EdiAdministrationListsTest, TransmissionsInBothModes) {
  // Sent at Moment - 29, which is 9 February, so it comes after transmission 2, sent on 6 March.
  storeTransmission(1, TTransmissionStatus::tsClosed, Moment - 30, Moment - 29, 4);
  storeTransmission(2, TTransmissionStatus::tsSent, Moment - 3, EncodeDate(2024, 3, 6) + 10.0 / 24, 2);
  // 9.5 / 24 of a day is 09:30. With no transmission time, the row shows this preparation time
  // instead.
  storeTransmission(3, TTransmissionStatus::tsPrepared, EncodeDate(2024, 3, 8) + 9.5 / 24, 0, 1);
  storeTransmission(4, TTransmissionStatus::tsPrepared, 0, 0, 0);
  TEdiTransmissionsForm all(nullptr, false);
  ASSERT_EQ(all.Rows()->rowCount(), 4);
  EXPECT_EQ(all.StatusBar()->currentMessage(), " 4 tranmissions");
  // Newest first by transmission time; those never sent have none and come last.
  EXPECT_EQ(texts(*all.Rows(), 0), (QStringList{"2", "06-Mar-2024", "10:00", "Sent", "2", "GP17_2.edi"}));
  EXPECT_EQ(texts(*all.Rows(), 1)[3], "Completed");
  // Prepared, never sent: its preparation time; neither time: both empty.
  QList<QStringList> unsent = {texts(*all.Rows(), 2), texts(*all.Rows(), 3)};
  // Both unsent transmissions have the time 0, so their order is not fixed and the test accepts
  // either. On a string list, startsWith compares the whole first element, here the serial number.
  if (unsent[0].startsWith("4")) std::swap(unsent[0], unsent[1]);
  EXPECT_EQ(unsent[0], (QStringList{"3", "08-Mar-2024", "09:30", "Waiting in Outbox", "1", "GP17_3.edi"}));
  EXPECT_EQ(unsent[1], (QStringList{"4", "", "", "Waiting in Outbox", "0", "GP17_4.edi"}));

  // Only the sent transmission qualifies: the closed one is finished and the two prepared ones
  // have not left.
  TEdiTransmissionsForm inTransit(nullptr, true);
  ASSERT_EQ(inTransit.Rows()->rowCount(), 1);
  EXPECT_EQ(inTransit.StatusBar()->currentMessage(), " 1 tranmission");
  EXPECT_EQ(texts(*inTransit.Rows(), 0)[0], "2");
  // A change of mode queries again.
  inTransit.SetInTransit(false);
  EXPECT_EQ(inTransit.Rows()->rowCount(), 4);
  EXPECT_EQ(inTransit.StatusBar()->currentMessage(), " 4 tranmissions");
}

TEST_F(EdiAdministrationListsTest, ATransmissionGoneSinceTheQueryShowsAnEmptyRow) {
  storeTransmission(1, TTransmissionStatus::tsClosed, Moment - 30, Moment - 29, 4);
  const auto gone = storeTransmission(2, TTransmissionStatus::tsSent, Moment - 3, Moment - 2, 2);
  TEdiTransmissionsForm form(nullptr, false);
  server->Delete(gone->GetID());
  // The row stays in the list because the count was taken before the deletion. Unlike the bulletin
  // list, this one shows no error text, and the next row is still read normally.
  EXPECT_EQ(texts(*form.Rows(), 0), QStringList());
  EXPECT_EQ(texts(*form.Rows(), 1)[0], "1");
}

// ---------------------------------------------------------------------------------
// Open eDental claims

TEST_F(EdiAdministrationListsTest, ClaimStatusTextsSuffixesAndImages) {
  // One stored claim with the text and image its row must show; -1 means no image. The corrected
  // flag makes the difference for the rejected pair, the expired flag for the failed pair.
  struct ClaimCase {
    TEdiStatus status;
    bool corrected;
    bool expired;
    const char* text;
    int image;
  };
  const ClaimCase cases[] = {
      {esDeliveryFailed, true, false, "Delivery failed, error", 19},
      {esDeliveryFailed, true, true, "Delivery failed, timeout", 22},
      {esRejectedByBoard, false, false, "Rejected", 20},
      {esRejectedByBoard, true, false, "Rejected & Corrected", 23},
      {esSent, true, false, "Sent", -1},
      {esDelivered, true, false, "Delivered to DPD", -1},
      {esAcknowledged, true, false, "Accepted for payment", 5},
  };
  for (int code = 1; code <= int(std::size(cases)); ++code) {
    const ClaimCase& c = cases[code - 1];
    // Patient codes start at 1 and lead back to the case at code - 1. The sent times lie 0.01 day
    // apart, so no two claims share one: case 3 is sent at Moment - 1.97.
    storeClaim(code, c.status, Moment - 2 + code * 0.01, c.corrected, c.expired);
  }
  storeClaim(90, esComplete, Moment - 1);     // not open
  storeClaim(91, esReadyToSend, Moment - 1);  // not open
  TeDentalClaimsForm form;
  ASSERT_EQ(form.Rows()->rowCount(), int(std::size(cases)));
  QStringList seen;
  for (int row = 0; row < form.Rows()->rowCount(); ++row) {
    const TEdiListRow shown = form.Rows()->Row(row);
    const TeDentalClaims::TClaimRow& claim = form.Claims().Claim(row);
    // The patient code finds the case for this row, so the checks hold whatever order the rows
    // come in.
    const int index = claim.Patient->GetCode() - 1;
    ASSERT_GE(index, 0);
    const ClaimCase& c = cases[index];
    EXPECT_EQ(shown.Texts[1], c.text) << index;
    EXPECT_EQ(shown.Image, c.image) << index;
    EXPECT_EQ(shown.Texts[2], QString::number(index + 1));
    EXPECT_EQ(shown.Texts[3], claim.Patient->GetFullName());
    EXPECT_EQ(shown.Texts[5], "01-Feb-2024");
    EXPECT_EQ(shown.Texts[7], QString::number(501 + index));
    seen << shown.Texts[1];
  }
  // Ordered by claim state.
  EXPECT_EQ(seen.first().left(15), "Delivery failed");
  EXPECT_EQ(seen.last(), "Accepted for payment");
  EXPECT_EQ(TeDentalClaims::StatusText(esWaitingInOutbox), "Waiting in outbox");
  EXPECT_EQ(TeDentalClaims::StatusText(esDontSend), "Don't Send");
}

TEST_F(EdiAdministrationListsTest, AnExpiredClaimIsTimedOutBeforeItIsListed) {
  {
    // The claim is stored as if a day earlier. The inner clock ends with the block, so the form
    // opens at Moment, when the 600 set here has run out. The claim is not stored as expired, so
    // the timeout shown must come from opening the form.
    testsupport::FixedClock earlier{Moment - 1};
    storeClaim(7, esSent, Moment - 1, true, false, 600);
  }
  // Capture starts before the form is constructed, because the line with the claim count is logged
  // while it opens.
  testsupport::DebugLogCapture log;
  TeDentalClaimsForm form;
  ASSERT_EQ(form.Rows()->rowCount(), 1);
  EXPECT_EQ(form.Rows()->Row(0).Texts[1], "Delivery failed, timeout");
  EXPECT_EQ(form.Rows()->Row(0).Image, TeDentalClaims::TimedOutImage);
  EXPECT_EQ(form.Rows()->Row(0).Texts[0], "08-Mar-2024 12:00");
  EXPECT_EQ(log.startingWith("1 open claims"), QStringList{"1 open claims"});
}

TEST_F(EdiAdministrationListsTest, AClaimWhosePatientIsGoneIsLeftOut) {
  storeClaim(1, esSent, Moment - 1);
  const StoredClaim gone = storeClaim(2, esSent, Moment - 1);
  // Only the patient goes; the course stays in the index and is still returned by the query. The
  // form must drop that claim and log it once, keeping the other.
  server->Delete(gone.patientID);
  testsupport::DebugLogCapture log;
  TeDentalClaimsForm form;
  EXPECT_EQ(form.Rows()->rowCount(), 1);
  EXPECT_EQ(log.startingWith("Open claim of course").size(), 1);
}

TEST_F(EdiAdministrationListsTest, NoOpenClaimsAnEmptyList) {
  storeClaim(1, esComplete, Moment - 1);
  TeDentalClaimsForm form;
  // No placeholder here, unlike the bulletins: an empty claim list has no rows at all.
  EXPECT_EQ(form.Rows()->rowCount(), 0);
}

TEST_F(EdiAdministrationListsTest, ADoubleClickOrEnterChoosesTheClaim) {
  const StoredClaim stored = storeClaim(3, esRejectedByBoard, Moment - 1, false);
  TeDentalClaimsForm form;
  std::vector<std::pair<int32_t, int32_t>> chosen;
  form.SetOnClaimSelected([&](int32_t patientID, int32_t courseID) { chosen.emplace_back(patientID, courseID); });
  form.show();
  // The window has to be on screen before the cell position is taken, as the mouse events go to
  // real coordinates in the viewport.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect cell = form.List()->visualRect(form.Rows()->index(0, 1));
  // A single click comes first and must not choose anything: after both actions the callback has
  // run exactly once.
  QTest::mouseClick(form.List()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(form.List()->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], std::make_pair(stored.patientID, stored.courseID));
  form.List()->setFocus();
  // Return acts on the row the clicks made current, so the same claim is reported a second time.
  QTest::keyClick(form.List(), Qt::Key_Return);
  EXPECT_EQ(chosen.size(), 2u);
}

}  // namespace

// The NHS claim options dialog, driven offscreen over a course of a container stored
// in a real practice data file, with a clock of the test's own: what loading shows
// and writes, the checks on OK (nothing written by a failed one), storing, "+", the
// resend action, the legacy check box's switch, the frames and the keyboard.

#include "dataserver/TarvisServer.h"
#include "model/testsupport/TestCourses.h"
#include "patient/ExemptionFram.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/TreatmentSignatureFram.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Tuesday 5 March 2024, 10:00.
const TDateTime Today = EncodeDate(2024, 3, 5);
const TDateTime Morning = Today + EncodeTime(10, 0, 0, 0);

class NHSClaimOptionsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    RegisterTestCourses();
    QDir().mkpath(path("Server"));
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    previousClock = SetClock([this] { return now; });
    ReadClaimOptionsDebugSwitch();
  }
  void TearDown() override {
    SetClock(previousClock);
    container.reset();
    server.reset();
    SetDataServer(nullptr);
    ReadClaimOptionsDebugSwitch();
    TempFolders::TearDown();
  }

  // The course of a container stored in the data file and read back from it, with
  // the edits made before the store.
  std::shared_ptr<ITreatmentCourse> storedCourse(const std::function<void(TTreatmentCourse&)>& edit = {}) {
    auto fresh = std::make_shared<TTestCourses>();
    TTreatmentCourse* course = fresh->NewCourse(1);
    course->SetDate(EncodeDate(2024, 2, 1));
    if (edit) edit(*course);
    server->Save(fresh, false);
    container = std::dynamic_pointer_cast<TTestCourses>(server->Get(fresh->GetID()));
    return std::dynamic_pointer_cast<ITreatmentCourse>(container->Courses().ItemPtr(0));
  }
  // The container's stream: what would be saved with the patient.
  QByteArray stream() const { return ComponentToBytes(*container); }

  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TTestCourses> container;
  TDateTime now = Morning;
  TClock previousClock;
  testsupport::ScopedUserInteraction ui;
};

// A course with every claim field away from its default.
void fillEveryField(TTreatmentCourse& c) {
  c.SetTypeOfClaim(tcAnotherPractice);
  c.SetReferralReason(rrExpertise);
  c.SetArrangements(TTreatmentArrangements{taDoNotExtend, taOrthodontic});
  c.SetXRaysAvailable(true);
  c.SetPFTR(true);
  c.SetContinuationCase(true);
  c.SetRegulation9(true);
  c.SetApprovalDate(EncodeDate(2024, 2, 20) + 0.5);  // a time of day survives
  c.SetApprovalRef(QString(60, u'R'));                // longer than may be typed
  c.SetEDIRef(4711);
  c.SetSendGP17(false);
  c.SetExemption(etIncomeSupport);
  c.SetAG3Amount(12.5);
  c.SetExemptionEvidence(true);
  c.SetRecipientForename(QStringLiteral("Ann"));
  c.SetRecipientSurname(QStringLiteral("Reid"));
  c.SetRecipientDOB(EncodeDate(1960, 4, 1));
  c.SetRecipientNINo(QStringLiteral("AB123456C"));
  c.SetExemptionStatusChanged(true);
  c.SetCompletionExType(etUniversalCredit);
  c.SetCompletionAG3(3.125);  // more digits than shown
  c.SetCompletionForename(QStringLiteral("Tom"));
  c.SetCompletionSurname(QStringLiteral("Reid"));
  c.SetCompletionNINo(QStringLiteral("CD654321A"));
  c.SetPatientSignedOnAcceptance(false);
  c.SetCompletionRepForename(QStringLiteral("Jo"));
  c.SetCompletionRepSurname(QStringLiteral("Hay"));
  c.SetObservations(QStringLiteral("Line one\nline two"));
  c.SetWhyNoRadiographs(QStringLiteral("Pregnant"));
  c.SetRefusedObservations(QStringLiteral("Refused 26"));
  c.SetPftrObservations(QStringLiteral("Fee due"));
}

TEST_F(NHSClaimOptionsTest, LoadingShowsEveryFieldWritesTheMissingDatesAndOKWithoutEditsKeepsTheRest) {
  auto course = storedCourse(fillEveryField);
  const QByteArray stored = stream();
  TNHSClaimOptionsForm form;
  EXPECT_EQ(form.windowTitle(), "NHS Claim Options");
  form.PageControl()->setCurrentIndex(TNHSClaimOptionsForm::pgSignatures);
  form.SetCourse(course);

  // Loading wrote the signature dates: the start date, and today for a course not
  // yet complete; nothing else.
  EXPECT_EQ(course->GetDateSignedOnAcceptance(), EncodeDate(2024, 2, 1));
  EXPECT_EQ(course->GetDateSignedOnCompletion(), Today);
  EXPECT_NE(stream(), stored);
  const QByteArray loaded = stream();

  EXPECT_EQ(form.PageControl()->currentIndex(), TNHSClaimOptionsForm::pgGeneral);
  const QStringList pages = {"General", "Exemptions", "Observations", "Signatures"};
  for (int i = 0; i < pages.size(); ++i) EXPECT_EQ(form.PageControl()->tabText(i), pages[i]);
  EXPECT_EQ(form.StartDatePicker()->date(), QDate(2024, 2, 1));
  EXPECT_EQ(form.TypeOfClaimComboBox()->currentText(), "Registered with another dentist at another practice");
  EXPECT_TRUE(form.ReasonPanel()->isHidden());
  EXPECT_EQ(form.ReasonComboBox()->currentText(), "Expertise");
  const bool bits[] = {true, false, true, false};
  for (int bit = 0; bit < 4; ++bit) EXPECT_EQ(form.ArrangementCheckBox(bit)->isChecked(), bits[bit]) << bit;
  EXPECT_TRUE(form.XRaysCheckBox()->isChecked());
  EXPECT_FALSE(form.ModelsCheckBox()->isChecked());
  EXPECT_TRUE(form.PFTRCheckBox()->isChecked());
  EXPECT_FALSE(form.RefusedCheckBox()->isChecked());
  EXPECT_TRUE(form.ContinuationCheckBox()->isChecked());
  EXPECT_TRUE(form.Regulation9CheckBox()->isChecked());
  EXPECT_TRUE(form.Regulation9CheckBox()->isHidden());
  EXPECT_TRUE(form.LegacyCheckBox()->isHidden());
  EXPECT_EQ(form.ApprovalDateEdit()->text(), "20/02/2024");
  EXPECT_EQ(form.ApprovalRefEdit()->text(), QString(60, u'R'));
  EXPECT_EQ(form.EDIRefEdit()->text(), "4711");
  EXPECT_EQ(form.EDICountEdit()->text(), "0");
  EXPECT_EQ(form.EdiStatusLabel()->text(), "");
  EXPECT_EQ(form.SentDateLabel()->text(), "");
  EXPECT_FALSE(form.ResendCheckBox()->isEnabled());
  EXPECT_TRUE(form.TimeOutLabel()->isHidden());
  EXPECT_FALSE(form.SendGP17CheckBox()->isChecked());

  EXPECT_TRUE(form.ChangedCheckBox()->isChecked());
  const struct {
    TExemptionFrame* frame;
    const char *type, *amount;
    bool noEvidence;
    const char *forename, *surname, *dob, *ni;
  } frames[] = {
      {form.AcceptanceFrame(), "Income Support", "12.50", false, "Ann", "Reid", "01/04/1960", "AB123456C"},
      {form.CompletionFrame(), "Universal Credit", "3.13", true, "Tom", "Reid", "", "CD654321A"},
  };
  for (const auto& f : frames) {
    EXPECT_TRUE(f.frame->isEnabled());
    EXPECT_EQ(f.frame->TypeComboBox()->currentText(), f.type);
    EXPECT_EQ(f.frame->AG3AmountEdit()->text(), f.amount);
    EXPECT_EQ(f.frame->NoEvidenceCheckBox()->isChecked(), f.noEvidence);
    EXPECT_EQ(f.frame->ForenameEdit()->text(), f.forename);
    EXPECT_EQ(f.frame->SurnameEdit()->text(), f.surname);
    EXPECT_EQ(f.frame->DOBEdit()->text(), f.dob);
    EXPECT_EQ(f.frame->NINoEdit()->text(), f.ni);
  }
  EXPECT_EQ(form.ObservationsMemo()->toPlainText(), "Line one\nline two");
  EXPECT_EQ(form.NoXRaysMemo()->toPlainText(), "Pregnant");
  EXPECT_EQ(form.RefusedMemo()->toPlainText(), "Refused 26");
  EXPECT_EQ(form.PftrMemo()->toPlainText(), "Fee due");
  TTreatmentSignatureFrame* accepted = form.AcceptanceSignatureFrame();
  EXPECT_TRUE(accepted->RepresentativeRadioButton()->isChecked());
  EXPECT_EQ(accepted->DatePicker()->date(), QDate(2024, 2, 1));
  EXPECT_TRUE(accepted->ForenameEdit()->isEnabled());
  TTreatmentSignatureFrame* completed = form.CompletionSignatureFrame();
  EXPECT_TRUE(completed->PatientRadioButton()->isChecked());
  EXPECT_EQ(completed->DatePicker()->date(), QDate(2024, 3, 5));
  EXPECT_EQ(completed->ForenameEdit()->text(), "Jo");
  EXPECT_FALSE(completed->ForenameEdit()->isEnabled());
  EXPECT_TRUE(form.OKButton()->isEnabled());

  form.OKButtonClick();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(stream(), loaded);
}

// Loading a course that has every value it needs writes nothing; its completion date
// becomes the date signed on completion when it has none.
TEST_F(NHSClaimOptionsTest, LoadingWritesOnlyWhatIsMissing) {
  auto course = storedCourse([](TTreatmentCourse& c) {
    c.SetEDIRef(12);
    c.SetDateSignedOnAcceptance(EncodeDate(2024, 2, 2));
    c.SetDateSignedOnCompletion(EncodeDate(2024, 2, 9));
  });
  QByteArray before = stream();
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  EXPECT_EQ(stream(), before);
  EXPECT_FALSE(course->GetModified());

  // Without a claim reference the course draws one from the practice's counter.
  const int32_t next = server->NextCounterValue(ctEdiRef) + 1;
  course = storedCourse([](TTreatmentCourse& c) { c.SetCompletionDate(EncodeDate(2024, 2, 28)); });
  form.SetCourse(course);
  EXPECT_EQ(course->GetEDIRef(), next);
  EXPECT_EQ(form.EDIRefEdit()->text(), QString::number(next));
  EXPECT_TRUE(course->GetModified());
  EXPECT_EQ(course->GetDateSignedOnCompletion(), EncodeDate(2024, 2, 28));

  // The same course again loads nothing: the edits on screen stay.
  form.ApprovalRefEdit()->setText(QStringLiteral("typed"));
  form.SetCourse(course);
  EXPECT_EQ(form.ApprovalRefEdit()->text(), "typed");
}

TEST_F(NHSClaimOptionsTest, OKWritesTheEditsAndTheCompletionValuesOnlyWhileChangedIsTicked) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    auto course = storedCourse([](TTreatmentCourse& c) { c.SetEDIRef(5); });
    TNHSClaimOptionsForm form;
    form.SetCourse(course);
    EXPECT_FALSE(form.CompletionFrame()->isEnabled());
    EXPECT_FALSE(form.CompletionLabel()->isEnabled());
    if (changed) form.ChangedCheckBox()->click();  // through its handler
    EXPECT_EQ(form.CompletionFrame()->isEnabled(), changed);
    EXPECT_EQ(form.CompletionLabel()->isEnabled(), changed);

    form.StartDatePicker()->setDate(QDate(2024, 2, 12));
    form.TypeOfClaimComboBox()->setCurrentIndex(tcReferred);
    form.ReasonComboBox()->setCurrentIndex(rrExperience);
    form.ArrangementCheckBox(3)->setChecked(true);
    form.ModelsCheckBox()->setChecked(true);
    form.RefusedCheckBox()->setChecked(true);
    form.ApprovalDateEdit()->setText(QStringLiteral(" 1/3/2024 "));
    form.ApprovalRefEdit()->setText(QStringLiteral("  PA-77  "));
    form.EDIRefEdit()->setText(QStringLiteral(" 12 "));
    form.SendGP17CheckBox()->setChecked(false);
    TExemptionFrame* a = form.AcceptanceFrame();
    a->TypeComboBox()->setCurrentIndex(etJobSeekers);
    a->AG3AmountEdit()->setText(QStringLiteral("7.25"));
    a->NoEvidenceCheckBox()->setChecked(false);
    a->ForenameEdit()->setText(QStringLiteral(" Ian "));
    a->SurnameEdit()->setText(QStringLiteral("Watt "));
    a->NINoEdit()->setText(QStringLiteral(" QQ123456A "));
    TExemptionFrame* b = form.CompletionFrame();
    b->TypeComboBox()->setCurrentIndex(etAG3);
    b->AG3AmountEdit()->setText(QStringLiteral("20"));
    b->DOBEdit()->setText(QStringLiteral("02/05/1950"));
    form.ObservationsMemo()->setPlainText(QStringLiteral("first\nsecond"));
    form.PftrMemo()->setPlainText(QStringLiteral("owed"));
    form.AcceptanceSignatureFrame()->RepresentativeRadioButton()->setChecked(true);
    form.AcceptanceSignatureFrame()->ForenameEdit()->setText(QStringLiteral(" Meg "));
    form.AcceptanceSignatureFrame()->DatePicker()->setDate(QDate(2024, 2, 14));
    form.OKButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);

    EXPECT_EQ(course->GetDate(), EncodeDate(2024, 2, 12));
    EXPECT_EQ(course->GetTypeOfClaim(), tcReferred);
    EXPECT_EQ(course->GetReferralReason(), rrExperience);
    EXPECT_EQ(course->GetArrangements(), (TTreatmentArrangements{taSpecialNeeds}));
    EXPECT_TRUE(course->GetModelsAvailable());
    EXPECT_TRUE(course->GetRefusedTreatment());
    EXPECT_EQ(course->GetApprovalDate(), EncodeDate(2024, 3, 1));
    EXPECT_EQ(course->GetApprovalRef(), "PA-77");
    EXPECT_EQ(course->GetEDIRef(), 12);
    EXPECT_FALSE(course->GetSendGP17());
    EXPECT_EQ(course->GetExemption(), etJobSeekers);
    EXPECT_EQ(course->GetAG3Amount(), 7.25);
    EXPECT_TRUE(course->GetExemptionEvidence());
    EXPECT_EQ(course->GetRecipientForename(), "Ian");
    EXPECT_EQ(course->GetRecipientSurname(), "Watt");
    EXPECT_EQ(course->GetRecipientNINo(), "QQ123456A");
    EXPECT_EQ(course->GetExemptionStatusChanged(), changed);
    EXPECT_EQ(course->GetCompletionExType(), changed ? etAG3 : etNone);
    EXPECT_EQ(course->GetCompletionAG3(), changed ? 20 : 0);
    EXPECT_EQ(course->GetCompletionDOB(), changed ? EncodeDate(1950, 5, 2) : 0);
    EXPECT_EQ(course->GetObservations(), "first\nsecond");
    EXPECT_EQ(course->GetPftrObservations(), "owed");
    EXPECT_FALSE(course->GetPatientSignedOnAcceptance());
    EXPECT_EQ(course->GetAcceptanceRepForename(), "Meg");
    EXPECT_EQ(course->GetDateSignedOnAcceptance(), EncodeDate(2024, 2, 14));
  }
}

TEST_F(NHSClaimOptionsTest, TheReasonListShowsOnlyForAReferredPatient) {
  auto course = storedCourse([](TTreatmentCourse& c) { c.SetTypeOfClaim(tcReferred); });
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  EXPECT_FALSE(form.ReasonPanel()->isHidden());
  EXPECT_EQ(form.ReasonComboBox()->currentText(), "Facilities");
  const QStringList reasons = {"Facilities", "Experience", "Expertise"};
  for (int i = 0; i < reasons.size(); ++i) EXPECT_EQ(form.ReasonComboBox()->itemText(i), reasons[i]);
  // Chosen from the list with the keyboard, as the user does.
  for (int type = tcReferred - 1; type >= 0; --type) {
    QTest::keyClick(form.TypeOfClaimComboBox(), Qt::Key_Up);
    ASSERT_EQ(form.TypeOfClaimComboBox()->currentIndex(), type);
    EXPECT_TRUE(form.ReasonPanel()->isHidden()) << type;
  }
  for (int i = 0; i < 4; ++i) QTest::keyClick(form.TypeOfClaimComboBox(), Qt::Key_Down);
  EXPECT_FALSE(form.ReasonPanel()->isHidden());
  QTest::keyClick(form.TypeOfClaimComboBox(), Qt::Key_Up);
  // The reason stored is whatever the list shows, hidden or not.
  form.ReasonComboBox()->setCurrentIndex(rrExpertise);
  form.OKButtonClick();
  EXPECT_EQ(course->GetTypeOfClaim(), tcNotRegistered);
  EXPECT_EQ(course->GetReferralReason(), rrExpertise);
}

// A check that fails names the text, shows the page of the control to correct and
// puts the focus on it; the course (half edited on screen) is left exactly as loading
// left it, and so is it after Cancel.
TEST_F(NHSClaimOptionsTest, EveryFailedCheckWritesNothing) {
  using Form = TNHSClaimOptionsForm;
  const struct Case {
    const char* name;
    std::function<void(Form&)> edit;
    const char* error;  // the exception's class
    const char* message;
    std::function<QWidget*(Form&)> focus;
    int page;
  } cases[] = {
      {"comma contribution", [](Form& f) { f.AcceptanceFrame()->AG3AmountEdit()->setText("12,50"); }, "EArvaleError",
       "\"12,50\" is not a valid AG3 contribution", [](Form& f) { return f.AcceptanceFrame()->AG3AmountEdit(); },
       Form::pgExemptions},
      {"huge contribution", [](Form& f) { f.AcceptanceFrame()->AG3AmountEdit()->setText("1e400"); }, "EArvaleError",
       "\"1e400\" is not a valid AG3 contribution", [](Form& f) { return f.AcceptanceFrame()->AG3AmountEdit(); },
       Form::pgExemptions},
      {"nan contribution", [](Form& f) { f.AcceptanceFrame()->AG3AmountEdit()->setText("nan"); }, "EArvaleError",
       "\"nan\" is not a valid AG3 contribution", [](Form& f) { return f.AcceptanceFrame()->AG3AmountEdit(); },
       Form::pgExemptions},
      {"empty contribution", [](Form& f) { f.AcceptanceFrame()->AG3AmountEdit()->setText(""); }, "EArvaleError",
       "\"\" is not a valid AG3 contribution", [](Form& f) { return f.AcceptanceFrame()->AG3AmountEdit(); },
       Form::pgExemptions},
      {"completion contribution",
       [](Form& f) {
         f.ChangedCheckBox()->click();
         f.CompletionFrame()->AG3AmountEdit()->setText("abc");
       },
       "EArvaleError", "\"abc\" is not a valid AG3 contribution",
       [](Form& f) { return f.CompletionFrame()->AG3AmountEdit(); }, Form::pgExemptions},
      {"approval date", [](Form& f) { f.ApprovalDateEdit()->setText("31/02/2024"); }, "EArvaleError",
       "\"31/02/2024\" is not a valid approval date", [](Form& f) { return f.ApprovalDateEdit(); }, Form::pgGeneral},
      {"claim reference", [](Form& f) { f.EDIRefEdit()->setText("abc"); }, "EConvertError",
       "'abc' is not a valid integer value", [](Form& f) { return f.EDIRefEdit(); }, Form::pgGeneral},
      {"claim reference past 32 bits", [](Form& f) { f.EDIRefEdit()->setText("4294967296"); }, "EConvertError",
       "'4294967296' is not a valid integer value", [](Form& f) { return f.EDIRefEdit(); }, Form::pgGeneral},
      {"recipient without surname",
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etIncomeSupport);
         f.AcceptanceFrame()->ForenameEdit()->setText("Ann");
       },
       "EArvaleError", "If there is a benefit recipient their forename and surname must both be provided.",
       [](Form& f) { return f.AcceptanceFrame()->SurnameEdit(); }, Form::pgExemptions},
      {"recipient without forename",
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etFamilyCredit);
         f.AcceptanceFrame()->SurnameEdit()->setText("Reid");
         f.AcceptanceFrame()->NINoEdit()->setText("AB123456C");
       },
       "EArvaleError", "If there is a benefit recipient their forename and surname must both be provided.",
       [](Form& f) { return f.AcceptanceFrame()->ForenameEdit(); }, Form::pgExemptions},
      {"recipient without birth date or number",
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etIRESA);
         f.AcceptanceFrame()->ForenameEdit()->setText("Ann");
         f.AcceptanceFrame()->SurnameEdit()->setText("Reid");
       },
       "EArvaleError", "Benefit recipient's date of birth or national insurance number must be provided.",
       [](Form& f) { return f.AcceptanceFrame()->DOBEdit(); }, Form::pgExemptions},
      {"completion recipient",
       [](Form& f) {
         f.ChangedCheckBox()->click();
         f.CompletionFrame()->TypeComboBox()->setCurrentIndex(etUniversalCredit);
         f.CompletionFrame()->ForenameEdit()->setText("Tom");
       },
       "EArvaleError", "If there is a benefit recipient their forename and surname must both be provided.",
       [](Form& f) { return f.CompletionFrame()->SurnameEdit(); }, Form::pgExemptions},
      {"recipient birth date no date",
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etDisability);
         f.AcceptanceFrame()->ForenameEdit()->setText("Ann");
         f.AcceptanceFrame()->SurnameEdit()->setText("Reid");
         f.AcceptanceFrame()->DOBEdit()->setText("31/02/1960");
       },
       "EConvertError", "\"31/02/1960\" is not a valid date format",
       [](Form& f) { return f.AcceptanceFrame()->DOBEdit(); }, Form::pgExemptions},
      {"completion birth date no date",
       [](Form& f) {
         f.ChangedCheckBox()->click();
         f.CompletionFrame()->DOBEdit()->setText("soon");
       },
       "EConvertError", "\"soon\" is not a valid date format",
       [](Form& f) { return f.CompletionFrame()->DOBEdit(); }, Form::pgExemptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto course = storedCourse([](TTreatmentCourse& course) { course.SetEDIRef(5); });
    Form form;
    form.SetCourse(course);
    const QByteArray loaded = stream();
    // Edits of values written first of all, then the bad one.
    form.StartDatePicker()->setDate(QDate(2024, 1, 9));
    form.TypeOfClaimComboBox()->setCurrentIndex(tcNotRegistered);
    form.ApprovalRefEdit()->setText(QStringLiteral("half"));
    form.EDIRefEdit()->setText(QStringLiteral("77"));
    form.AcceptanceFrame()->AG3AmountEdit()->setText(QStringLiteral("9.99"));
    form.XRaysCheckBox()->setChecked(true);
    form.ObservationsMemo()->setPlainText(QStringLiteral("half done"));
    c.edit(form);
    form.PageControl()->setCurrentIndex(Form::pgObservations);
    try {
      form.OKButtonClick();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.className(), c.error);
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(form.focusWidget(), c.focus(form));
    EXPECT_EQ(form.PageControl()->currentIndex(), c.page);
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(stream(), loaded);
    form.reject();
    EXPECT_EQ(stream(), loaded);
  }
}

// Checks that pass: no recipient check for other types (a list without a selection
// keeping a stored type beyond the list counts as none), half a recipient of the
// completion frame while it is not in use, an approval date and a claim reference
// left empty (0).
TEST_F(NHSClaimOptionsTest, ChecksThatPass) {
  using Form = TNHSClaimOptionsForm;
  const struct Case {
    const char* name;
    std::function<void(TTreatmentCourse&)> stored;
    std::function<void(Form&)> edit;
  } cases[] = {
      {"Under 18 with half a recipient", {},
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etUnder18);
         f.AcceptanceFrame()->ForenameEdit()->setText("Ann");
       }},
      {"a stored type beyond the list with half a recipient",
       [](TTreatmentCourse& c) {
         c.SetExemption(static_cast<TExemptionType>(13));
         c.SetRecipientForename(QStringLiteral("Ann"));
       },
       {}},
      {"Income Support with names and a number",
       {},
       [](Form& f) {
         f.AcceptanceFrame()->TypeComboBox()->setCurrentIndex(etIncomeSupport);
         f.AcceptanceFrame()->ForenameEdit()->setText("Ann");
         f.AcceptanceFrame()->SurnameEdit()->setText("Reid");
         f.AcceptanceFrame()->NINoEdit()->setText("AB123456C");
       }},
      {"completion not in use",
       {},
       [](Form& f) {
         f.CompletionFrame()->TypeComboBox()->setCurrentIndex(etIncomeSupport);
         f.CompletionFrame()->ForenameEdit()->setText("Tom");
         f.CompletionFrame()->AG3AmountEdit()->setText("abc");
         f.CompletionFrame()->DOBEdit()->setText("abc");
       }},
      {"empty approval date and claim reference",
       [](TTreatmentCourse& c) { c.SetApprovalDate(EncodeDate(2024, 1, 2)); },
       [](Form& f) {
         f.ApprovalDateEdit()->setText(" ");
         f.EDIRefEdit()->setText("");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto course = storedCourse();
    // Values that an import or an older version may have left in memory.
    if (c.stored) c.stored(*container->GetCourse(0));
    Form form;
    form.SetCourse(course);
    if (c.edit) c.edit(form);
    form.OKButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  EXPECT_EQ(container->GetCourse(0)->GetApprovalDate(), 0);
  EXPECT_FALSE(container->GetCourse(0)->GetHasEdiRef());
}

}  // namespace

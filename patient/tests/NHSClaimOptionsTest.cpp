// The NHS claim options dialog, driven offscreen over a course of a container stored
// in a real practice data file, with a clock of the test's own: what loading shows
// and writes, the checks on OK (nothing written by a failed one), storing, "+", the
// resend action, the legacy check box's switch, the frames and the keyboard.

#include "dataserver/TarvisServer.h"
#include "model/testsupport/TestCourses.h"
#include "patient/ExemptionFram.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/TreatmentSignatureFram.h"
#include "platform/ApplicationException.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"
#include "ui/ApplicationException.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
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
    server = testsupport::OpenPracticeDataFile();
    previousClock = SetClock([this] { return now; });
    ReadClaimOptionsDebugSwitch();
  }
  void TearDown() override {
    SetClock(previousClock);
    container.reset();
    server.reset();
    SetDataServer(nullptr);
    // The switch off again for the tests that follow.
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    registry.DeleteKey(QStringLiteral("Software\\Arvale\\Debugging"));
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
  c.SetObservations(QStringLiteral("Line one\r\nline two"));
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
    EXPECT_EQ(course->GetObservations(), "first\r\nsecond");
    EXPECT_EQ(course->GetPftrObservations(), "owed");
    EXPECT_FALSE(course->GetPatientSignedOnAcceptance());
    EXPECT_EQ(course->GetAcceptanceRepForename(), "Meg");
    EXPECT_EQ(course->GetDateSignedOnAcceptance(), EncodeDate(2024, 2, 14));
  }
}

// The course keeps its observations' lines broken by CR LF, as the other memos do: the
// memo shows them as lines, OK stores what was typed with CR LF and leaves stored text
// as it was.
TEST_F(NHSClaimOptionsTest, TheObservationMemosKeepCRLFLineBreaks) {
  using Form = TNHSClaimOptionsForm;
  const struct {
    const char* name;
    QPlainTextEdit* (Form::*memo)() const;
    QString (ITreatmentCourse::*get)() const;
  } memos[] = {
      {"observations", &Form::ObservationsMemo, &ITreatmentCourse::GetObservations},
      {"no x-rays", &Form::NoXRaysMemo, &ITreatmentCourse::GetWhyNoRadiographs},
      {"refused", &Form::RefusedMemo, &ITreatmentCourse::GetRefusedObservations},
      {"PFTR", &Form::PftrMemo, &ITreatmentCourse::GetPftrObservations},
  };
  const auto stored = [](TTreatmentCourse& c) {
    fillEveryField(c);
    c.SetObservations(QStringLiteral("Seen\r\nreview"));
    c.SetWhyNoRadiographs(QStringLiteral("Pregnant\r\nno films"));
    c.SetRefusedObservations(QStringLiteral("Refused 26\r\nand 27"));
    c.SetPftrObservations(QStringLiteral("Fee due\r\nby June"));
  };
  {
    auto course = storedCourse(stored);
    Form form;
    form.SetCourse(course);
    const QByteArray loaded = stream();
    for (const auto& m : memos) {
      const QString text = ((*course).*m.get)();
      EXPECT_EQ((form.*m.memo)()->toPlainText(), QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))) << m.name;
    }
    form.OKButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(stream(), loaded);
  }
  for (const auto& m : memos) {
    SCOPED_TRACE(m.name);
    auto course = storedCourse(stored);
    Form form;
    form.SetCourse(course);
    (form.*m.memo)()->setPlainText(QStringLiteral("typed\nlines"));
    form.OKButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(((*course).*m.get)(), "typed\r\nlines");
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

// A list that has no item for the stored value shows none and OK keeps that value:
// a course of the sixth type of claim (failed to return), and values an import or an
// older version left beyond the lists.
TEST_F(NHSClaimOptionsTest, ValuesNoListOffersAreShownAsNoneAndKept) {
  auto course = storedCourse([](TTreatmentCourse& c) { c.SetTypeOfClaim(tcFailedToReturn); });
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  EXPECT_EQ(form.TypeOfClaimComboBox()->currentIndex(), -1);
  EXPECT_TRUE(form.ReasonPanel()->isHidden());
  const QByteArray loaded = stream();
  form.OKButtonClick();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(course->GetTypeOfClaim(), tcFailedToReturn);
  EXPECT_EQ(stream(), loaded);

  // In memory only: the stream cannot hold them.
  TTreatmentCourse& c = *container->GetCourse(0);
  c.SetTypeOfClaim(static_cast<TTypeOfClaim>(9));
  c.SetReferralReason(static_cast<TReferralReason>(7));
  c.SetExemption(static_cast<TExemptionType>(13));
  c.SetExemptionStatusChanged(true);
  c.SetCompletionExType(static_cast<TExemptionType>(200));
  c.SetEdiStatus(static_cast<TEdiStatus>(12));
  TNHSClaimOptionsForm other;
  other.SetCourse(course);
  EXPECT_EQ(other.TypeOfClaimComboBox()->currentIndex(), -1);
  EXPECT_EQ(other.ReasonComboBox()->currentIndex(), -1);
  EXPECT_EQ(other.AcceptanceFrame()->TypeComboBox()->currentIndex(), -1);
  EXPECT_EQ(other.CompletionFrame()->TypeComboBox()->currentIndex(), -1);
  EXPECT_EQ(other.EdiStatusLabel()->text(), "");
  EXPECT_EQ(other.SentCaptionLabel()->text(), "Sent on:");
  EXPECT_FALSE(other.ResendCheckBox()->isEnabled());
  other.OKButtonClick();
  EXPECT_EQ(other.result(), QDialog::Accepted);
  EXPECT_EQ(int(c.GetTypeOfClaim()), 9);
  EXPECT_EQ(int(c.GetReferralReason()), 7);
  EXPECT_EQ(int(c.GetExemption()), 13);
  EXPECT_EQ(int(c.GetCompletionExType()), 200);
  EXPECT_EQ(int(c.GetEdiStatus()), 12);
}

// The state of the claim as loaded, and "Resend claim": offered for a claim on its
// way or done once the present time is past the time-out kept at loading; the
// time-out shown only while it is not offered.
TEST_F(NHSClaimOptionsTest, ResendClaimIsOfferedOnceTheClaimHasTimedOut) {
  const TDateTime sent = EncodeDate(2024, 3, 1) + EncodeTime(9, 30, 0, 0);
  const struct Case {
    TEdiStatus state;
    const char* name;
    const char* dateCaption;
    bool timeOut;  // the transaction is incomplete: the time-out is kept
    bool offeredBefore, offeredAfter;
  } cases[] = {
      {esOpen, "", "Sent on:", true, false, false},
      {esDontSend, "Don't send", "Sent on:", false, false, false},
      {esDeliveryFailed, "Delivery failed", "Sent on:", false, false, false},
      {esRejectedByBoard, "Rejected by DPD", "Sent on:", false, false, false},
      {esReadyToSend, "Ready to send", "Sent on:", false, false, false},
      {esWaitingInOutbox, "Waiting in outbox", "Since:", true, false, true},
      {esSent, "Sent", "Sent on:", true, false, true},
      {esDelivered, "Delivered", "Sent on:", true, false, true},
      // A finished transaction keeps no time-out: offered at once.
      {esAcknowledged, "Accepted for payment", "Sent on:", false, true, true},
      {esComplete, "Closed", "Sent on:", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    now = Morning;
    auto course = storedCourse([&](TTreatmentCourse& course) {
      course.SetEDIRef(8);
      course.SetEdiStatus(c.state);
      course.SetEdiSentDate(sent);
      course.SetEdiErrorString(QStringLiteral("05-Mar-2024 09:00: Received"));
      course.NewTransactionId();
      course.SetSttl(3600);  // an hour from now
    });
    TNHSClaimOptionsForm form;
    form.SetCourse(course);
    EXPECT_EQ(form.EdiStatusLabel()->text(), c.name);
    EXPECT_EQ(form.SentCaptionLabel()->text(), c.dateCaption);
    EXPECT_EQ(form.SentDateLabel()->text(), c.state == esOpen ? "" : "01 Mar 2024");
    EXPECT_EQ(form.ResponseMemo()->toPlainText(), c.state == esOpen ? "" : "05-Mar-2024 09:00: Received");
    EXPECT_EQ(form.SttlExpiry(), c.timeOut ? course->GetSttlExpiry() : 0);
    EXPECT_EQ(form.TimeOutLabel()->text(), c.timeOut ? "Claim times out on 05-Mar-2024 at 11:00:00" : "");

    // Before the time-out and at it.
    for (const TDateTime moment : {Morning, Morning + 1.0 / 24}) {
      now = moment;
      form.SttlActionUpdate();
      EXPECT_EQ(form.ResendCheckBox()->isEnabled(), c.offeredBefore);
      EXPECT_EQ(form.TimeOutLabel()->isHidden(), !c.timeOut);
    }
    // After it, the state kept at loading decides.
    now = Morning + 1.0 / 24 + 1.0 / 86400;
    form.SttlActionUpdate();
    EXPECT_EQ(form.ResendCheckBox()->isEnabled(), c.offeredAfter);
    EXPECT_EQ(form.TimeOutLabel()->isHidden(), c.offeredAfter || !c.timeOut);

    if (c.offeredAfter) {
      // Ticked, OK reopens the claim; the state is read at loading only.
      course->SetEdiStatus(esDontSend);
      form.SttlActionUpdate();
      EXPECT_TRUE(form.ResendCheckBox()->isEnabled());
      form.ResendCheckBox()->setChecked(true);
      form.OKButtonClick();
      EXPECT_EQ(course->GetEdiStatus(), esOpen);
    }
  }
}

// A sent date of 0 or less (never set, or an import's) shows nothing.
TEST_F(NHSClaimOptionsTest, NoSentDateShowsNothing) {
  for (const TDateTime sent : {0.0, -2.0}) {
    auto course = storedCourse([sent](TTreatmentCourse& c) {
      c.SetEdiStatus(esDelivered);
      c.SetEdiSentDate(sent);
    });
    TNHSClaimOptionsForm form;
    form.SetCourse(course);
    EXPECT_EQ(form.EdiStatusLabel()->text(), "Delivered");
    EXPECT_EQ(form.SentDateLabel()->text(), "") << sent;
  }
}

// Resend runs by itself whenever the application has nothing else to do.
TEST_F(NHSClaimOptionsTest, ResendIsUpdatedWhenTheApplicationIsIdle) {
  auto course = storedCourse([](TTreatmentCourse& c) {
    c.SetEdiStatus(esSent);
    c.NewTransactionId();
    c.SetSttl(60);
  });
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  EXPECT_FALSE(form.ResendCheckBox()->isEnabled());
  now = Morning + 1;
  // An event loop that waits for events, as the application's does; the polling
  // timer only ends it, it updates nothing.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (form.ResendCheckBox()->isEnabled()) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a hang, not a slow machine
  loop.exec();
  EXPECT_TRUE(form.ResendCheckBox()->isEnabled());
  EXPECT_TRUE(form.TimeOutLabel()->isHidden());
}

// "+" raises the count at once; the tenth submission's next starts a new reference,
// drawn from the practice's counter, at 1. OK keeps what "+" made.
TEST_F(NHSClaimOptionsTest, PlusRaisesTheSubmissionCountAndStartsANewReferenceAfterTen) {
  for (const int count : {3, 10}) {
    SCOPED_TRACE(count);
    auto course = storedCourse([count](TTreatmentCourse& c) {
      c.SetEDIRef(300);
      for (int i = 0; i < count; ++i) c.NextSubmission();
    });
    const int32_t next = server->NextCounterValue(ctEdiRef) + 1;
    TNHSClaimOptionsForm form;
    form.SetCourse(course);
    EXPECT_EQ(form.EDICountEdit()->text(), QString::number(count));
    form.SpeedButton1()->click();
    const int expected = count == 3 ? 4 : 1;
    EXPECT_EQ(course->GetSubmissionCount(), expected);
    EXPECT_EQ(form.EDICountEdit()->text(), QString::number(expected));
    EXPECT_EQ(course->GetEDIRef(), count == 3 ? 300 : next);
    EXPECT_EQ(form.EDIRefEdit()->text(), QString::number(course->GetEDIRef()));
    form.reject();  // "+" is not undone by Cancel
    EXPECT_EQ(course->GetSubmissionCount(), expected);
    form.OKButtonClick();
    EXPECT_EQ(course->GetEDIRef(), count == 3 ? 300 : next);
  }
}

// "Use legacy fee calculator" shows for a course that uses it, and for every course
// while the developer switch is on. The switch is read when asked to (the programs
// at start-up), only from a key and value that exist, and creates nothing.
TEST_F(NHSClaimOptionsTest, TheLegacyCheckBoxFollowsTheSwitchAndTheCourse) {
  const QString key = QStringLiteral("Software\\Arvale\\Debugging");
  const QString value = QStringLiteral("ShowLegacyFeeCalculatorCheckBox");
  const QString line = QStringLiteral("ShowLegacyFeeCalculatorCheckBox set in Arvale registry debugging section.");
  const struct Case {
    const char* name;
    std::function<void(TRegistry&)> settings;
    bool on;
  } cases[] = {
      {"no key", {}, false},
      {"key without the value", [&](TRegistry& r) { r.WriteBool(QStringLiteral("Other"), true); }, false},
      {"off", [&](TRegistry& r) { r.WriteBool(value, false); }, false},
      {"a text, not a boolean", [&](TRegistry& r) { r.WriteString(value, QStringLiteral("1")); }, false},
      {"on", [&](TRegistry& r) { r.WriteBool(value, true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    registry.DeleteKey(key);
    if (c.settings) {
      ASSERT_TRUE(registry.OpenKey(key, true));
      c.settings(registry);
      registry.CloseKey();
    }
    testsupport::DebugLogCapture log;
    ReadClaimOptionsDebugSwitch();
    EXPECT_EQ(ShowLegacyFeeCalculatorCheckBox(), c.on);
    EXPECT_EQ(log.startingWith(QStringLiteral("ShowLegacy")), c.on ? QStringList{line} : QStringList{});
    EXPECT_EQ(registry.KeyExists(key), bool(c.settings));

    for (const bool uses : {false, true}) {
      auto course = storedCourse([uses](TTreatmentCourse& course) { course.SetUseLegacyFeeCalculator(uses); });
      TNHSClaimOptionsForm form;
      form.SetCourse(course);
      EXPECT_EQ(form.LegacyCheckBox()->isHidden(), !(c.on || uses)) << uses;
      EXPECT_EQ(form.LegacyCheckBox()->isChecked(), uses);
      form.LegacyCheckBox()->setChecked(!uses);
      form.OKButtonClick();
      EXPECT_EQ(course->GetUseLegacyFeeCalculator(), !uses);
    }
    // Reading it is not repeated by the dialog: once per read.
    EXPECT_EQ(log.startingWith(QStringLiteral("ShowLegacy")).size(), c.on ? 1 : 0);
  }
}

// Without a course every control but OK and Cancel is disabled and OK does nothing;
// the OK button's state is worked out when a course (or none) is set, not while
// typing.
TEST_F(NHSClaimOptionsTest, WithoutACourseOnlyOKAndCancelAreEnabledAndOKDoesNothing) {
  auto course = storedCourse([](TTreatmentCourse& c) { c.SetEDIRef(3); });
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  EXPECT_TRUE(form.OKButton()->isEnabled());
  form.AcceptanceFrame()->AG3AmountEdit()->setText(QStringLiteral("x"));
  EXPECT_TRUE(form.OKButton()->isEnabled());

  form.SetCourse(nullptr);
  EXPECT_EQ(form.Course(), nullptr);
  EXPECT_FALSE(form.OKButton()->isEnabled());  // the text left is no number
  form.AcceptanceFrame()->AG3AmountEdit()->setText(QStringLiteral("1"));
  form.SetCourse(nullptr);
  EXPECT_TRUE(form.OKButton()->isEnabled());
  EXPECT_TRUE(form.CancelButton()->isEnabled());
  for (QWidget* control : {static_cast<QWidget*>(form.PageControl()), static_cast<QWidget*>(form.TypeOfClaimComboBox()),
                           static_cast<QWidget*>(form.SendGP17CheckBox()), static_cast<QWidget*>(form.SpeedButton1()),
                           static_cast<QWidget*>(form.AcceptanceFrame()->AG3AmountEdit()),
                           static_cast<QWidget*>(form.AcceptanceSignatureFrame()->PatientRadioButton())})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  form.OKButtonClick();
  EXPECT_NE(form.result(), QDialog::Accepted);

  // A course again: enabled, the completion frame by its box.
  form.SetCourse(course);
  EXPECT_TRUE(form.TypeOfClaimComboBox()->isEnabled());
  EXPECT_TRUE(form.AcceptanceFrame()->AG3AmountEdit()->isEnabled());
  EXPECT_FALSE(form.CompletionFrame()->isEnabled());
  EXPECT_FALSE(form.AcceptanceSignatureFrame()->ForenameEdit()->isEnabled());  // signed by the patient
  EXPECT_EQ(form.AcceptanceFrame()->AG3AmountEdit()->text(), "0.00");
  EXPECT_TRUE(form.OKButton()->isEnabled());
}

// The frames on their own: a new exemption frame's values, the signature frame's
// representative details following the radio buttons.
TEST_F(NHSClaimOptionsTest, TheFrames) {
  TExemptionFrame exemption;
  EXPECT_EQ(exemption.TypeComboBox()->count(), 13);
  EXPECT_EQ(exemption.TypeComboBox()->currentText(), "No exemption");
  EXPECT_EQ(exemption.TypeComboBox()->itemText(12), "Universal Credit");
  EXPECT_EQ(exemption.AG3AmountEdit()->text(), "0.00");
  EXPECT_EQ(exemption.RecipientGroupBox()->title(), " Benefit Recipient ");
  int changes = 0;
  exemption.AG3AmountEdit()->setText(QStringLiteral("1"));  // off: nothing to tell
  exemption.OnAG3AmountChange = [&] { ++changes; };
  exemption.AG3AmountEdit()->setText(QStringLiteral("2"));
  EXPECT_EQ(changes, 1);

  TTreatmentSignatureFrame signature;
  EXPECT_TRUE(signature.RepresentativeRadioButton()->isChecked());
  EXPECT_EQ(signature.RepresentativeGroupBox()->title(), " Representative Details  ");
  const QString enabledLook = signature.RepresentativeGroupBox()->styleSheet();
  EXPECT_TRUE(signature.ForenameEdit()->isEnabled());
  signature.PatientRadioButton()->click();
  EXPECT_FALSE(signature.ForenameEdit()->isEnabled());
  EXPECT_FALSE(signature.SurnameEdit()->isEnabled());
  EXPECT_NE(signature.RepresentativeGroupBox()->styleSheet(), enabledLook);
  EXPECT_TRUE(signature.DatePicker()->isEnabled());
  signature.RepresentativeRadioButton()->click();
  EXPECT_TRUE(signature.SurnameEdit()->isEnabled());
  EXPECT_EQ(signature.RepresentativeGroupBox()->styleSheet(), enabledLook);
}

// The approval reference takes at most 50 typed characters; a longer stored one is
// shown whole, can be shortened, and is kept whole when left alone.
TEST_F(NHSClaimOptionsTest, TheApprovalReferenceLimitIsForTyping) {
  auto course = storedCourse([](TTreatmentCourse& c) { c.SetApprovalRef(QString(55, u'A')); });
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  QLineEdit* edit = form.ApprovalRefEdit();
  EXPECT_EQ(edit->text().size(), 55);
  edit->end(false);
  QTest::keyClick(edit, Qt::Key_B);
  EXPECT_EQ(edit->text().size(), 55);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text().size(), 54);
  edit->clear();
  QTest::keyClicks(edit, QString(60, u'c'));
  EXPECT_EQ(edit->text(), QString(50, u'c'));
  form.OKButtonClick();
  EXPECT_EQ(course->GetApprovalRef(), QString(50, u'c'));
}

// The keyboard of a shown dialog: the captions' accelerators, Ctrl+Tab, Enter for OK
// and Escape for Cancel, and after a failed check the focus on the field to correct.
// Callers run the dialog through their runner.
TEST_F(NHSClaimOptionsTest, Keyboard) {
  auto course = storedCourse([](TTreatmentCourse& c) { c.SetEDIRef(3); });
  // The programs' handler of what an event handler lets out: the error box.
  const TExceptionHandler previous = SetApplicationExceptionHandler(&ShowApplicationException);
  const bool ok = EditNHSClaimOptions(nullptr, course, [&](QDialog& dialog) {
    auto& form = static_cast<TNHSClaimOptionsForm&>(dialog);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    const struct {
      Qt::Key key;
      QWidget* expected;
    } accelerators[] = {
        {Qt::Key_C, form.TypeOfClaimComboBox()},
        {Qt::Key_S, form.StartDatePicker()},
        {Qt::Key_A, form.ApprovalDateEdit()},
        {Qt::Key_R, form.XRaysCheckBox()},
    };
    for (const auto& a : accelerators) {
      QTest::keyClick(&form, a.key, Qt::AltModifier);
      EXPECT_TRUE(QApplication::focusWidget() == a.expected ||
                  (QApplication::focusWidget() && a.expected->isAncestorOf(QApplication::focusWidget())))
          << char(a.key);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form.PageControl()->currentIndex(), TNHSClaimOptionsForm::pgExemptions);
    // The frames' captions on the page shown.
    QTest::keyClick(&form, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.AcceptanceFrame()->TypeComboBox());
    QTest::keyClick(&form, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.AcceptanceFrame()->AG3AmountEdit());

    // A bad contribution: Enter gives the message, then the focus is on it.
    form.AcceptanceFrame()->AG3AmountEdit()->setText(QStringLiteral("abc"));
    form.PageControl()->setCurrentIndex(TNHSClaimOptionsForm::pgGeneral);
    form.ApprovalDateEdit()->setFocus();
    QTest::keyClick(form.ApprovalDateEdit(), Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(ui->messages.size(), 1u);
    if (!ui->messages.empty()) {
      EXPECT_EQ(ui->messages[0].text, "\"abc\" is not a valid AG3 contribution.");
    }
    EXPECT_EQ(QApplication::focusWidget(), form.AcceptanceFrame()->AG3AmountEdit());
    EXPECT_EQ(form.PageControl()->currentIndex(), TNHSClaimOptionsForm::pgExemptions);
    form.AcceptanceFrame()->AG3AmountEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("4.5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    return form.result();
  });
  SetApplicationExceptionHandler(previous);
  EXPECT_TRUE(ok);
  EXPECT_EQ(course->GetAG3Amount(), 4.5);

  // Escape is Cancel.
  const bool cancelled = !EditNHSClaimOptions(nullptr, course, [&](QDialog& dialog) {
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    return dialog.exec();
  });
  EXPECT_TRUE(cancelled);
}

}  // namespace

// The personal details page, driven offscreen over a patient stored in a real practice
// data file, with the program's mediator over that file, a clock of the test's own
// and the EDI folder in a temporary folder: loading and storing every field, the
// checks on store, the fields written at once while the user edits, the CHI search
// through a fake eDental service and the selector, the band calculator, and the page
// in the dental window through the page registry.

#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/eDentalUtils.h"
#include "model/PracticeRoutines.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/DentalPatientFrm.h"
#include "patient/HDPCalculatorFrm.h"
#include "patient/eDentalSearchResultSelectorFrm.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"
#include "store/ObjectText.h"
#include "model/testsupport/StubeDentalServices.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Tuesday 5 March 2024.
const TDateTime Today = EncodeDate(2024, 3, 5);

// Dentist 1 "Dr Adams", dentist 2 "Dr Brown" (hidden: not listed), hygienist 3.
constexpr int32_t Adams = 1;

// The CHI number of a man born on 1 May 1980 (ninth digit odd, modulus 11).
QString maleChiNumber() {
  // Builds ten digits: the birth date 010580, a serial padded to three digits (7 becomes "007")
  // and a check digit. The serials and check digits are tried in turn until ChiNumberState answers
  // 2, the value this search takes as valid for the sex. An empty string comes back if no
  // candidate fits.
  for (int serial = 0; serial < 1000; ++serial) {
    const QString text = QStringLiteral("010580") + QString::number(serial).rightJustified(3, u'0');
    for (QChar check : QStringLiteral("0123456789"))
      if (TeDentalUtils::ChiNumberState(text + check, sexMale) == 2) return text + check;
  }
  return {};
}

// Answers only the folder question, with the test's temporary folder. NewOutboxFile leaves its
// output arguments untouched, and no file is ever said to be waiting.
class TFakeEdi : public IEdi {
public:
  explicit TFakeEdi(QString folder) : m_folder(std::move(folder)) {}
  void NewOutboxFile(TEdiTransport, int32_t, QString&, int32_t&) override {}
  void EdiFolder(QString& path) override { path = m_folder; }
  bool IsWaitingInOutbox(const QString&) override { return false; }

private:
  QString m_folder;
};

// A search result made of plain fields that a test fills in directly. HasDetails() has no field of
// its own: it follows from a date of birth other than 0, so a test that wants the details used
// must set dob.
class TFakeSearchResult : public IPatientSearchResult {
public:
  QString chiNumber, reference, forename, postcode, surname;
  TDateTime when = 0, dob = 0;
  TSex sex = sexMale;
  bool hasSex = false, found = true;
  std::vector<TSearchTreatment> treatments;

  QString ChiNumber() const override { return chiNumber; }
  QString ResponseReference() const override { return reference; }
  TDateTime When() const override { return when; }
  TDateTime DateOfBirth() const override { return dob; }
  bool HasDetails() const override { return dob != 0; }
  QString Forename() const override { return forename; }
  QString Postcode() const override { return postcode; }
  TSex Sex() const override { return sex; }
  bool HasSex() const override { return hasSex; }
  QString Surname() const override { return surname; }
  bool Found() const override { return found; }
  int32_t TreatmentCount() const override { return int32_t(treatments.size()); }
  // Checked access: an index outside the list throws instead of reading past its end.
  const TSearchTreatment& Treatments(int32_t index) const override { return treatments.at(size_t(index)); }
  void AddTreatment(const QString& item, const QString& description, const QString& tooth, TDateTime date) override {
    treatments.emplace_back();
    treatments.back().SetValues(item, description, tooth, date);
  }
};

// Records each search and answers the result it is given.
class TFakeeDentalServices : public testsupport::TStubeDentalServices {
public:
  // What one search was asked for, copied so that a test can look at it after the call. Of the
  // dentist only the name is kept.
  struct TSearch {
    int32_t code;
    QString forename, dentist, chiNumber, postcode, address, surname;
    TDateTime dob;
    TSex sex;
  };
  std::vector<TSearch> searches;
  // Handed out as the same shared object at each search, so a test can change its fields between
  // two searches without setting it again.
  std::shared_ptr<IPatientSearchResult> answer;

  void HandleResponse(const QString&, const TJsonValue&) override {}
  void SearchPatient(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>& result,
                     const TDentist& dentist, TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                     const QString& postcode, const QString& address, const QString& surname) override {
    // The values follow the order of the struct's members, not of the parameters: the date of
    // birth and the sex come last here but sit in the middle of the parameter list.
    searches.push_back({patientCode, forename, dentist.Name, chiNumber, postcode, address, surname, dateOfBirth, sex});
    result = answer;
  }
};

// Sets up a small practice in a temporary folder and keeps the process-wide settings it replaces:
// the clock, the eDental creator and the dental factory. TearDown puts them back, so the tests do
// not affect one another. Tests store a patient, call open() for a page over it, and work on the
// page's fields.
class PatientDetailsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    // The fraction is the time of day: 0.4 of 24 hours is 9.6 hours, so it is 09:36 on 5 March
    // 2024 throughout. The ages and dates expected below depend on this.
    previousClock = SetClock([] { return Today + 0.4; });
    auto staff = std::make_shared<TStaff>();
    TDentist* adams = staff->NewDentist();
    adams->Name = QStringLiteral("Dr Adams");
    adams->ID = Adams;
    TDentist* brown = staff->NewDentist();
    brown->Name = QStringLiteral("Dr Brown");
    brown->ID = 2;
    brown->Visible = false;
    THygienist* floss = staff->NewHygienist();
    floss->Name = QStringLiteral("Ms Floss");
    floss->ID = 3;
    auto practice = std::make_shared<TPracticePreferences>();
    // The order of the names matters. The patient's fee type counts from 1 and the combo from 0,
    // so "Highland Dental Plan" is fee type 5 at index 4.
    practice->SetFeeScaleNames(TStringList(QStringList{"NHS", "Denplan", "BUPA", "Private", "Highland Dental Plan"}));
    {
      // The block gives up this handle on the data file before the mediator is created below.
      auto server = TTarvisLocalServer::Create(path("Server/Arvale.str"));
      SetDataServer(nullptr);
      server->Save(staff, false);
      server->Save(practice, false);
    }
    // Put in place before the mediator is created, so that the fake is what it gets. The lambda
    // reads the fixture's member, so it must not outlive the test; TearDown restores the former
    // creator.
    previousCreator = MediatorServices::SeteDentalServicesCreator(
        [this](const std::shared_ptr<IPracticePreferences>&, const std::shared_ptr<IEdiPreferences>&) {
          return services;
        });
    // Remembered before the mediator is created, because releasing the mediator in TearDown drops
    // the process's factory.
    previousFactory = DentalFactory();
    mediator = TMediator::Create(true, TProgramKind::pkFull);
    QDir().mkpath(path("Edi"));
    SetEdiSupport(std::make_shared<TFakeEdi>(path("Edi")));
  }
  void TearDown() override {
    // Taken down from the user inward: the page before the bundle it shows, the bundle before the
    // mediator beneath it, and the temporary folder last, when nothing should be using its files.
    page.reset();
    bundle.reset();
    SetEdiSupport(nullptr);
    mediator.reset();
    ReleaseMediator();  // releases the process's dental factory too: the next tests need it
    SetDentalFactory(previousFactory);
    MediatorServices::SeteDentalServicesCreator(previousCreator);
    SetClock(previousClock);
    TempFolders::TearDown();
  }

  // A stored patient with every field of the page away from its default.
  int32_t storeFullPatient(const std::function<void(TDentalPatient&)>& edit = {}) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetTitle(QStringLiteral("Mrs"));
    p->SetForename(QStringLiteral("Jean"));
    p->SetInitials(QStringLiteral("M"));
    p->SetSurname(QStringLiteral("Fraser"));
    p->SetMaidenName(QStringLiteral("Reid"));
    p->SetDOB(EncodeDate(1960, 4, 1));
    p->SetSex(sexFemale);
    p->SetAddress(QStringLiteral("1 High Street\r\nInverness"));
    p->SetPostcode(QStringLiteral("IV1 1AA"));
    p->SetHomePhone(QStringLiteral("01463 111111"));
    p->SetWorkPhone(QStringLiteral("01463 222222"));
    p->SetMobilePhone(QStringLiteral("07700 900000"));
    p->SetEmail(QStringLiteral("jean@example.org"));
    p->SetCode(1042);
    p->SetActive(false);
    p->SetLastVisit(EncodeDate(2024, 2, 1));
    p->SetDentist(Adams);
    p->SetHygienist(3);
    p->SetDentalStatus(TDentalStatus{TDentalState::dsRecall, TDentalState::dsMedicalAlert});
    p->SetRecallDate(EncodeDate(2024, 9, 1));
    p->SetHygienistRecallDate(EncodeDate(2024, 6, 1));
    p->SetRecallType(TRecallType::rtSms);
    p->SetDentistRecall(6);
    p->SetHygienistRecall(4);
    p->SetFeeType(5);
    p->SetBand(3);
    p->SetInitialAcceptanceDate(EncodeDate(2010, 1, 4));
    p->SetAcceptanceDate(EncodeDate(2024, 1, 10));
    p->SetLapseDate(EncodeDate(2025, 4, 10));
    p->SetNotes(QStringLiteral("Penicillin allergy\r\nAnxious"));
    p->SetNumber(QStringLiteral("EX123"));
    p->SetChiNumber(QString());
    p->SetChiSearchRef(QStringLiteral("0000000007"));
    p->SetChiSearchDate(EncodeDate(2023, 12, 1) + 0.5);
    p->SetClosedBalance(-3);
    p->SetExemptionType(etAG3);
    p->SetAG3Amount(4.25);
    p->SetPreventativeCareOptions(TPreventativeCareOptions{TPreventativeCareOption::pcOralHygieneInfo,
                                                            TPreventativeCareOption::pcSmokingCessation});
    // Runs after the defaults, so a test needs to set only the fields it cares about. Only values
    // that can be stored belong here; others go through the hook of open().
    if (edit) edit(*p);
    TarvisServer()->Save(p, false);
    return p->GetID();
  }

  // The page over a dental bundle holding the patient (0: a new one).
  // The hook changes the loaded patient first (values no stored record can hold).
  TDentalPatientDetailsForm& open(int32_t id, const std::function<void(IDentalPatient&)>& inMemory = {}) {
    // The old page goes before its bundle is replaced. The form returned by the previous call is
    // destroyed here, so a reference to it must not be used after calling open() again.
    page.reset();
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(id);
    // Between loading and building the page: the page then shows the changed values, while the
    // data file keeps the stored ones.
    if (inMemory) inMemory(*bundle->GetDentalPatient());
    page.reset(TPatientTabForm::CreateTabForm<TDentalPatientDetailsForm>(nullptr, nullptr));
    page->SetBundle(bundle);
    return *page;
  }
  std::shared_ptr<IDentalPatient> patient() const { return bundle->GetDentalPatient(); }
  // The patient in memory in its streamed form, so that two states can be compared as a whole and
  // not field by field.
  QByteArray patientBytes() const {
    return ComponentToBytes(dynamic_cast<const TComponent&>(*bundle->GetDentalPatient()));
  }
  // Sends the event straight to the field, so no window needs to be shown or active. sendEvent
  // returns after the handler has run, which lets a test catch an exception the handler throws.
  // The focus itself does not move.
  static void leave(QWidget* field) {
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &event);
  }
  // Setting the index from code does not emit activated(), which Qt keeps for choices made by the
  // user. The signal is sent by hand, and is sent even when the index stays the same.
  static void choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }

  testsupport::ScopedUserInteraction ui;
  TClock previousClock;
  MediatorServices::TeDentalServicesCreator previousCreator;
  std::shared_ptr<IDentalFactory> previousFactory;
  std::shared_ptr<TFakeeDentalServices> services = std::make_shared<TFakeeDentalServices>();
  std::shared_ptr<TMediator> mediator;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::unique_ptr<TDentalPatientDetailsForm> page;
};

TEST_F(PatientDetailsTest, EveryFieldIsShownAndStoredBackUnchanged) {
  // The outstanding balance is set in memory through the hook, not stored with the record.
  TDentalPatientDetailsForm& form =
      open(storeFullPatient(), [](IDentalPatient& p) { p.SetOutstandingBalance(12.5); });
  EXPECT_EQ(form.TitleCombo->currentText(), "Mrs");
  EXPECT_EQ(form.FirstNameEdit->text(), "Jean");
  EXPECT_EQ(form.SurnameEdit->text(), "Fraser");
  EXPECT_EQ(form.DOBEdit->text(), "01/04/1960");
  // Born on 1 April 1960 and today is 5 March 2024: the birthday is still to come this year, so 64
  // less 1.
  EXPECT_EQ(form.AgeLabel->text(), "63");
  EXPECT_TRUE(form.FemaleRadio->isChecked());
  EXPECT_EQ(form.AddressMemo->toPlainText(), "1 High Street\nInverness");
  EXPECT_EQ(form.CodePanel->text(), "1042");
  EXPECT_EQ(form.LastVisitLabel->text(), "01/02/2024");
  EXPECT_TRUE(form.InactiveCheckbox->isChecked());
  EXPECT_EQ(form.InactivePanel->palette().color(QPalette::Window), QColor(Qt::red));
  EXPECT_TRUE(form.InactivePanel->font().bold());
  EXPECT_EQ(form.DentistCombo->currentText(), "Dr Adams");
  EXPECT_EQ(form.DentistCombo->count(), 1);  // the hidden dentist is not offered
  EXPECT_EQ(form.HygienistCombo->currentText(), "Ms Floss");
  EXPECT_EQ(form.FeeScaleCombo->currentText(), "Highland Dental Plan");
  EXPECT_EQ(form.BandCombo->currentText(), "Band C");
  // The form is never shown in this test, so isVisible() would be false for all its fields.
  // isHidden() tells whether the page itself has hidden the field.
  EXPECT_FALSE(form.BandCombo->isHidden());
  EXPECT_FALSE(form.BandCalcBtn->isHidden());
  EXPECT_EQ(form.ExemptionTypeCombo->currentIndex(), int(etAG3));
  EXPECT_FALSE(form.AG3AmountEdit->isHidden());
  EXPECT_EQ(form.AG3AmountEdit->text(), "4.25");
  EXPECT_EQ(form.AcceptEdit->text(), "10/01/2024");
  EXPECT_EQ(form.LapseEdit->text(), "10/04/2025");
  EXPECT_TRUE(form.DentistRecallCheckBox->isChecked());
  EXPECT_EQ(form.DentistRecallEdit->text(), "01/09/2024");
  EXPECT_EQ(form.DentistRecallSpin->value(), 6);
  EXPECT_TRUE(form.HygienistRecallCheckBox->isHidden() || !form.HygienistRecallCheckBox->isVisibleTo(&form));
  EXPECT_TRUE(form.SmsRecallRadio->isChecked());
  EXPECT_TRUE(form.AlertCheckBox->isChecked());
  EXPECT_EQ(form.AlertPanel->palette().color(QPalette::WindowText), QColor(Qt::yellow));
  EXPECT_EQ(form.NotesMemo->toPlainText(), "Penicillin allergy\nAnxious");
  EXPECT_EQ(form.BalancePanel->text(), "£12.50");
  // The closed balance of -3 is shown without its sign, with "CR" after the amount.
  EXPECT_EQ(form.ClosedPanel->text(), "£3.00 CR");
  EXPECT_TRUE(form.OralHygieneCheckBox->isChecked());
  EXPECT_FALSE(form.OralCancerCheckBox->isChecked());
  EXPECT_EQ(form.ChiSearchRef(), "0000000007");

  // Taken after the page was filled and before it stores. With nothing edited, StoreChanges has to
  // write back the same values, so a field that loses something on its way through the page shows
  // up here.
  const QByteArray before = patientBytes();
  form.StoreChanges();
  // Compared as text, so that a failure prints the properties that differ and not raw bytes.
  EXPECT_EQ(ObjectBinaryToText(patientBytes()).toStdString(), ObjectBinaryToText(before).toStdString());

  // A typed contribution is stored in whole pence.
  form.AG3AmountEdit->setText(QStringLiteral("12.50"));
  form.StoreChanges();
  EXPECT_EQ(patient()->GetAG3Amount(), 12.5);
  EXPECT_EQ(AG3Pence(patient()->GetAG3Amount()), 1250);
}

// Each failed check: its message exactly, the kind of box, the field that gets the
// focus, and the stored patient left as it was.
TEST_F(PatientDetailsTest, EveryCheckShowsItsMessageAndKeepsTheFocusOnItsField) {
  // One way to spoil a valid page and what must follow: edit breaks a single field, text is the
  // whole message, and focus names the field the user is taken back to.
  struct Case {
    const char* name;
    std::function<void(TDentalPatientDetailsForm&)> edit;
    const char* text;
    MessageKind kind;
    std::function<QWidget*(TDentalPatientDetailsForm&)> focus;
  };
  // The stored patient is recalled by SMS and has the AG3 exemption, so clearing the mobile number
  // or the amount is enough to fail those two checks. Recall by e-mail has to be selected first.
  const Case cases[] = {
      {"no first name", [](auto& f) { f.FirstNameEdit->setText(QStringLiteral("  ")); }, "Please enter a first name.",
       MessageKind::Error, [](auto& f) { return f.FirstNameEdit; }},
      {"no surname", [](auto& f) { f.SurnameEdit->clear(); }, "Please enter a surname.", MessageKind::Error,
       [](auto& f) { return f.SurnameEdit; }},
      {"no date of birth, set it now", [](auto& f) { f.DOBEdit->clear(); },
       "You have not entered a date of birth.\r\n\r\nWould you like to set it now?", MessageKind::Confirmation,
       [](auto& f) { return f.DOBEdit; }},
      {"no dentist", [](auto& f) { f.DentistCombo->setCurrentIndex(-1); }, "Please select a dentist.",
       MessageKind::Error, [](auto& f) { return f.DentistCombo; }},
      {"no fee scale", [](auto& f) { f.FeeScaleCombo->setCurrentIndex(-1); }, "Please select a fee scale.",
       MessageKind::Error, [](auto& f) { return f.FeeScaleCombo; }},
      {"e-mail recall without an address",
       [](auto& f) {
         f.EmailRecallRadio->setChecked(true);
         f.EmailEdit->setText(QStringLiteral(" "));
       },
       "You have selected recall by e-mail - please enter an E-mail address.", MessageKind::Error,
       [](auto& f) { return f.EmailEdit; }},
      {"SMS recall without a mobile number", [](auto& f) { f.MobilePhoneEdit->clear(); },
       "You have selected recall by SMS - please enter a mobile phone number.", MessageKind::Error,
       [](auto& f) { return f.MobilePhoneEdit; }},
      {"AG3 without a contribution", [](auto& f) { f.AG3AmountEdit->setText(QStringLiteral(" ")); },
       "Please enter the amount of patient contribution for AG3", MessageKind::Information,
       [](auto& f) { return f.AG3AmountEdit; }},
      {"CHI number of 9 digits", [](auto& f) { f.CHiNumberEdit->setText(QStringLiteral("123456789")); },
       "CHI Number must be exactly 10 digits long.", MessageKind::Error, [](auto& f) { return f.CHiNumberEdit; }},
  };
  const int32_t id = storeFullPatient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->messages.clear();
    // Needed only by the date of birth case, the one message that is a question. Yes means that
    // the user wants to enter the date now, so storing stops as it does for the errors.
    ui->answers = {MessageButton::Yes};
    // A fresh page for each case, so that a field spoiled by one case cannot set off the check in
    // the next.
    TDentalPatientDetailsForm& form = open(id);
    form.TitleCombo->setEditText(QStringLiteral("Dr"));  // written before any check
    c.edit(form);
    EXPECT_THROW(form.StoreChanges(), EAbort);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(), c.text);
    EXPECT_EQ(ui->messages[0].kind, c.kind);
    // The form's own focusWidget() remembers which child last asked for the focus, so it works
    // although the form is not shown. QApplication::focusWidget() would need an active window.
    EXPECT_EQ(form.focusWidget(), c.focus(form));
    // The title has already been written to the patient in memory. Equal revisions show that
    // nothing was saved to the data file.
    EXPECT_EQ(TarvisServer()->Get(id)->GetRevision(), patient()->GetRevision());
  }
}

TEST_F(PatientDetailsTest, NoDateOfBirthAnsweredNoStoresNoneAndUnreadableTextsRaise) {
  TDentalPatientDetailsForm& form = open(storeFullPatient());
  form.DOBEdit->clear();
  ui->answers = {MessageButton::No};
  form.StoreChanges();
  // A date of 0 stands for no date of birth. Answering No lets the store go on, unlike Yes in the
  // test above.
  EXPECT_EQ(patient()->GetDOB(), 0);

  // Text that does not read as a date or a number is the conversion error.
  form.DOBEdit->setText(QStringLiteral("31/02/1980"));
  EXPECT_THROW(form.StoreChanges(), EConvertError);
  // The date is made valid again, so that the next error can come only from the amount.
  form.DOBEdit->setText(QStringLiteral("01/05/1980"));
  form.AG3AmountEdit->setText(QStringLiteral("twelve"));
  EXPECT_THROW(form.StoreChanges(), EConvertError);
  // This does read as a number, so it gets past the conversion and must be refused for its size.
  form.AG3AmountEdit->setText(QStringLiteral("1e30"));
  EXPECT_THROW(form.StoreChanges(), EArvaleError);
}

TEST_F(PatientDetailsTest, StoredValuesOutsideTheListsSelectNothingAndKeepTheStoredExemption) {
  // Ten characters long, so it passes the check of the length and fails on the letter.
  const QString chi = QStringLiteral("12345A7890");
  // There are five fee scales, so type 9 has no entry, and no listed dentist has ID 99. The
  // exemption type 13 is set in memory by the second hook, not stored.
  TDentalPatientDetailsForm& form = open(storeFullPatient([&chi](TDentalPatient& p) {
    p.SetFeeType(9);
    p.SetBand(7);
    p.SetDentist(99);
    p.SetChiNumber(chi);
  }), [](IDentalPatient& p) { p.SetExemptionType(TExemptionType(13)); });
  EXPECT_EQ(form.ExemptionTypeCombo->currentIndex(), -1);
  EXPECT_EQ(form.FeeScaleCombo->currentIndex(), -1);
  EXPECT_EQ(form.BandCombo->currentIndex(), -1);
  EXPECT_EQ(form.DentistCombo->currentIndex(), -1);
  EXPECT_EQ(form.CHiNumberEdit->text(), chi);  // shown as stored

  // With a dentist and fee scale chosen, the exemption left unselected keeps the
  // stored type (it would otherwise become -1), and the stored CHI number with a
  // letter is refused.
  form.DentistCombo->setCurrentIndex(0);
  form.FeeScaleCombo->setCurrentIndex(0);
  form.StoreExemptionFields();
  EXPECT_EQ(int(patient()->GetExemptionType()), 13);
  EXPECT_THROW(form.StoreChanges(), EAbort);
  EXPECT_EQ(ui->messages.back().text, "CHI Number may only contain digits (0-9).");
  EXPECT_EQ(form.focusWidget(), form.CHiNumberEdit);

  // A number of the right length must be valid for the selected sex.
  form.CHiNumberEdit->setText(maleChiNumber());
  // Caught by hand because the message matters too. The number fits a male, while the stored
  // patient is female.
  try {
    form.StoreChanges();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "CHI Number " + maleChiNumber() + " is not valid for a female.");
  }
  // The same number with the other sex selected now passes, so the refusal came from the sex and
  // not from the digits.
  form.MaleRadio->setChecked(true);
  form.StoreChanges();
  EXPECT_EQ(patient()->GetChiNumber(), maleChiNumber());
}

// Leaving the date of birth: a mistyped year, an age under 18, no date with a young
// stored one, and a date after today; leaving the two acceptance fields that share
// its row of the form does nothing of it.
TEST_F(PatientDetailsTest, LeavingTheDateOfBirth) {
  // One visit to the field: the stored date, the text typed over it, and the field that is left,
  // where none given means the date of birth itself. The rest is what must hold afterwards. The
  // age is compared only when the date of birth was left without an error.
  struct Case {
    const char* name;
    TDateTime storedDOB;
    QString typed;
    std::function<QWidget*(TDentalPatientDetailsForm&)> field;
    bool raises;
    TExemptionType exemption;
    TDateTime dobAfter;
    QString age;
  };
  const TDateTime stored = EncodeDate(1960, 4, 1);
  // Turns 18 on 1 June 2024, nearly three months after the test's today, so the age is 17.
  const TDateTime seventeen = EncodeDate(2006, 6, 1);
  using F = TDentalPatientDetailsForm;
  const auto initial = [](F& f) -> QWidget* { return f.InitialAcceptEdit; };
  const auto lapse = [](F& f) -> QWidget* { return f.LapseEdit; };
  // An unreadable or missing text keeps the stored date and blanks the age. With nothing typed the
  // stored date still counts, so a young patient is given the under-18 exemption all the same. A
  // birthday on 1 June 2024 gives -1: no difference in years, less one because the day has not
  // come yet.
  const Case cases[] = {
      {"1890", stored, "01/01/1890", nullptr, true, etNone, stored, "63"},
      {"age 17", stored, "01/06/2006", nullptr, false, etUnder18, seventeen, "17"},
      {"empty with a young stored date", seventeen, "", nullptr, false, etUnder18, seventeen, ""},
      {"not a date", stored, "31/02/1990", nullptr, false, etNone, stored, ""},
      {"after today", stored, "01/06/2024", nullptr, false, etNone, EncodeDate(2024, 6, 1), "-1"},
      {"Initial left after an old date", stored, "01/01/1890", initial,
       false, etNone, stored, "63"},
      {"Due to Lapse left after an old date", stored, "01/01/1890",
       lapse, false, etNone, stored, "63"},
      {"Initial left after a young date", stored, "01/06/2006",
       initial, false, etNone, stored, "63"},
      {"Due to Lapse left after a young date", stored, "01/06/2006", lapse,
       false, etNone, stored, "63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDentalPatientDetailsForm& form = open(storeFullPatient([&c](TDentalPatient& p) {
      p.SetDOB(c.storedDOB);
      // Starts without an exemption, so an under-18 exemption found afterwards can have come only
      // from leaving the field.
      p.SetExemptionType(etNone);
    }));
    form.DOBEdit->setText(c.typed);
    QWidget* field = c.field ? c.field(form) : form.DOBEdit;
    if (c.raises) {
      try {
        leave(field);
        ADD_FAILURE() << "no error";
      } catch (const EArvaleError& e) {
        EXPECT_EQ(e.message(), "Please use 4 digit years");
      }
      EXPECT_EQ(form.focusWidget(), form.DOBEdit);
    } else {
      EXPECT_NO_THROW(leave(field));
    }
    EXPECT_EQ(patient()->GetExemptionType(), c.exemption);
    EXPECT_EQ(form.ExemptionTypeCombo->currentIndex(), int(c.exemption));
    EXPECT_EQ(patient()->GetDOB(), c.dobAfter);
    if (!c.field && !c.raises) {
      EXPECT_EQ(form.AgeLabel->text(), c.age);
    }
  }
}

TEST_F(PatientDetailsTest, FieldsWrittenWhileEditing) {
  TDentalPatientDetailsForm& form = open(storeFullPatient());

  // A lower-case first letter is made upper case; the cursor stays where it was.
  form.SurnameEdit->setText(QStringLiteral("raser"));
  EXPECT_EQ(form.SurnameEdit->text(), "Raser");
  // With the cursor at 3 in "Raser" the typed "s" goes in after "Ras", giving "Rasser" with the
  // cursor at 4. Correcting the first letter by setting the text again would throw the cursor to
  // the end if its place were not kept.
  form.SurnameEdit->setText(QStringLiteral("raser"));
  form.SurnameEdit->setCursorPosition(3);
  QTest::keyClick(form.SurnameEdit, Qt::Key_S);
  EXPECT_EQ(form.SurnameEdit->text(), "Rasser");
  EXPECT_EQ(form.SurnameEdit->cursorPosition(), 4);
  // Deleting the "X" leaves "jean", whose new first letter must be raised as well, with the cursor
  // still at 0.
  form.FirstNameEdit->setText(QStringLiteral("Xjean"));
  form.FirstNameEdit->setSelection(0, 1);
  QTest::keyClick(form.FirstNameEdit, Qt::Key_Delete);
  EXPECT_EQ(form.FirstNameEdit->text(), "Jean");
  EXPECT_EQ(form.FirstNameEdit->cursorPosition(), 0);
  form.InitialsEdit->setText(QStringLiteral("ab"));
  EXPECT_EQ(form.InitialsEdit->text(), "AB");
  QTest::keyClicks(form.PostcodeEdit, QStringLiteral("x"));
  EXPECT_EQ(form.PostcodeEdit->text(), "IV1 1AAX");

  // "Current" left: the acceptance date is stored, the lapse date follows through
  // the patient's announcements.
  form.AcceptEdit->setText(QStringLiteral("01/03/2024"));
  leave(form.AcceptEdit);
  EXPECT_EQ(patient()->GetAcceptanceDate(), EncodeDate(2024, 3, 1));
  EXPECT_EQ(form.LapseEdit->text(), DateToText(EncodeDate(2024, 3, 1) + TDentalPatient::LapseDays));
  // Leaving the field with unreadable text raises nothing and keeps the stored date; only
  // StoreChanges treats such a text as an error.
  form.AcceptEdit->setText(QStringLiteral("not a date"));
  leave(form.AcceptEdit);
  EXPECT_EQ(patient()->GetAcceptanceDate(), EncodeDate(2024, 3, 1));

  // The spins, the dentist, "Update" and the exemption are written at once.
  form.DentistRecallSpin->setValue(9);
  EXPECT_EQ(patient()->GetDentistRecall(), 9);
  // Cleared first, so that finding it ticked after "Update" proves the button set it.
  form.DentistRecallCheckBox->setChecked(false);
  form.DentistUpdateButton->click();
  // Nine months on from March 2024 is December, and the date expected is the first of that month.
  EXPECT_EQ(patient()->GetRecallDate(), EncodeDate(2024, 12, 1));
  EXPECT_EQ(form.DentistRecallEdit->text(), "01/12/2024");
  EXPECT_TRUE(form.DentistRecallCheckBox->isChecked());
  // The patient came with AG3 and an amount of 4.25. Another type has to clear the amount as well
  // as hide its field, or a contribution no longer shown would stay with the patient.
  choose(form.ExemptionTypeCombo, int(etIncomeSupport));
  EXPECT_EQ(patient()->GetExemptionType(), etIncomeSupport);
  EXPECT_EQ(patient()->GetAG3Amount(), 0);
  EXPECT_TRUE(form.AG3AmountEdit->isHidden());

  // The CHI number takes digits only, typed or pasted.
  form.CHiNumberEdit->clear();
  QTest::keyClicks(form.CHiNumberEdit, QStringLiteral("01a2-3"));
  EXPECT_EQ(form.CHiNumberEdit->text(), "0123");
  // The four digits of the pasted text are added after the "0123" typed before; the blank and the
  // letter are left out.
  QApplication::clipboard()->setText(QStringLiteral("45 6x7"));
  form.CHiNumberEdit->paste();
  EXPECT_EQ(form.CHiNumberEdit->text(), "01234567");
}

TEST_F(PatientDetailsTest, TheHighlandPlanFeeScaleOpensTheBandCalculator) {
  // Fee type 1 is the first scale, "NHS", which has no band, so the band fields begin hidden.
  TDentalPatientDetailsForm& form = open(storeFullPatient([](TDentalPatient& p) {
    p.SetFeeType(1);
    p.SetBand(0);
  }));
  EXPECT_TRUE(form.BandCombo->isHidden());
  int shown = 0;
  // Stands in for showing the calculator: it makes the choices in the dialog and answers OK. The
  // counter tells whether the page opened it at all.
  form.SetDialogRunner([&shown](QDialog& dialog) {
    ++shown;
    auto& calculator = dynamic_cast<THDPCalculatorForm&>(dialog);
    EXPECT_EQ(calculator.windowTitle(), "Highland Dental Plan Band Calculator");
    calculator.CountSelectors()[13]->setCurrentIndex(1);    // one "11+ teeth" denture: 24
    calculator.OralHygieneGroup()->button(12)->click();  // "Poor": 12
    return int(QDialog::Accepted);
  });
  choose(form.FeeScaleCombo, 1);  // Denplan: the band, no calculator
  EXPECT_FALSE(form.BandCombo->isHidden());
  EXPECT_TRUE(form.BandCalcBtn->isHidden());
  EXPECT_EQ(shown, 0);
  // No band is selected yet, so choosing this scale opens the calculator. Its 24 + 12 = 36 points
  // fall between 11 and 50, which is band B.
  choose(form.FeeScaleCombo, 4);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(patient()->GetFeeType(), 5);
  EXPECT_FALSE(form.BandCalcBtn->isHidden());
  EXPECT_EQ(form.BandCombo->currentText(), "Band B");
  choose(form.FeeScaleCombo, 4);  // a band is selected: no calculator
  EXPECT_EQ(shown, 1);

  // Cancel keeps the band.
  form.SetDialogRunner([](QDialog&) { return int(QDialog::Rejected); });
  form.BandCalcBtn->click();
  EXPECT_EQ(form.BandCombo->currentText(), "Band B");
}

TEST_F(PatientDetailsTest, BandsByPoints) {
  // Points on both sides of each limit: A up to 10, B up to 50, C up to 90, D up to 140, and E
  // from 141.
  const std::pair<int, char> cases[] = {{0, 'A'}, {10, 'A'}, {11, 'B'}, {36, 'B'}, {50, 'B'}, {51, 'C'},
                                        {90, 'C'}, {91, 'D'}, {140, 'D'}, {141, 'E'}};
  for (const auto& [points, band] : cases) {
    SCOPED_TRACE(points);
    THDPCalculatorForm form;
    // Amalgam surfaces count one point each, composite ones two.
    form.CountSelectors()[0]->setCurrentIndex(points % 2);
    form.CountSelectors()[1]->setCurrentIndex(points / 2);
    // Setting the indexes from code does not emit activated(), so one signal is sent after both
    // are set. The total is worked out from all the selectors and not just the one that signalled.
    emit form.CountSelectors()[1]->activated(points / 2);
    EXPECT_EQ(form.BandPoints(), points);
    EXPECT_EQ(form.BandPointsEdit()->text(), QString::number(points));
    EXPECT_EQ(form.BandEdit()->text(), QString(QChar::fromLatin1(band)));
    // The band counts from 1, so "C" is 3, the number the stored patient has for "Band C".
    EXPECT_EQ(form.Band(), band - 'A' + 1);
  }
  // The gradings: "Poor", "Severe" and "Significant" bone loss.
  THDPCalculatorForm form;
  EXPECT_EQ(form.BandPointsEdit()->text(), "0");
  // Each button's ID is also its number of points, so the three together give 12 + 6 + 18 = 36.
  form.OralHygieneGroup()->button(12)->click();
  form.GingivalGroup()->button(6)->click();
  form.PerioGroup()->button(18)->click();
  EXPECT_EQ(form.BandPoints(), 36);
  EXPECT_EQ(form.CountSelectors().size(), 14u);
  EXPECT_EQ(form.CountSelectors()[0]->count(), 81);
}

TEST_F(PatientDetailsTest, TheSelectorOffersOnlyDifferingValuesAndKeepsFieldIndexes) {
  TeDentalSearchResultSelectorForm selector;
  EXPECT_EQ(selector.windowTitle(), "Select Which Values To Use");
  // Each call uses up a field index whether or not it adds a row. The forenames differ only in
  // case and the surname found is empty, so fields 1 and 2 get no row, while the CHI number (0)
  // and the postcode (3) do. Only the CHI number starts ticked.
  selector.AddValue(QStringLiteral("CHI Number"), QString(), true, QStringLiteral("0105801234"));
  selector.AddValue(QStringLiteral("Forename"), QStringLiteral("jean"), false, QStringLiteral("JEAN"));
  selector.AddValue(QStringLiteral("Surname"), QStringLiteral("Fraser"), false, QString());
  selector.AddValue(QStringLiteral("Postcode"), QStringLiteral("IV1 1AA"), false, QStringLiteral("IV2 2BB"));
  selector.AddTreatment(QStringLiteral("0101"), QStringLiteral("Examination"), QStringLiteral("UR6"),
                        EncodeDate(2023, 11, 7));
  EXPECT_EQ(selector.ValueCount(), 2);
  EXPECT_EQ(selector.CheckedCount(), 1);
  EXPECT_TRUE(selector.OKButton()->isEnabled());
  EXPECT_EQ(selector.TreatmentList()->topLevelItem(0)->text(0), "07-Nov-2023");
  selector.SelectAllButton()->click();
  int field = -1;
  QString value;
  // The first argument counts the ticked rows, and the field that comes back is the index given by
  // the order of AddValue. The second ticked row is therefore field 3, not 1.
  selector.GetCheckedValue(1, field, value);
  EXPECT_EQ(field, 3);
  EXPECT_EQ(value, "IV2 2BB");
  try {
    selector.GetCheckedValue(2, field, value);
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Selected item index 2 is out of bounds.");
  }
  selector.SelectNoneButton()->click();
  EXPECT_EQ(selector.CheckedCount(), 0);
  EXPECT_FALSE(selector.OKButton()->isEnabled());
}

TEST_F(PatientDetailsTest, ChiSearch) {
  TDentalPatientDetailsForm& form = open(storeFullPatient());
  ui->messages.clear();
  EXPECT_TRUE(form.ChiSearchAction->isEnabled());
  // Each of the four fields is blanked in turn and put back. A single space counts as empty, and
  // one missing field is enough to disable the search.
  for (QLineEdit* edit : {form.SurnameEdit, form.FirstNameEdit, form.DOBEdit, form.PostcodeEdit}) {
    const QString text = edit->text();
    edit->setText(QStringLiteral(" "));
    EXPECT_FALSE(form.ChiSearchAction->isEnabled()) << edit->objectName().toStdString();
    edit->setText(text);
    EXPECT_TRUE(form.ChiSearchAction->isEnabled());
  }

  // A missing dentist does not disable the action; it is found only when the search runs, and
  // before the service is called.
  form.DentistCombo->setCurrentIndex(-1);
  // The action's handler itself: Qt's own frames have no exception clean-up, so an
  // exception thrown through the action's trigger leaks what they hold.
  try {
    form.ChiSearchActionExecute();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "A dentist must be selected for a CHI search to be made.");
  }
  EXPECT_TRUE(services->searches.empty());
  form.DentistCombo->setCurrentIndex(0);

  // A result that matches the page: nothing to choose.
  auto result = std::make_shared<TFakeSearchResult>();
  result->forename = QStringLiteral("JEAN");
  result->surname = QStringLiteral("Fraser");
  result->postcode = QStringLiteral("IV1 1AA");
  result->reference = QStringLiteral("0000000042");
  result->when = EncodeDate(2024, 3, 5) + 0.5;
  result->dob = EncodeDate(1960, 4, 1);
  services->answer = result;
  int selectorShown = 0;
  // Set although the selector should not open: the counter would show it, and no modal dialog
  // could hold up the test.
  form.SetDialogRunner([&selectorShown](QDialog&) {
    ++selectorShown;
    return int(QDialog::Rejected);
  });
  form.ChiSearchAction->trigger();
  ASSERT_EQ(services->searches.size(), 1u);
  const auto& search = services->searches[0];
  // The service is given the patient's code, 1042, and not the ID of the stored record.
  EXPECT_EQ(search.code, 1042);
  EXPECT_EQ(search.forename, "Jean");
  EXPECT_EQ(search.surname, "Fraser");
  EXPECT_EQ(search.dentist, "Dr Adams");
  EXPECT_EQ(search.address, "1 High Street\r\nInverness");
  EXPECT_EQ(search.postcode, "IV1 1AA");
  EXPECT_EQ(search.dob, EncodeDate(1960, 4, 1));
  EXPECT_EQ(search.sex, sexFemale);
  EXPECT_EQ(selectorShown, 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, "Search results match the details already set in Arvale.\r\n\r\nNothing to change.");
  // The reference and date of the search are taken over even when there was no value to choose.
  EXPECT_EQ(form.ChiSearchRef(), "0000000042");
  EXPECT_EQ(form.ChiSearchDate(), result->when);

  // The accreditation line (testing mode) and the reference on the clipboard.
  QFile file(path("Edi/Accreditation Search References.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The line holds the patient's code, the first line of the notes, the reference and the date of
  // the search without its time.
  EXPECT_EQ(file.readAll(), "1042,Penicillin allergy,0000000042,05/03/2024\r\n");
  file.close();
  EXPECT_EQ(QApplication::clipboard()->text(), "0000000042");

  // Another postcode, no sex: one row, its field index 3 although the sex and date of
  // birth rows come after it; the ticked value lands in the page on OK and in the
  // patient when the page stores.
  result->postcode = QStringLiteral("IV2 2BB");
  result->dob = EncodeDate(1960, 4, 1);
  result->AddTreatment(QStringLiteral("0101"), QStringLiteral("Examination"), QString(), EncodeDate(2023, 5, 2));
  form.SetDialogRunner([&selectorShown](QDialog& dialog) {
    ++selectorShown;
    auto& selector = dynamic_cast<TeDentalSearchResultSelectorForm&>(dialog);
    EXPECT_EQ(selector.ValueCount(), 1);
    EXPECT_EQ(selector.TreatmentList()->topLevelItemCount(), 1);
    EXPECT_EQ(selector.ValueList()->topLevelItem(0)->text(0), "Postcode");
    selector.SelectAllButton()->click();
    int field = -1;
    QString value;
    selector.GetCheckedValue(0, field, value);
    EXPECT_EQ(field, 3);
    return int(QDialog::Accepted);
  });
  form.ChiSearchAction->trigger();
  EXPECT_EQ(selectorShown, 1);
  EXPECT_EQ(form.PostcodeEdit->text(), "IV2 2BB");
  // Until this call the chosen postcode stands only in the field; the patient keeps the old one.
  form.StoreChanges();
  EXPECT_EQ(patient()->GetPostcode(), "IV2 2BB");
  EXPECT_EQ(patient()->GetChiSearchRef(), "0000000042");

  // A result with a sex but a date of birth for the sixth field: the date is never
  // taken for the sex.
  result->postcode = QStringLiteral("IV2 2BB");
  result->hasSex = false;
  // The page now has the postcode of the result, so the date of birth is the only difference left
  // and makes the single row.
  result->dob = EncodeDate(1961, 4, 1);
  form.SetDialogRunner([](QDialog& dialog) {
    auto& selector = dynamic_cast<TeDentalSearchResultSelectorForm&>(dialog);
    EXPECT_EQ(selector.ValueCount(), 1);
    selector.SelectAllButton()->click();
    return int(QDialog::Accepted);
  });
  form.ChiSearchAction->trigger();
  EXPECT_TRUE(form.FemaleRadio->isChecked());
  EXPECT_EQ(form.DOBEdit->text(), "01/04/1961");
  // Read without a call to StoreChanges: unlike the postcode, a chosen date of birth goes into the
  // patient at once.
  EXPECT_EQ(patient()->GetDOB(), EncodeDate(1961, 4, 1));
}

// The patient's announcements reach the page it shows, and only that page: after
// another patient is taken up, the first one's changes no longer reach it.
TEST_F(PatientDetailsTest, TheObserverFollowsThePatientAndTheAlertTakesTheCaretToTheNotes) {
  TDentalPatientDetailsForm& form = open(storeFullPatient());
  // Holding the pointer keeps the first patient alive after the bundle has moved on, so its
  // changes can still be announced below.
  const std::shared_ptr<IDentalPatient> first = patient();
  first->SetTotals(TPatientTotals{0, 0, 0, 40}, 7.5);
  EXPECT_EQ(form.BalancePanel->text(), "£40.00");
  EXPECT_EQ(form.ClosedPanel->text(), "£7.50");
  first->SetHygienistRecallDate(EncodeDate(2024, 7, 1));
  EXPECT_EQ(form.HygienistRecallEdit->text(), "01/07/2024");

  // Loads another patient into the same bundle without a call to SetBundle, so the page must
  // follow the bundle's own change. The empty dental status leaves "Medical Alert" unticked for
  // the last part of the test.
  bundle->LoadPatient(storeFullPatient([](TDentalPatient& p) {
    p.SetSurname(QStringLiteral("Reid"));
    p.SetDentalStatus(TDentalStatus{});
  }));
  EXPECT_EQ(form.SurnameEdit->text(), "Reid");
  EXPECT_EQ(form.DentalPatient(), patient());
  // Both patients were stored with 1 September 2024. If the page still listened to the first one,
  // the field would now show 2030.
  first->SetRecallDate(EncodeDate(2030, 1, 1));
  EXPECT_EQ(form.DentistRecallEdit->text(), "01/09/2024");
  patient()->SetRecallDate(EncodeDate(2025, 1, 1));
  EXPECT_EQ(form.DentistRecallEdit->text(), "01/01/2025");

  // "Medical Alert" ticked with the notes showing: highlighted, the caret at the end
  // of the notes and the focus on them.
  form.show();
  form.FirstNameEdit->setFocus();
  EXPECT_FALSE(form.AlertPanel->autoFillBackground());
  form.AlertCheckBox->click();
  EXPECT_TRUE(form.AlertPanel->autoFillBackground());
  EXPECT_TRUE(form.AlertPanel->font().bold());
  EXPECT_EQ(form.focusWidget(), form.NotesMemo);
  EXPECT_EQ(form.NotesMemo->textCursor().position(), form.NotesMemo->toPlainText().length());
  form.AlertCheckBox->click();
  EXPECT_FALSE(form.AlertPanel->autoFillBackground());
  EXPECT_FALSE(form.AlertPanel->font().bold());
  form.hide();
}

// The page in the dental window, registered through its own routine: the window
// builds it on showing, and OK stores what was typed into it.
TEST_F(PatientDetailsTest, ThePageInTheDentalWindow) {
  const int32_t id = storeFullPatient();
  auto tabs = std::make_shared<TPatientTabs>();
  RegisterDentalPatientDetailsTab(*tabs);
  ASSERT_EQ(tabs->Count(), 1);
  EXPECT_EQ(tabs->Items(0).Caption, "Personal Details");
  EXPECT_EQ(tabs->Items(0).ClassName, "TDentalPatientDetailsForm");
  // The window takes its pages from the process-wide list, so this test's list goes in before the
  // window is created and the former one is put back at the end.
  const auto previousTabs = SetPatientTabs(tabs);
  std::unique_ptr<TDentalPatientForm> window(TPatientForm::Create<TDentalPatientForm>());
  window->SetPatientID(id);
  // Queued now and run by the event loop of ShowModal, once the window is up and has built its
  // pages.
  QTimer::singleShot(0, window.get(), [&window] {
    auto* form = dynamic_cast<TDentalPatientDetailsForm*>(window->TabFormOf(QStringLiteral("Personal Details")));
    if (!form) {
      // Without the page the window would wait for a user who is not there. Rejecting ends
      // ShowModal, and the check of its result then fails the test.
      window->reject();
      return;
    }
    form->MobilePhoneEdit->setText(QStringLiteral("07700 900123"));
    // Passes the check for recall by e-mail because the stored patient already has an address.
    form->EmailRecallRadio->setChecked(true);

    // The fields in their order on the form, Tab from one to the next.
    const std::vector<QWidget*> order = {
        form->TitleCombo, form->FirstNameEdit, form->InitialsEdit, form->SurnameEdit, form->MaidenNameEdit,
        form->DOBEdit, form->MaleRadio, form->AddressMemo, form->PostcodeEdit, form->HomePhoneEdit,
        form->WorkPhoneEdit, form->MobilePhoneEdit, form->EmailEdit, form->InactiveCheckbox, form->DentistCombo,
        form->HygienistCombo, form->FeeScaleCombo, form->ExemptionTypeCombo, form->InitialAcceptEdit,
        form->AcceptEdit, form->LapseEdit, form->DentistRecallCheckBox, form->DentistRecallEdit,
        form->DentistUpdateButton, form->DentistRecallSpin, form->EmailRecallRadio, form->AlertCheckBox,
        form->NotesMemo, form->NumberEdit, form->OralCancerCheckBox, form->OralHygieneCheckBox,
        form->SmokingCessationCheckBox, form->CHiNumberEdit, form->ChiSearchButton};
    // Walks Qt's focus chain once round from the first field. The chain also holds widgets that
    // are not listed above, which are skipped, and each listed field is taken the first time it is
    // met. The result has to match the list in order and length.
    std::vector<QWidget*> chain;
    QWidget* w = order.front();
    do {
      if (std::find(order.begin(), order.end(), w) != order.end() &&
          std::find(chain.begin(), chain.end(), w) == chain.end())
        chain.push_back(w);
      w = w->nextInFocusChain();
    } while (w != order.front());
    EXPECT_TRUE(chain == order);

    // Enter in the address and the notes is a new line, not OK.
    form->AddressMemo->setFocus();
    form->AddressMemo->moveCursor(QTextCursor::End);
    // Typed at the end of the text, so the new line and the postcode after it become a third line
    // of the address, stored with CR LF.
    QTest::keyClick(form->AddressMemo, Qt::Key_Return);
    QTest::keyClicks(form->AddressMemo, QStringLiteral("IV1 1AA"));
    form->NotesMemo->setFocus();
    form->NotesMemo->moveCursor(QTextCursor::End);
    QTest::keyClick(form->NotesMemo, Qt::Key_Return);
    // Still open after Return in both memos, so neither key press reached the window's OK.
    EXPECT_TRUE(window->isVisible());
    window->OKClick(window->OKButton());
  });
  EXPECT_EQ(window->ShowModal(), TPatientForm::mrOk);
  // Fetched from the server by ID, not through the window, so the checks look at what OK stored.
  auto stored = std::dynamic_pointer_cast<IDentalPatient>(TarvisServer()->Get(id));
  EXPECT_EQ(stored->GetMobilePhone(), "07700 900123");
  EXPECT_EQ(stored->GetRecallType(), TRecallType::rtEmail);
  EXPECT_EQ(stored->GetAddress(), "1 High Street\r\nInverness\r\nIV1 1AA");
  EXPECT_EQ(stored->GetNotes(), "Penicillin allergy\r\nAnxious\r\n");
  // The window goes while the list it was built from is still in place.
  window.reset();
  SetPatientTabs(previousTabs);
}

}  // namespace

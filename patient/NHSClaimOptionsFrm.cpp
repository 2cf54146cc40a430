/*
 * Shows one treatment course in a tabbed dialog and writes the edited values back to it. SetCourse
 * takes the course and loadCourse fills the controls; the course pointer, the claim's status and
 * its time-out stay in members that the later handlers read. OKButtonClick works in two halves: it
 * checks and reads the controls into locals, then calls the course's setters, so a failed check
 * writes nothing. Program changes to the controls do not raise the user signals connected here, so
 * loading calls the dependent handlers itself. An idle-time update keeps the resend box in step
 * with the clock.
 */
#include "patient/NHSClaimOptionsFrm.h"

#include "model/eDentalUtils.h"
#include "patient/ExemptionFram.h"
#include "patient/TreatmentSignatureFram.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "shell/StaffDetailsFram.h"
#include "store/KeyTexts.h"
#include "ui/DateEdit.h"
#include "ui/Fonts.h"
#include "ui/SharedWidgetRoutines.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

// ---------------------------------------------------------------------------------
// The debugging switch

namespace {

// Off until ReadClaimOptionsDebugSwitch has run, so before that only a course that uses the legacy
// calculator shows the check box.
std::atomic<bool> showLegacyCheckBox{false};

constexpr int ApprovalRefLimit = 50;
constexpr int ReferredPatient = tcReferred;  // the list item that shows the reason

// Zero or a negative value means no date and gives an empty text, so the label stays blank instead
// of showing the day that zero stands for.
QString SentDateText(TDateTime value) { return value <= 0 ? QString() : FormatDateTime(u"dd mmm yyyy", value); }

// For captions with an & shortcut: the key moves the focus to the buddy. A form layout sets the
// buddy itself only when it is given the caption as text, not when it is given a label made
// beforehand, as here.
QLabel* buddyLabel(const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption);
  label->setBuddy(buddy);
  return label;
}

QCheckBox* checkBox(const QString& caption, const char* name) {
  auto* box = new QCheckBox(caption);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// Tab moves on to the next control instead of putting a tab character into the text, so the memos
// do not trap keyboard users and typed tabs do not reach the course.
QPlainTextEdit* memo(const char* name) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setTabChangesFocus(true);
  return edit;
}

}  // namespace

// Works the value out in a local and stores it once at the end. A second call replaces the first
// result: if the key has gone or cannot be read by then, a switch that was on goes off.
void ReadClaimOptionsDebugSwitch() {
  bool value = false;
  try {
    TMyRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    // The order matters: the value is looked for only in a key that has opened, and read only when
    // it exists. A missing key or value leaves the result false.
    if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Debugging")) &&
        registry.ValueExists(QStringLiteral("ShowLegacyFeeCalculatorCheckBox")))
      value = registry.ReadBool(QStringLiteral("ShowLegacyFeeCalculatorCheckBox"), false);
  } catch (const std::exception&) {
    // Settings that cannot be read leave the check box to the courses that use it.
    value = false;
  }
  showLegacyCheckBox = value;
  if (value) CodeSite().LogText(QStringLiteral("ShowLegacyFeeCalculatorCheckBox set in Arvale registry debugging section."));
}

bool ShowLegacyFeeCalculatorCheckBox() { return showLegacyCheckBox; }

// Typing may not take the text past the limit; a longer text that the program shows
// (a stored one) may be shortened but not lengthened. The edit holds the new text
// already when the validator is asked, so the length allowed is kept here: the
// program's text is announced with Show, and every change of the text moves it.
class TTypedLengthValidator : public QValidator {
public:
  // The edit owns the validator. Following textChanged lets the allowance shrink with the text:
  // with a limit of 50 and a stored text of 60, deleting one character makes 59 the new most, and
  // once the text is at 50 or below the limit alone counts.
  TTypedLengthValidator(QLineEdit* edit, qsizetype limit) : QValidator(edit), m_edit(edit), m_limit(limit) {
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_shown = text.size(); });
  }
  // The length is noted before setText because the edit asks the validator before it emits
  // textChanged. With the old length still in m_shown, a stored text over the limit would be
  // judged invalid.
  void Show(const QString& text) {
    m_shown = text.size();
    m_edit->setText(text);
  }
  // Compares the proposed text with the larger of the limit and the length last shown. With a
  // limit of 50 and 60 characters shown, a 61st is refused, while replacing a character or
  // deleting one is accepted. Invalid makes the edit drop the keystroke; Intermediate is not used,
  // so a short or empty text is acceptable too.
  State validate(QString& input, int&) const override {
    return input.size() <= std::max(m_limit, m_shown) ? Acceptable : Invalid;
  }

private:
  QLineEdit* m_edit;
  qsizetype m_limit;
  qsizetype m_shown = 0;
};

// ---------------------------------------------------------------------------------
// The dialog

const QString TNHSClaimOptionsForm::Caption = QStringLiteral("NHS Claim Options");
// Indexed by the numeric value of TEdiStatus, so the order here must follow that enumeration.
// loadCourse looks names up with value(), which gives an empty text for a status beyond the list.
const QStringList TNHSClaimOptionsForm::EdiStatusNames = {
    QStringLiteral("Open"),          QStringLiteral("Don't send"),
    QStringLiteral("Delivery failed"), QStringLiteral("Rejected by DPD"),
    QStringLiteral("Ready to send"), QStringLiteral("Waiting in outbox"),
    QStringLiteral("Sent"),          QStringLiteral("Delivered"),
    QStringLiteral("Accepted for payment"), QStringLiteral("Closed")};

// Builds all the controls first and only then runs the two updates, which touch controls from the
// pages. No course is held yet, so the dialog is not ready for editing until SetCourse has been
// called.
TNHSClaimOptionsForm::TNHSClaimOptionsForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("NHSClaimOptionsForm"));
  setWindowTitle(Caption);
  setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));

  // The tabs must be added in the order of the enum pgGeneral to pgSignatures, since loadCourse
  // selects a page by that number.
  m_pageControl = new QTabWidget;
  m_pageControl->setObjectName(QStringLiteral("PageControl"));
  m_pageControl->addTab(buildGeneralPage(), QStringLiteral("General"));
  m_pageControl->addTab(buildExemptionsPage(), QStringLiteral("Exemptions"));
  m_pageControl->addTab(buildObservationsPage(), QStringLiteral("Observations"));
  m_pageControl->addTab(buildSignaturesPage(), QStringLiteral("Signatures"));

  m_sendGP17CheckBox = checkBox(QStringLiteral("Transmit &GP17/FP17"), "SendGP17CheckBox");
  m_sendGP17CheckBox->setChecked(true);
  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  // OKButtonClick raises an exception when a check fails, and Qt does not support exceptions that
  // leave a slot, so the click goes through GuardEventHandler. SpeedButton1 is connected the same
  // way.
  connect(m_okButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { OKButtonClick(); }); });
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  // Buttons in a QDialog are auto-default unless told otherwise and would take over the Enter key
  // on getting the focus. This leaves OK as the default button.
  m_cancelButton->setAutoDefault(false);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_sendGP17CheckBox);
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pageControl, 1);
  layout->addLayout(buttons);

  // The resend action is brought up to date whenever the application is idle.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { SttlActionUpdate(); });
  // First run, without a course: the legacy box follows the debugging switch alone, and the resend
  // box is disabled because the status is still esOpen.
  updateLegacyCheckBox();
  SttlActionUpdate();
}

TNHSClaimOptionsForm::~TNHSClaimOptionsForm() = default;

// The controls are made without a parent. They get one when their layouts are joined to the page's
// layout, and from then on Qt frees them with the dialog. A control added here but left out of the
// layouts would have no owner.
QWidget* TNHSClaimOptionsForm::buildGeneralPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("GeneralPage"));

  m_startDatePicker = new TDateEdit;
  m_startDatePicker->setObjectName(QStringLiteral("StartDatePicker"));
  m_typeOfClaimComboBox = new QComboBox;
  m_typeOfClaimComboBox->setObjectName(QStringLiteral("TypeOfClaimComboBox"));
  // The position of an item is the numeric value of TTypeOfClaim: loadCourse selects by it and
  // OKButtonClick casts it back. Inserting or reordering items would change the meaning of stored
  // values.
  m_typeOfClaimComboBox->addItems({QStringLiteral("Initial registration/continued registration"),
                                   QStringLiteral("Registered with another dentist at this practice"),
                                   QStringLiteral("Registered with another dentist at another practice"),
                                   QStringLiteral("Not registered with any dentist"),
                                   QStringLiteral("Referred patient")});
  // The signal activated comes only from a choice by the user, not from setCurrentIndex, which is
  // why loadCourse calls the handler itself.
  connect(m_typeOfClaimComboBox, &QComboBox::activated, this, [this] { TypeOfClaimComboBoxClick(); });
  m_reasonComboBox = new QComboBox;
  m_reasonComboBox->setObjectName(QStringLiteral("ReasonComboBox"));
  // Positions are the values of TReferralReason, cast in both directions like the type of claim.
  m_reasonComboBox->addItems({QStringLiteral("Facilities"), QStringLiteral("Experience"), QStringLiteral("Expertise")});
  // Holds the caption and the list together so that both are shown or hidden in one call.
  m_reasonPanel = new QWidget;
  m_reasonPanel->setObjectName(QStringLiteral("ReasonPanel"));
  auto* reason = new QHBoxLayout(m_reasonPanel);
  reason->setContentsMargins(0, 0, 0, 0);
  reason->addWidget(new QLabel(QStringLiteral("Referral reason")));
  reason->addWidget(m_reasonComboBox, 1);

  auto* arrangements = new QGroupBox(QStringLiteral(" Treatment Arrangements "));
  arrangements->setObjectName(QStringLiteral("ArrangementsGroupBox"));
  auto* arrangementsLayout = new QVBoxLayout(arrangements);
  // The index of a caption is the value of its TTreatmentArrangement. loadCourse and OKButtonClick
  // both cast the index, so the order must match the enumeration.
  const char* const arrangementCaptions[] = {"Do not extend patient's period of registration",
                                             "Treatment necessitated by trauma", "Orthodontic treatment",
                                             "Special needs"};
  for (int bit = 0; bit < 4; ++bit) {
    // The four boxes share one object name; they are told apart by their index in the array.
    m_arrangementCheckBoxes[bit] = checkBox(QString::fromLatin1(arrangementCaptions[bit]), "ArrangementCheckBox");
    arrangementsLayout->addWidget(m_arrangementCheckBoxes[bit]);
  }

  m_xRaysCheckBox = checkBox(QStringLiteral("&Radiographs available"), "XRaysCheckBox");
  m_modelsCheckBox = checkBox(QStringLiteral("&Models available"), "ModelsCheckBox");
  m_PFTRCheckBox = checkBox(QStringLiteral("Patient failed to return (PFTR)"), "PFTRCheckBox");
  m_refusedCheckBox = checkBox(QStringLiteral("Patient refused treatment"), "RefusedCheckBox");
  m_continuationCheckBox = checkBox(QStringLiteral("Is continuation course"), "ContinuationCheckBox");
  m_regulation9CheckBox = checkBox(QStringLiteral("Regulation &9"), "Regulation9CheckBox");
  // Never shown on the page, but still loaded from the course and written back by OK, so the
  // stored flag passes through the dialog unchanged.
  m_regulation9CheckBox->setVisible(false);
  m_legacyCheckBox = checkBox(QStringLiteral("Use legacy fee calculator"), "LegacyCheckBox");
  auto* flags = new QVBoxLayout;
  for (QCheckBox* box : {m_xRaysCheckBox, m_modelsCheckBox, m_PFTRCheckBox, m_refusedCheckBox,
                         m_continuationCheckBox, m_regulation9CheckBox, m_legacyCheckBox})
    flags->addWidget(box);
  flags->addStretch(1);

  m_approvalDateEdit = new QLineEdit;
  m_approvalDateEdit->setObjectName(QStringLiteral("ApprovalDateEdit"));
  m_approvalRefEdit = new QLineEdit;
  m_approvalRefEdit->setObjectName(QStringLiteral("ApprovalRefEdit"));
  // Kept in a member of its own type because loadCourse must set the text through Show, which the
  // plain QValidator does not have.
  m_approvalRefValidator = new TTypedLengthValidator(m_approvalRefEdit, ApprovalRefLimit);
  m_approvalRefEdit->setValidator(m_approvalRefValidator);
  m_EDIRefEdit = new QLineEdit;
  m_EDIRefEdit->setObjectName(QStringLiteral("EDIRefEdit"));
  m_EDICountEdit = new QLineEdit;
  m_EDICountEdit->setObjectName(QStringLiteral("EDICountEdit"));
  // The count is the course's own and is not read back on OK; only the + button moves it on.
  m_EDICountEdit->setReadOnly(true);
  m_speedButton1 = new QToolButton;
  m_speedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  m_speedButton1->setText(QStringLiteral("+"));
  connect(m_speedButton1, &QToolButton::clicked, this, [this] { GuardEventHandler([this] { SpeedButton1Click(); }); });
  auto* count = new QHBoxLayout;
  count->addWidget(m_EDICountEdit, 1);
  count->addWidget(m_speedButton1);

  m_ediStatusLabel = new QLabel;
  m_ediStatusLabel->setObjectName(QStringLiteral("EdiStatusLabel"));
  m_sentCaptionLabel = new QLabel(QStringLiteral("Sent on:"));
  m_sentCaptionLabel->setObjectName(QStringLiteral("SentCaptionLabel"));
  m_sentDateLabel = new QLabel;
  m_sentDateLabel->setObjectName(QStringLiteral("SentDateLabel"));
  m_responseMemo = memo("ResponseMemo");
  m_responseMemo->setReadOnly(true);
  m_resendCheckBox = checkBox(QStringLiteral("Resend claim"), "ResendCheckBox");
  m_timeOutLabel = new QLabel;
  m_timeOutLabel->setObjectName(QStringLiteral("TimeOutLabel"));

  auto* claim = new QFormLayout;
  claim->addRow(buddyLabel(QStringLiteral("&Approval date"), m_approvalDateEdit), m_approvalDateEdit);
  claim->addRow(buddyLabel(QStringLiteral("Approval &ref"), m_approvalRefEdit), m_approvalRefEdit);
  claim->addRow(QStringLiteral("EDI Ref"), m_EDIRefEdit);
  claim->addRow(QStringLiteral("EDI Count"), count);
  claim->addRow(QStringLiteral("EDI Status:"), m_ediStatusLabel);
  claim->addRow(m_sentCaptionLabel, m_sentDateLabel);
  claim->addRow(new QLabel(QStringLiteral("DPD Response Text")));
  claim->addRow(m_responseMemo);
  claim->addRow(m_resendCheckBox);
  claim->addRow(m_timeOutLabel);

  auto* top = new QFormLayout;
  top->addRow(buddyLabel(QStringLiteral("&Start date"), m_startDatePicker), m_startDatePicker);
  top->addRow(buddyLabel(QStringLiteral("Type of &Claim"), m_typeOfClaimComboBox), m_typeOfClaimComboBox);
  top->addRow(m_reasonPanel);

  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(arrangements);
  left->addLayout(flags, 1);
  auto* columns = new QHBoxLayout(page);
  columns->addLayout(left, 1);
  columns->addLayout(claim, 1);
  return page;
}

QWidget* TNHSClaimOptionsForm::buildExemptionsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("ExemptionsPage"));
  m_changedCheckBox = checkBox(QStringLiteral("Exemption Status Changed"), "ChangedCheckBox");
  // The signal clicked is not emitted by setChecked, so loadCourse has to call enableCompletion
  // itself after setting the box.
  connect(m_changedCheckBox, &QCheckBox::clicked, this, [this] { ChangedCheckBoxClick(); });
  m_acceptanceFrame = new TExemptionFrame;
  m_acceptanceFrame->setObjectName(QStringLiteral("AcceptanceFrame"));
  m_completionFrame = new TExemptionFrame;
  m_completionFrame->setObjectName(QStringLiteral("CompletionFrame"));
  m_completionLabel = new QLabel(QStringLiteral("Exemption Status On Completion"));
  m_completionLabel->setObjectName(QStringLiteral("CompletionLabel"));
  auto* frames = new QGridLayout;
  frames->addWidget(new QLabel(QStringLiteral("Exemption Status On Acceptance")), 0, 0);
  frames->addWidget(m_acceptanceFrame, 1, 0);
  frames->addWidget(m_completionLabel, 0, 1);
  frames->addWidget(m_completionFrame, 1, 1);
  frames->setHorizontalSpacing(16);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_changedCheckBox);
  layout->addLayout(frames);
  layout->addStretch(1);
  return page;
}

QWidget* TNHSClaimOptionsForm::buildObservationsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("ObservationsPage"));
  m_observationsMemo = memo("ObservationsMemo");
  m_noXRaysMemo = memo("NoXRaysMemo");
  m_refusedMemo = memo("RefusedMemo");
  m_pftrMemo = memo("PftrMemo");
  auto* layout = new QGridLayout(page);
  const std::pair<const char*, QPlainTextEdit*> memos[] = {
      {"General observations", m_observationsMemo},
      {"No x-rays remarks", m_noXRaysMemo},
      {"Refused treatment observations", m_refusedMemo},
      {"Failed to return but fee required observations", m_pftrMemo}};
  // Two memos to a row, each with its caption in the grid row above. For i = 3 the caption goes to
  // row 2 and the memo to row 3, both in column 1.
  for (int i = 0; i < 4; ++i) {
    layout->addWidget(new QLabel(QString::fromLatin1(memos[i].first)), (i / 2) * 2, i % 2);
    layout->addWidget(memos[i].second, (i / 2) * 2 + 1, i % 2);
  }
  return page;
}

QWidget* TNHSClaimOptionsForm::buildSignaturesPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("SignaturesPage"));
  m_acceptanceSignatureFrame = new TTreatmentSignatureFrame;
  m_acceptanceSignatureFrame->setObjectName(QStringLiteral("AcceptanceSignatureFrame"));
  m_completionSignatureFrame = new TTreatmentSignatureFrame;
  m_completionSignatureFrame->setObjectName(QStringLiteral("CompletionSignatureFrame"));
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("Signature On Acceptance")), 0, 0);
  layout->addWidget(m_acceptanceSignatureFrame, 1, 0);
  layout->addWidget(new QLabel(QStringLiteral("Signature On Completion")), 0, 1);
  layout->addWidget(m_completionSignatureFrame, 1, 1);
  layout->setHorizontalSpacing(16);
  // The empty third row takes the spare height, which keeps the captions and frames at the top of
  // the page.
  layout->setRowStretch(2, 1);
  return page;
}

// ---------------------------------------------------------------------------------
// Loading

namespace {

// The values go in by position, so their order must follow TExemptionValues. Used for filling the
// frame on loading and again on OK, where the stored values are handed to the frame as it is read.
TExemptionValues acceptanceValues(const ITreatmentCourse& c) {
  return {c.GetExemption(), c.GetAG3Amount(), c.GetExemptionEvidence(), c.GetRecipientForename(),
          c.GetRecipientSurname(), c.GetRecipientDOB(), c.GetRecipientNINo()};
}

// The same layout as acceptanceValues, taken from the completion fields, so that one frame class
// serves both stages.
TExemptionValues completionValues(const ITreatmentCourse& c) {
  return {c.GetCompletionExType(), c.GetCompletionAG3(), c.GetCompletionEvidence(), c.GetCompletionForename(),
          c.GetCompletionSurname(), c.GetCompletionDOB(), c.GetCompletionNINo()};
}

// Also by position: patient signed, date, then the representative's forename and surname. Serves
// loading and OK alike.
TSignatureValues acceptanceSignature(const ITreatmentCourse& c) {
  return {c.GetPatientSignedOnAcceptance(), c.GetDateSignedOnAcceptance(), c.GetAcceptanceRepForename(),
          c.GetAcceptanceRepSurname()};
}

TSignatureValues completionSignature(const ITreatmentCourse& c) {
  return {c.GetPatientSignedOnCompletion(), c.GetDateSignedOnCompletion(), c.GetCompletionRepForename(),
          c.GetCompletionRepSurname()};
}

// The list item of a stored value; none for a value the list does not offer.
int itemOf(const QComboBox* combo, int value) { return value < combo->count() ? value : -1; }

}  // namespace

// Handing over the course already held does not load it again, so edits not yet confirmed stay in
// the controls. The three updates at the end run in every case, since each depends on the course
// or on what loading put into the controls.
void TNHSClaimOptionsForm::SetCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  if (!course) {
    m_course = nullptr;
    EnableControls(this, false);
    m_okButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
  } else if (course != m_course) {
    m_course = course;
    // Must come before loadCourse, which disables the completion frame again when the exemption
    // status has not changed. The other way round, that frame would always end up enabled.
    EnableControls(this, true);
    loadCourse();
  }
  updateOKButton();
  updateLegacyCheckBox();
  SttlActionUpdate();
}

// Needs m_course to be set. Every control is given a value or cleared, because the form may have
// shown another course before.
void TNHSClaimOptionsForm::loadCourse() {
  ITreatmentCourse& c = *m_course;
  // 1. The claim.
  m_pageControl->setCurrentIndex(pgGeneral);
  ShowPickedDate(m_startDatePicker, c.GetDate());
  // A stored value outside the list selects nothing: with five items, a stored 5 gives -1.
  // OKButtonClick skips the write for -1, so the course keeps a value that the list cannot show.
  // The referral reason is treated the same way.
  m_typeOfClaimComboBox->setCurrentIndex(itemOf(m_typeOfClaimComboBox, c.GetTypeOfClaim()));
  m_reasonComboBox->setCurrentIndex(itemOf(m_reasonComboBox, c.GetReferralReason()));
  TypeOfClaimComboBoxClick();
  // 2. The exemptions.
  m_changedCheckBox->setChecked(c.GetExemptionStatusChanged());
  m_acceptanceFrame->setEnabled(true);
  EnableControls(m_acceptanceFrame, true);
  m_acceptanceFrame->ShowValues(acceptanceValues(c));
  // Follows the setting of the check box, which it reads to decide whether the completion frame
  // can be edited.
  enableCompletion();
  m_completionFrame->ShowValues(completionValues(c));
  // 3. The signatures; dates not yet given are written at once.
  if (c.GetDateSignedOnAcceptance() == 0) c.SetDateSignedOnAcceptance(c.GetDate());
  // The completion date is preferred, and today is used when the course has none. Both signature
  // dates are written before the frames are filled, so the frames show them.
  if (c.GetDateSignedOnCompletion() == 0)
    c.SetDateSignedOnCompletion(c.GetCompletionDate() != 0 ? c.GetCompletionDate() : Date());
  m_acceptanceSignatureFrame->ShowValues(acceptanceSignature(c));
  m_completionSignatureFrame->ShowValues(completionSignature(c));
  // 4. Arrangements, flags and approval.
  const TTreatmentArrangements arrangements = c.GetArrangements();
  for (int bit = 0; bit < 4; ++bit)
    m_arrangementCheckBoxes[bit]->setChecked(arrangements.Contains(static_cast<TTreatmentArrangement>(bit)));
  m_xRaysCheckBox->setChecked(c.GetXRaysAvailable());
  m_modelsCheckBox->setChecked(c.GetModelsAvailable());
  m_PFTRCheckBox->setChecked(c.GetPFTR());
  m_refusedCheckBox->setChecked(c.GetRefusedTreatment());
  m_continuationCheckBox->setChecked(c.GetContinuationCase());
  m_regulation9CheckBox->setChecked(c.GetRegulation9());
  m_approvalDateEdit->setText(ShortDateText(c.GetApprovalDate()));
  // Goes through Show and not setText, so that a stored reference longer than the typing limit
  // counts as valid.
  m_approvalRefValidator->Show(c.GetApprovalRef());
  m_sendGP17CheckBox->setChecked(c.GetSendGP17());
  // 5. The claim reference (a course without one draws it now).
  m_EDIRefEdit->setText(QString::number(c.GetEDIRef()));
  // 6. The time-out of a claim on its way.
  m_sttlExpiry = c.GetIsTransactionIncomplete() && c.GetSttlExpiry() != 0 ? c.GetSttlExpiry() : 0;
  // An empty text also tells SttlActionUpdate that there is no time-out to show.
  m_timeOutLabel->setText(
      m_sttlExpiry != 0 ? FormatDateTime(u"\"Claim times out on \"dd-MMM-yyyy\" at \"hh:nn:ss", m_sttlExpiry) : QString());
  // 7. The engine and the observations.
  m_legacyCheckBox->setChecked(c.GetUseLegacyFeeCalculator());
  // The memos break lines with LF; the course keeps CR LF.
  m_observationsMemo->setPlainText(AddressToMemoText(c.GetObservations()));
  m_noXRaysMemo->setPlainText(AddressToMemoText(c.GetWhyNoRadiographs()));
  m_refusedMemo->setPlainText(AddressToMemoText(c.GetRefusedObservations()));
  m_pftrMemo->setPlainText(AddressToMemoText(c.GetPftrObservations()));
  // 8. The state of the claim.
  m_ediStatus = c.GetEdiStatus();
  // Starts unticked for each course loaded, because a tick makes OK set the claim back to esOpen.
  m_resendCheckBox->setChecked(false);
  // Cleared first because the block below is skipped for an open claim, which would otherwise show
  // the status and response of the course before it.
  m_ediStatusLabel->clear();
  m_sentCaptionLabel->setText(QStringLiteral("Sent on:"));
  m_sentDateLabel->clear();
  m_responseMemo->clear();
  if (m_ediStatus != esOpen) {
    m_ediStatusLabel->setText(EdiStatusNames.value(m_ediStatus));
    m_sentCaptionLabel->setText(m_ediStatus == esWaitingInOutbox ? QStringLiteral("Since:") : QStringLiteral("Sent on:"));
    m_sentDateLabel->setText(SentDateText(c.GetEdiSentDate()));
    m_responseMemo->setPlainText(c.GetEdiErrorString());
  }
  // 9. Submissions under the reference.
  m_EDICountEdit->setText(QString::number(c.GetSubmissionCount()));
}

// The completion values stay in the frame while it is disabled. Unticking the box hides nothing
// and loses nothing; OK then just leaves that part of the course alone.
void TNHSClaimOptionsForm::enableCompletion() {
  const bool changed = m_changedCheckBox->isChecked();
  m_completionFrame->setEnabled(changed);
  m_completionLabel->setEnabled(changed);
}

// The completion frame counts only while it is enabled, so an invalid contribution in it does not
// block OK when the exemption status has not changed.
void TNHSClaimOptionsForm::updateOKButton() {
  m_okButton->setEnabled(m_acceptanceFrame->ContributionIsValid() &&
                         (!m_completionFrame->isEnabled() || m_completionFrame->ContributionIsValid()));
}

// A course that already uses the legacy calculator shows the box even with the switch off, so the
// setting can be seen and taken away. The course is asked, not the box, so unticking it does not
// make it vanish before OK.
void TNHSClaimOptionsForm::updateLegacyCheckBox() {
  m_legacyCheckBox->setVisible(ShowLegacyFeeCalculatorCheckBox() || (m_course && m_course->GetUseLegacyFeeCalculator()));
}

// ---------------------------------------------------------------------------------
// Handlers

void TNHSClaimOptionsForm::TypeOfClaimComboBoxClick() {
  // Only the display changes. The selected reason is kept while the panel is hidden, and OK writes
  // it whatever the type of claim is.
  m_reasonPanel->setVisible(m_typeOfClaimComboBox->currentIndex() == ReferredPatient);
}

void TNHSClaimOptionsForm::ChangedCheckBoxClick() { enableCompletion(); }

void TNHSClaimOptionsForm::SpeedButton1Click() {
  if (!m_course) return;
  // NextSubmission comes before the reference is read, since it may change it. The reference edit
  // is then refilled from the course, which replaces anything typed there, and Cancel does not
  // take the new submission back.
  m_EDICountEdit->setText(QString::number(m_course->NextSubmission()));
  // A count that started again comes with a new reference.
  m_EDIRefEdit->setText(QString::number(m_course->GetEDIRef()));
}

// Works from the status and time-out kept by loadCourse, so a change made to the course elsewhere
// shows only after another load. A time-out of 0 lies before any present time, so a claim in one
// of the listed states without a time-out can be resent at once.
void TNHSClaimOptionsForm::SttlActionUpdate() {
  bool enabled = false;
  switch (m_ediStatus) {
    case esWaitingInOutbox: case esSent: case esDelivered: case esAcknowledged: case esComplete:
      enabled = m_course && Now() > m_sttlExpiry;
      break;
    default:
      break;
  }
  // Set only on a difference: this runs each time the event loop is about to wait, and needless
  // changes would cause work on every pass.
  if (m_resendCheckBox->isEnabled() != enabled) m_resendCheckBox->setEnabled(enabled);
  const bool showTimeOut = !enabled && !m_timeOutLabel->text().isEmpty();
  // isHidden tells whether the label itself was hidden, whereas isVisible would also be false
  // while another tab is in front. The two flags being equal means the label is in the wrong
  // state: hidden when it should show, or the reverse.
  if (m_timeOutLabel->isHidden() == showTimeOut) m_timeOutLabel->setVisible(showTimeOut);
}

// The page is brought to the front before setFocus, because a control on a hidden page cannot take
// the focus. isAncestorOf also finds controls nested inside the frames.
void TNHSClaimOptionsForm::focusOn(QWidget* control) {
  for (int page = 0; page < m_pageControl->count(); ++page)
    if (m_pageControl->widget(page)->isAncestorOf(control)) m_pageControl->setCurrentIndex(page);
  control->setFocus();
}

void TNHSClaimOptionsForm::failAt(QWidget* control, const QString& message) {
  focusOn(control);
  throw EArvaleError(message);
}

// Without a course it returns and leaves the dialog open. Otherwise a failed check leaves by an
// exception before the first setter is called, so new checks belong above the writes.
void TNHSClaimOptionsForm::OKButtonClick() {
  if (!m_course) return;
  ITreatmentCourse& c = *m_course;
  const bool changed = m_changedCheckBox->isChecked();

  // Every check first: a failed one leaves the course as it is.
  for (TExemptionFrame* frame : {m_acceptanceFrame, m_completionFrame}) {
    // The acceptance frame comes first, and the loop ends before the completion frame when the
    // status has not changed, so values that will not be written cannot stop OK. The two loops
    // below follow the same rule.
    if (frame == m_completionFrame && !changed) break;
    if (!frame->ContributionIsValid())
      failAt(frame->AG3AmountEdit(), Format(u"\"%s\" is not a valid AG3 contribution", {frame->AG3AmountEdit()->text()}));
  }
  // The approval date as shown keeps the stored value (a time of day it holds).
  TDateTime approvalDate = 0;
  // The comparison with the shown text comes before parsing, so an untouched date is not converted
  // at all. An emptied edit fits neither branch and leaves 0, which clears the approval date.
  const QString approvalText = m_approvalDateEdit->text().trimmed();
  if (approvalText == ShortDateText(c.GetApprovalDate()))
    approvalDate = c.GetApprovalDate();
  else if (!approvalText.isEmpty() && !TryStrToDate(approvalText, approvalDate))
    failAt(m_approvalDateEdit, Format(u"\"%s\" is not a valid approval date", {m_approvalDateEdit->text()}));
  int32_t ediRef = 0;
  const QString ediRefText = m_EDIRefEdit->text().trimmed();
  // An empty reference is passed on as 0 and is not an error.
  if (!ediRefText.isEmpty()) {
    try {
      ediRef = keytexts::TextToInteger(ediRefText);
    } catch (const EConvertError&) {
      // The focus is moved first and the same exception is then raised again, so the caller still
      // gets the EConvertError with its own message.
      focusOn(m_EDIRefEdit);
      throw;
    }
  }
  // Both sets are taken before any write, so the checks and ReadValues below compare with the
  // course as it was.
  const TExemptionValues storedAcceptance = acceptanceValues(c), storedCompletion = completionValues(c);
  for (TExemptionFrame* frame : {m_acceptanceFrame, m_completionFrame}) {
    if (frame == m_completionFrame && !changed) break;
    const TExemptionType stored = frame == m_acceptanceFrame ? storedAcceptance.Type : storedCompletion.Type;
    // CheckRecipient answers 0 when all is well. Any other number picks both the edit that gets
    // the focus and the message that is raised.
    if (const int problem = frame->CheckRecipient(frame->SelectedType(stored))) {
      focusOn(frame->RecipientEdit(problem));
      TeDentalUtils::RaiseBenefitRecipientError<EArvaleError>(problem);
    }
  }
  TExemptionValues acceptance, completion;
  for (TExemptionFrame* frame : {m_acceptanceFrame, m_completionFrame}) {
    if (frame == m_completionFrame && !changed) break;
    // A date of birth that cannot be read raises EConvertError, hence the focus on that edit. When
    // the status has not changed, completion keeps its initial values and is not written.
    try {
      (frame == m_acceptanceFrame ? acceptance : completion) =
          frame->ReadValues(frame == m_acceptanceFrame ? storedAcceptance : storedCompletion);
    } catch (const EConvertError&) {
      focusOn(frame->DOBEdit());
      throw;
    }
  }
  const TDateTime startDate = PickedDate(m_startDatePicker, c.GetDate());
  const TSignatureValues onAcceptance = m_acceptanceSignatureFrame->ReadValues(acceptanceSignature(c));
  const TSignatureValues onCompletion = m_completionSignatureFrame->ReadValues(completionSignature(c));

  // Then every write.
  c.SetEDIRef(ediRef);
  c.SetAG3Amount(acceptance.AG3);
  c.SetApprovalDate(approvalDate);
  c.SetApprovalRef(m_approvalRefEdit->text().trimmed());
  // With no item selected the stored reason stays; casting -1 would store a value outside the
  // enumeration. The same holds for the type of claim below.
  if (m_reasonComboBox->currentIndex() >= 0)
    c.SetReferralReason(static_cast<TReferralReason>(m_reasonComboBox->currentIndex()));
  c.SetDate(startDate);
  if (m_typeOfClaimComboBox->currentIndex() >= 0)
    c.SetTypeOfClaim(static_cast<TTypeOfClaim>(m_typeOfClaimComboBox->currentIndex()));

  c.SetExemption(acceptance.Type);
  // Written whether ticked or not, so that unticking it also reaches the course.
  c.SetExemptionStatusChanged(changed);
  c.SetExemptionEvidence(acceptance.Evidence);
  c.SetRecipientForename(acceptance.Forename);
  c.SetRecipientSurname(acceptance.Surname);
  c.SetRecipientDOB(acceptance.DOB);
  c.SetRecipientNINo(acceptance.NINo);
  // When unticked, the completion values already stored are left as they are, and a later load
  // shows them again in the disabled frame.
  if (changed) {
    c.SetCompletionExType(completion.Type);
    c.SetCompletionAG3(completion.AG3);
    c.SetCompletionEvidence(completion.Evidence);
    c.SetCompletionForename(completion.Forename);
    c.SetCompletionSurname(completion.Surname);
    c.SetCompletionDOB(completion.DOB);
    c.SetCompletionNINo(completion.NINo);
  }

  c.SetPatientSignedOnAcceptance(onAcceptance.PatientSigned);
  c.SetDateSignedOnAcceptance(onAcceptance.DateSigned);
  c.SetAcceptanceRepForename(onAcceptance.Forename);
  c.SetAcceptanceRepSurname(onAcceptance.Surname);
  c.SetPatientSignedOnCompletion(onCompletion.PatientSigned);
  c.SetDateSignedOnCompletion(onCompletion.DateSigned);
  c.SetCompletionRepForename(onCompletion.Forename);
  c.SetCompletionRepSurname(onCompletion.Surname);

  // The set starts empty, so an unticked box removes its arrangement: with boxes 0 and 2 ticked,
  // the course gets exactly those two.
  TTreatmentArrangements arrangements;
  for (int bit = 0; bit < 4; ++bit)
    if (m_arrangementCheckBoxes[bit]->isChecked()) arrangements.Include(static_cast<TTreatmentArrangement>(bit));
  c.SetArrangements(arrangements);
  c.SetXRaysAvailable(m_xRaysCheckBox->isChecked());
  c.SetModelsAvailable(m_modelsCheckBox->isChecked());
  c.SetPFTR(m_PFTRCheckBox->isChecked());
  c.SetRefusedTreatment(m_refusedCheckBox->isChecked());
  c.SetContinuationCase(m_continuationCheckBox->isChecked());
  c.SetRegulation9(m_regulation9CheckBox->isChecked());
  c.SetSendGP17(m_sendGP17CheckBox->isChecked());
  c.SetUseLegacyFeeCalculator(m_legacyCheckBox->isChecked());
  // Undoes the conversion made in loadCourse, so that the course gets its own line breaks back.
  // Each memo needs both halves of the pair.
  c.SetWhyNoRadiographs(MemoTextToAddress(m_noXRaysMemo->toPlainText()));
  c.SetObservations(MemoTextToAddress(m_observationsMemo->toPlainText()));
  c.SetRefusedObservations(MemoTextToAddress(m_refusedMemo->toPlainText()));
  c.SetPftrObservations(MemoTextToAddress(m_pftrMemo->toPlainText()));

  // Setting the claim back to esOpen is the last write, after the edited values are in the course.
  if (m_resendCheckBox->isChecked()) c.SetEdiStatus(esOpen);
  // Reached only when every write has returned, which is what lets callers take an accepted result
  // to mean that the course is updated.
  accept();
}

bool EditNHSClaimOptions(QWidget* owner, const std::shared_ptr<ITreatmentCourse>& course,
                         const TDialogRunner& runDialog) {
  // The form lives on the stack and is gone when the function returns, so a runner must not keep
  // the reference it is given. An empty runner means the ordinary modal exec.
  TNHSClaimOptionsForm form(owner);
  form.SetCourse(course);
  const int result = runDialog ? runDialog(form) : form.exec();
  return result == QDialog::Accepted;
}

/*
 * Puts up the set-up wizard's window and offers it to the rest of the program through a hook. The
 * constructor lays out the caption, picture, page panel and buttons by fixed pixel positions,
 * BuildWizard fills the wizard with its stages, and the host ties the wizard to the Back, Next and
 * Finish actions. The first show enters the first stage. The ways of closing the window pass
 * through FormCloseQuery, which asks for confirmation unless the result is Accepted. Stages and
 * caller share the same staff list and preferences, so edits go directly into those objects.
 */
#include "shell/StaffWizardFrm.h"

#include "model/decl/StaffWizardHook.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "shell/IntroSummaryFram.h"
#include "shell/PracticeAddressFram.h"
#include "shell/StaffCountFram.h"
#include "shell/StaffDetailsFram.h"
#include "shell/StaffWizIntroFram.h"
#include "shell/StaffWizStage.h"
#include "ui/Fonts.h"
#include "ui/SharedWidgetRoutines.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

constexpr int kCaptionHeight = 53;
constexpr int kLogoLeft = 8, kLogoTop = 1, kLogoSize = 49;
constexpr int kImageWidth = 163, kImageHeight = 313;
const QRect kWizardPanel(163, 64, 374, 301);
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kButtonBottomGap = 8, kButtonRightGap = 8, kButtonSpacing = 8;

// The wizard's pictures, until the shared data module's logo list exists.
QPixmap logoPicture() { return QPixmap(QStringLiteral(":/shell/WizardLogo.xpm")); }
QPixmap sidePicture() { return QPixmap(QStringLiteral(":/shell/WizardSide.xpm")); }

QFrame* rule(QWidget* parent, const QRect& geometry) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(geometry);
  return line;
}

}  // namespace

// The order of the steps matters: BuildWizard hands the caption and page panels to the stages, and
// the host needs the finished wizard as well as the actions and buttons.
TStaffWizardForm::TStaffWizardForm(QWidget* owner, std::shared_ptr<TStaff> staff,
                                   std::shared_ptr<TPracticePreferences> preferences)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint),
      m_staff(staff ? std::move(staff) : std::make_shared<TStaff>()),
      m_preferences(preferences ? std::move(preferences) : std::make_shared<TPracticePreferences>()) {
  setWindowTitle(QStringLiteral("Arvale Setup Wizard"));
  setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
  setFixedSize(DesignWidth, DesignHeight);

  m_captionPanel = new QLabel(this);
  m_captionPanel->setObjectName(QStringLiteral("CaptionPanel"));
  m_captionPanel->setGeometry(0, 0, DesignWidth, kCaptionHeight);
  // A label does not fill its own background by default, so without this the white set below would
  // not show.
  m_captionPanel->setAutoFillBackground(true);
  QPalette white = m_captionPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  m_captionPanel->setPalette(white);
  m_captionPanel->setFont(QFont(MappedFontFamily(QStringLiteral("Tahoma"))));
  m_captionPanel->setAlignment(Qt::AlignCenter);
  // The text keeps clear of the logo on the left.
  m_captionPanel->setContentsMargins(kLogoLeft + kLogoSize + 4, 0, 4, 2);
  // A child of the caption panel, so it lies on top of the panel's white background and its
  // coordinates count from the panel's corner.
  m_logoImage = new QLabel(m_captionPanel);
  m_logoImage->setObjectName(QStringLiteral("LogoImage"));
  m_logoImage->setGeometry(kLogoLeft, kLogoTop, kLogoSize, kLogoSize);
  m_logoImage->setPixmap(logoPicture());
  rule(m_captionPanel, QRect(0, kCaptionHeight - 2, DesignWidth, 2));

  m_image1 = new QLabel(this);
  m_image1->setObjectName(QStringLiteral("Image1"));
  m_image1->setGeometry(0, kCaptionHeight, kImageWidth, kImageHeight);
  m_image1->setPixmap(sidePicture());

  m_wizardPanel = new QWidget(this);
  m_wizardPanel->setObjectName(QStringLiteral("WizardPanel"));
  m_wizardPanel->setGeometry(kWizardPanel);

  // The buttons are placed from the bottom right corner: top 405 - 8 - 25 = 372, Cancel at 554 - 8
  // - 75 = 471, Next at 471 - 8 - 75 = 388. Back at 388 - 75 = 313 touches Next without a gap.
  const int buttonTop = DesignHeight - kButtonBottomGap - kButtonHeight;
  rule(this, QRect(0, buttonTop - 8, DesignWidth, 2));
  const int cancelLeft = DesignWidth - kButtonRightGap - kButtonWidth;
  const int nextLeft = cancelLeft - kButtonSpacing - kButtonWidth;
  m_backButton = new QPushButton(this);
  m_backButton->setObjectName(QStringLiteral("BackButton"));
  m_backButton->setGeometry(nextLeft - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
  m_backButton->setAutoDefault(false);
  m_nextButton = new QPushButton(this);
  m_nextButton->setObjectName(QStringLiteral("NextButton"));
  m_nextButton->setGeometry(nextLeft, buttonTop, kButtonWidth, kButtonHeight);
  // Next is the default button, and the other two have auto-default switched off, so Enter does
  // not press Back or Cancel merely because one of them has the focus.
  m_nextButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  m_cancelButton->setGeometry(cancelLeft, buttonTop, kButtonWidth, kButtonHeight);
  m_cancelButton->setAutoDefault(false);
  // QDialog's reject ends in done(Rejected), which is overridden below, so Cancel and the Escape
  // key get the confirmation question there.
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  m_backAction = new QAction(QStringLiteral("<< Back"), this);
  m_backAction->setObjectName(QStringLiteral("BackAction"));
  m_nextAction = new QAction(QStringLiteral("Next >>"), this);
  m_nextAction->setObjectName(QStringLiteral("NextAction"));
  m_finishAction = new QAction(QStringLiteral("Finish"), this);
  m_finishAction->setObjectName(QStringLiteral("FinishAction"));
  connect(m_finishAction, &QAction::triggered, this, [this] { done(QDialog::Accepted); });

  BuildWizard();
  m_host = new TWizardHost(m_wizard, m_backAction, m_nextAction, m_finishAction, m_backButton, m_nextButton, this);
  setTabOrder(m_backButton, m_nextButton);
  setTabOrder(m_nextButton, m_cancelButton);
}

TStaffWizardForm::~TStaffWizardForm() = default;

// Adds the stages in the order the user meets them: welcome, address, dentists, hygienists, other
// staff, summary. The wizard gets its panel and rectangle first.
void TStaffWizardForm::BuildWizard() {
  auto wizard = std::make_shared<TWizard>();
  m_wizard = wizard;
  wizard->Place(m_wizardPanel, TWizardRect::FromQRect(m_wizardPanel->rect()));
  wizard->AddStage(std::make_shared<TIntroStage>(m_captionPanel));
  m_addressStage = std::make_shared<TPracticeAddressStage>(m_captionPanel, m_preferences);
  wizard->AddStage(m_addressStage);
  // One count frame serves all three staff stages; each sets the text, minimum and change handler
  // for itself when it is entered.
  m_countFrame = new TStaffCountFrame(m_wizardPanel);
  m_countFrame->setGeometry(m_wizardPanel->rect());
  // A child made before its window is shown would appear along with it, over the welcome page. The
  // staff stages show it when they need it.
  m_countFrame->hide();
  const struct {
    TStaffType type;
    int minimum;
  } staffStages[] = {{TStaffType::stDentist, 1}, {TStaffType::stHygienist, 0}, {TStaffType::stStaff, 0}};
  for (const auto& s : staffStages) {
    auto stage = std::make_shared<TStaffWizardStage>(m_captionPanel, m_staff, m_countFrame, s.type, s.minimum, this);
    // The type's numeric value is the index, here and in StaffStage, so the three types must keep
    // the values 0 to 2.
    m_staffStages[int(s.type)] = stage;
    wizard->AddStage(stage);
  }
  m_summaryStage = std::make_shared<TIntroSummaryStage>(m_captionPanel, m_staff, m_preferences);
  wizard->AddStage(m_summaryStage);
}

void TStaffWizardForm::FormShow() {
  // A window that is hidden and shown again keeps its current page instead of starting over.
  if (m_entered) return;
  m_entered = true;
  m_wizard->Enter(TWizardDirection::wdNext);
  ActionUpdate();
}

void TStaffWizardForm::ActionUpdate() { m_host->ActionUpdate(); }

bool TStaffWizardForm::FormCloseQuery(int result) {
  if (result == QDialog::Accepted) return true;
  return UserInteraction::messageBox(QStringLiteral("Are you sure you want to cancel the wizard and close Arvale?"),
                                     windowTitle(), MessageKind::Confirmation,
                                     MessageButton::Yes | MessageButton::No) == MessageButton::Yes;
}

// Answering No returns before QDialog::done, so the dialog stays open and its exec goes on
// running.
void TStaffWizardForm::done(int result) {
  if (!FormCloseQuery(result)) return;
  QDialog::done(result);
}

void TStaffWizardForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window; these must not move the window back to the centre.
  if (!event->spontaneous()) {
    CenterOnScreen(this);
    FormShow();
  }
}

void TStaffWizardForm::closeEvent(QCloseEvent* event) {
  // The close box: the same question as Cancel.
  if (!FormCloseQuery(QDialog::Rejected)) {
    event->ignore();
    return;
  }
  // Calls the base class directly, because the overridden done would ask the question a second
  // time.
  QDialog::done(QDialog::Rejected);
  event->accept();
}

// Null references are replaced by new, empty objects. An object of another class makes the cast
// give null, which is reported as an invalid cast before any window opens.
void RegisterStaffWizard() {
  StaffWizard::SetHook([](std::shared_ptr<IStaff>& staff, std::shared_ptr<IPracticePreferences>& preferences) {
    auto ownStaff = staff ? std::dynamic_pointer_cast<TStaff>(staff) : std::make_shared<TStaff>();
    auto ownPreferences = preferences ? std::dynamic_pointer_cast<TPracticePreferences>(preferences)
                                      : std::make_shared<TPracticePreferences>();
    if (!ownStaff || !ownPreferences) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    // The caller's references are set before the wizard runs, so they name the objects the wizard
    // edits even when it is cancelled; the returned flag tells the two outcomes apart.
    staff = ownStaff;
    preferences = ownPreferences;
    TStaffWizardForm form(nullptr, ownStaff, ownPreferences);
    return form.exec() == QDialog::Accepted;
  });
}

/*
 * Fills one HTML template from the staff list and the practice address, and shows it in a text
 * browser that opens nothing. Entering the stage runs the base stage's entry, then builds the page
 * afresh, so going back, changing the staff and returning shows the new list. The template's
 * places are filled purely by order: the address first, then three texts for each staff type. The
 * stage keeps the HTML it last handed to the viewer.
 */
#include "shell/IntroSummaryFram.h"

#include "platform/SysUtils.h"
#include "platform/SharedRoutines.h"
#include "ui/Fonts.h"
#include "ui/NameControls.h"

#include <QVBoxLayout>

namespace {

// Ten places: one for the address, then count, plural ending and names for dentists, hygienists
// and other staff. Adding or moving one means changing the order in StaffWizardSummaryHtml too.
const char16_t kSummaryFormat[] =
    u"<html><head></head><body><font size=5><b>Congratulations! You have successfully set up Arvale "
    u"Professional as follows:-</b></font><p><strong>Practice address</strong>%s</p><p><strong>%s "
    u"dentist%s</strong>%s</p><p><strong>%s hygienist%s</strong>%s</p><p><strong>%s other staff "
    u"member%s</strong>%s</p><p>If you need to make any corrections, click the Back button.<p>If "
    u"everything is correct, click the Finish button to start using Arvale.</p>";

// "<br>" and the texts joined by ", "; empty without texts.
QString joinedAfterBreak(const QStringList& texts) {
  if (texts.isEmpty()) return {};
  QStringList escaped;
  // Each text is escaped before the joining, so the line break put in front stays markup.
  for (const QString& text : texts) escaped << HtmlEscape(text);
  return QStringLiteral("<br>") + escaped.join(QStringLiteral(", "));
}

// The count ("No" for none), the plural ending, and the names ending in a full stop.
void addTypeArguments(const IStaff& staff, TStaffType type, std::vector<FormatArg>& args) {
  // Two dentists A and B give "2", "s" and a line "A, B."; one gives "1", no ending and "A."; none
  // gives "No", "s" and no names, which reads "No dentists".
  const int count = staff.CountOfType(type);
  QStringList names;
  for (int i = 0; i < count; ++i) names << ShownName(staff.GetOfType(type, i)->Name);
  args.emplace_back(count == 0 ? QStringLiteral("No") : QString::number(count));
  args.emplace_back(count == 1 ? QString() : QStringLiteral("s"));
  args.emplace_back(names.isEmpty() ? QString() : joinedAfterBreak(names) + u'.');
}

}  // namespace

TSummaryViewer::TSummaryViewer(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

QVariant TSummaryViewer::loadResource(int, const QUrl&) { return {}; }

TIntroSummaryFrame::TIntroSummaryFrame(QWidget* parent) : TArvaleStageFrame(parent) {
  m_viewer = new TSummaryViewer;
  m_viewer->setObjectName(QStringLiteral("HTMLViewer"));
  m_viewer->document()->setDefaultFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_viewer);
}

QString StaffWizardSummaryHtml(const IStaff& staff, const QStringList& addressLines) {
  std::vector<FormatArg> args;
  args.emplace_back(joinedAfterBreak(addressLines));
  for (TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff})
    addTypeArguments(staff, type, args);
  return Format(kSummaryFormat, FormatArgs(args));
}

TIntroSummaryStage::TIntroSummaryStage(QLabel* captionControl, std::shared_ptr<IStaff> staff,
                                       std::shared_ptr<IPracticePreferences> preferences)
    : TSimpleWizardStage(captionControl), m_staff(std::move(staff)), m_preferences(std::move(preferences)) {}

void TIntroSummaryStage::Enter(TWizardDirection direction) {
  TSimpleWizardStage::Enter(direction);
  m_html = StaffWizardSummaryHtml(*m_staff, m_preferences->GetPracticeAddress().ToStringList());
  // The unchecked cast holds only while FrameClass makes a TIntroSummaryFrame.
  static_cast<TIntroSummaryFrame*>(Frame())->HTMLViewer()->setHtml(m_html);
}

TArvaleStageFrame* TIntroSummaryStage::FrameClass(QWidget* parent) { return new TIntroSummaryFrame(parent); }

void TIntroSummaryStage::ShowCaption() {
  ShowCaptionText(QStringLiteral("Arvale Setup Complete"), StageCaptionSize, StageCaptionColour);
}

/*
 * Keeps two HTML texts and shows one of them in a single viewer, chosen by the tab bar. SetPage
 * stores a text and redraws only when its tab is in front; a tab change runs TabControlChange,
 * which has showPage hand the stored text to the viewer. A tab's position is also its index into
 * m_pages, so the order of the addTab calls decides which text a tab shows.
 */
#include "patient/NHSPricingFrm.h"

#include "platform/ApplicationException.h"
#include "ui/Fonts.h"

#include <QTabBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The viewer loads nothing a page names (no images, no links).
class TBreakdownViewer : public QTextBrowser {
public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

const QString TNHSPricingForm::Caption = QStringLiteral("NHS Pricing Breakdown");

TNHSPricingForm::TNHSPricingForm(QWidget* owner)
    : QDialog(owner), m_tabControl(new QTabBar(this)), m_viewer(new TBreakdownViewer(this)) {
  setObjectName(QStringLiteral("NHSPricingForm"));
  setWindowTitle(Caption);
  resize(640, 480);
  m_tabControl->setObjectName(QStringLiteral("TabControl"));
  m_tabControl->addTab(QStringLiteral("Estimate"));
  m_tabControl->addTab(QStringLiteral("Complete"));
  m_tabControl->setCurrentIndex(0);
  m_tabControl->setDrawBase(false);
  m_tabControl->setExpanding(false);
  m_viewer->setObjectName(QStringLiteral("HTMLViewer"));
  m_viewer->setOpenLinks(false);
  m_viewer->document()->setDefaultFont(QFont(MappedFontFamily(QStringLiteral("Arial")), 10));
  // Qt applies a default style sheet only to HTML set after it, so this has to precede the first
  // setHtml.
  m_viewer->document()->setDefaultStyleSheet(
      QStringLiteral("pre { font-family: \"%1\"; }").arg(MappedFontFamily(QStringLiteral("Courier New"))));
  QPalette palette = m_viewer->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  m_viewer->setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  layout->addWidget(m_tabControl);
  layout->addWidget(m_viewer, 1);
  // Connected after the tabs exist, because adding the first tab already emits currentChanged.
  connect(m_tabControl, &QTabBar::currentChanged, this, [this] { GuardEventHandler([this] { TabControlChange(); }); });
}

void TNHSPricingForm::SetPage(int index, const QString& html) {
  if (index < 0 || index >= int(m_pages.size()) || m_pages[size_t(index)] == html) return;
  m_pages[size_t(index)] = html;
  if (index == m_tabControl->currentIndex()) showPage(index);
}

QString TNHSPricingForm::Page(int index) const {
  return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)] : QString();
}

void TNHSPricingForm::TabControlChange() { showPage(m_tabControl->currentIndex()); }

void TNHSPricingForm::showPage(int index) {
  // QTabBar reports -1 when no tab is current, which the range test catches before it becomes an
  // array index.
  if (index < 0 || index >= int(m_pages.size())) return;
  m_viewer->setHtml(m_pages[size_t(index)]);
}

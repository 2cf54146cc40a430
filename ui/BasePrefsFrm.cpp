/*
 * Builds a preferences dialog with one tab page and OK and Cancel buttons, placed by arithmetic
 * instead of a Qt layout. The constructor creates the controls before it places them, and each
 * resize event places them again from the same gaps. OK starts disabled, while Cancel rejects the
 * dialog.
 */
#include "ui/BasePrefsFrm.h"

#include "ui/Fonts.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>

namespace {

// The design: the page control at (5, 5), 6 pixels in from the right and 35 above
// the bottom; the buttons 75 by 23, 7 apart, 6 in from the right, 5 above the bottom.
constexpr int kMargin = 5;
constexpr int kPageRightGap = 6;
constexpr int kPageBottomGap = 35;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonRightGap = 6;
constexpr int kButtonSpacing = 7;
constexpr int kButtonBottomGap = 5;

}  // namespace

TBasePrefsForm::TBasePrefsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint) {
  setWindowTitle(QStringLiteral("Preferences"));
  setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  m_pageControl = new QTabWidget(this);
  m_pageControl->setObjectName(QStringLiteral("PageControl1"));
  // Created without a parent because addTab hands it to the tab widget, which then owns it.
  m_tabSheet = new QWidget;
  m_tabSheet->setObjectName(QStringLiteral("TabSheet1"));
  m_pageControl->addTab(m_tabSheet, QStringLiteral("Preferences"));
  m_pageControl->setCurrentIndex(0);

  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);

  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take Enter from
  // OK.
  m_cancelButton->setAutoDefault(false);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  resize(DesignWidth, DesignHeight);
  // Qt delays the resize event of a hidden widget until it is shown, so the first placement is
  // made directly.
  PlaceControls();
}

void TBasePrefsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceControls();
}

// At 400 by 300 the page control is 389 by 260 and ends at y 265; the buttons start at y 272,
// Cancel at x 319 and OK at x 237.
void TBasePrefsForm::PlaceControls() {
  const int w = width(), h = height();
  m_pageControl->setGeometry(kMargin, kMargin, w - kMargin - kPageRightGap, h - kMargin - kPageBottomGap);
  const int top = h - kButtonBottomGap - kButtonHeight;
  const int cancelLeft = w - kButtonRightGap - kButtonWidth;
  m_cancelButton->setGeometry(cancelLeft, top, kButtonWidth, kButtonHeight);
  m_okButton->setGeometry(cancelLeft - kButtonSpacing - kButtonWidth, top, kButtonWidth, kButtonHeight);
}

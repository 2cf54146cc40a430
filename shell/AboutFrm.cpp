/*
 * Builds a small dialog that shows the program's picture beside its name and version, with an OK
 * button that closes it. The constructor lays out the widgets and keeps the two text labels for
 * the accessors to hand out. The show event then centres the dialog each time it appears.
 */
#include "shell/AboutFrm.h"

#include "platform/SysUtils.h"
#include "ui/Fonts.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The program's icon, or where the program has none, a navy disc with its initial.
QPixmap programPicture() {
  if (!qApp->windowIcon().isNull()) return qApp->windowIcon().pixmap(32, 32);
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined contents until it is filled; the clear corners keep the disc round
  // on any background.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 80), 1.5));
  p.setBrush(QColor(0, 0, 128));
  // Inset by one pixel because half of the 1.5 pixel pen, 0.75, falls outside the ellipse and
  // would be cut off at the edge.
  p.drawEllipse(QRectF(1, 1, 30, 30));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("A"));
  return pixmap;
}

}  // namespace

TAboutForm::TAboutForm(const QString& version, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About Arvale"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 12);
  outer->setSpacing(14);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setPixmap(programPicture());
  icon->setAlignment(Qt::AlignTop);
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  m_productName = new QLabel(QStringLiteral("Arvale Professional"), this);
  QFont nameFont(MappedFontFamily(QStringLiteral("Arial")));
  nameFont.setPointSize(14);
  nameFont.setBold(true);
  m_productName->setFont(nameFont);
  QPalette palette = m_productName->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
  m_productName->setPalette(palette);
  texts->addWidget(m_productName);
  m_version = new QLabel(Format(u"Version %s", {version}), this);
  texts->addWidget(m_version);
  row->addLayout(texts, 1);
  row->addSpacing(32);
  outer->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  outer->addWidget(buttons);
  // Holds the dialog at its layout's size hint, so a longer version text widens it and the user
  // cannot resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

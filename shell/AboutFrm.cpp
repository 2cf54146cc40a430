#include "shell/AboutFrm.h"

#include "platform/SysUtils.h"
#include "ui/Fonts.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAboutForm::TAboutForm(const QString& version, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About Arvale"));
  auto* outer = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  const QIcon programIcon =
      qApp->windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : qApp->windowIcon();
  icon->setPixmap(programIcon.pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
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
  outer->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  outer->addWidget(buttons);
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

// The NHS pricing breakdown of a course's items as the treatment page shows it: the
// HTML document in a text browser, with a description holding "<" and "&", a free
// replacement and a line without GP17.

#include "ui/Pictures.h"
#include "model/CoursePricing.h"

#include <QDir>
#include <QPixmap>
#include <QTextBrowser>

#include <cstdio>

bool SaveBreakdownScreenshots(const QDir& folder) {
  TCoursePricing pricing(384.30, 5000.0);
  pricing.AddItem(QStringLiteral("0101"), 1, QStringLiteral("Clinical examination"), 23.80, 19.04, 0, nullptr, true);
  pricing.AddItem(QStringLiteral("0201"), 2, QStringLiteral("Small X-Ray"), 9.60, 7.68, 0, nullptr, true);
  pricing.AddItem(QStringLiteral("1401"), 2, QStringLiteral("Resin <white> & glass fillings"), 45.20, 36.16, 1,
                  nullptr, true);
  pricing.AddItem(QStringLiteral("1470"), 1, QStringLiteral("Maximum fee per tooth"), 25.35, 20.28, 0, nullptr,
                  false);
  QString html;
  pricing.BuildBreakdown(html);

  QTextBrowser browser;
  browser.resize(680, 170);
  browser.setHtml(html);
  browser.show();
  const QString path = folder.filePath(QStringLiteral("pricing-breakdown.png"));
  return SavePicture(browser.grab(), path);
}

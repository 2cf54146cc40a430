// The "Error Log" window: its two pages and what each shows; the HTML page loads no
// image, not even one that exists.

#include "claims/EdiErrorLogger.h"
#include "claims/ErrorLogFrm.h"
#include "platform/testsupport/TestSupport.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Drives a TErrorLogForm directly and checks what its two pages then hold. SetHtml fills the HTML
// page and SetLines the text page, and each test makes its own form, so no content passes from one
// test to another. The temporary folder of the fixture holds a real picture, which the HTML page
// has to refuse. The last test takes its report from TEdiErrorLogger, so the style sheet is
// checked as the logger writes it.
class ErrorLogFormTest : public testsupport::TempFolders {};

TEST_F(ErrorLogFormTest, TwoPagesShowTheReportAndTheLines) {
  TErrorLogForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Error Log"));
  EXPECT_EQ(form.size(), QSize(571, 456));
  ASSERT_EQ(form.Pages()->count(), 2);
  EXPECT_EQ(form.Pages()->tabText(0), QStringLiteral("HTML"));
  EXPECT_EQ(form.Pages()->tabText(1), QStringLiteral("Text"));
  EXPECT_EQ(form.Pages()->widget(0), form.HtmlView());
  EXPECT_EQ(form.Pages()->widget(1), form.TextView());
  EXPECT_EQ(form.HtmlView()->font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(form.HtmlView()->font().pointSize(), 9);

  form.SetHtml(QStringLiteral("<html><body><p>Report</p><table><tr><td>1042</td><td>&lt;tooth 36&gt;</td></tr></table></body></html>"));
  EXPECT_TRUE(form.HtmlView()->toPlainText().contains(u"<tooth 36>"));
  form.SetLines({QStringLiteral("first - a"), QStringLiteral("second - b")});
  EXPECT_EQ(form.TextView()->toPlainText(), QStringLiteral("first - a\nsecond - b"));
  EXPECT_TRUE(form.TextView()->isReadOnly());
}

// The picture has to exist, because a null image for a missing file would prove nothing; hence the
// assertion that the save succeeded.
TEST_F(ErrorLogFormTest, TheReportLoadsNoImages) {
  const QString picture = path(QStringLiteral("logo.png"));
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(picture));
  TErrorLogForm form;
  const QUrl url = QUrl::fromLocalFile(picture);
  // Asks the view itself first; the same address inside a page is tried below through the
  // document, which is the way an img tag reaches it.
  EXPECT_TRUE(form.HtmlView()->loadResource(QTextDocument::ImageResource, url).value<QImage>().isNull());
  form.SetHtml(QStringLiteral("<p>Before<img src=\"%1\">After</p>").arg(url.toString()));
  const QVariant shown = form.HtmlView()->document()->resource(QTextDocument::ImageResource, url);
  EXPECT_TRUE(shown.value<QImage>().isNull());
  EXPECT_TRUE(shown.toByteArray().isEmpty());
  // Other resources load as the view loads them.
  EXPECT_TRUE(form.HtmlView()->toPlainText().contains(u"Before"));
}

// The view applies the page's style sheet: the header and footer cells bold and white.
TEST_F(ErrorLogFormTest, TheReportIsShownWithItsStyles) {
  TEdiErrorLogger logger;
  logger.LogCourseError(QStringLiteral("surname missing"), nullptr, nullptr);
  QString html;
  logger.WriteHtml(html);
  TErrorLogForm form;
  form.SetHtml(html);
  int styled = 0;
  for (QTextBlock block = form.HtmlView()->document()->begin(); block.isValid(); block = block.next()) {
    // Only the header cell and the footer cell are looked at; the first fragment of each carries
    // the format that came from the style sheet.
    if (block.text() != u"Patient No." && block.text() != u"1 Error Reported") continue;
    const QTextCharFormat format = block.begin().fragment().charFormat();
    EXPECT_EQ(format.fontWeight(), QFont::Bold) << block.text().toStdString();
    EXPECT_EQ(format.foreground().color(), QColor(Qt::white)) << block.text().toStdString();
    ++styled;
  }
  // Without this count the test would pass when neither text was found and the loop compared
  // nothing.
  EXPECT_EQ(styled, 2);
}

}  // namespace

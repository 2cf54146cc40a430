// The chart drawn into an image, as the charting page shows it: tooth pictures, the
// icons asked of the page, the selection frame and the tooth labels.

#include "model/Teeth.h"

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

// Differs from the label colours and the red frame, so a pixel of another colour must have been
// painted.
const QColor Background(200, 220, 240);
const QColor Grey(0x80, 0x80, 0x80), Maroon(0x80, 0, 0), Red(0xFF, 0, 0), Navy(0, 0, 0x80);

// Sets up a chart with a few absent or changed teeth and three treatments, then paints it into an
// image. Tests check the pixels of that image and, in drawn, the icons the chart asked for; drawn
// grows with each paint, so a test clears it before painting again.
class TeethPaintTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    course = std::make_shared<TTreatmentCourse>();
    course->AssignToothFlags(nullptr, 40);
    // Position 8: not there above and below; 7: one letter each; 6: both present;
    // 5: both letters of type 2; 1 on the right: type 0 above, 3 below.
    for (auto [tooth, type] : {std::pair{18, 0}, {48, 0}, {17, 1}, {47, 2}, {15, 2}, {45, 2}, {21, 0}})
      course->SetToothType(tooth, uint8_t(type));
    addItem(18, true, 3);   // on a tooth that is not there: not drawn
    addItem(16, false, 5);
    addItem(16, false, 6);
    // Records a request as tooth, c or p for completed or planned, icon, the treatment's icon and
    // the place. Thus "16p 5 5 76,2" is icon 5 on tooth 16; -1 stands for a request without a
    // treatment.
    teeth.OnDrawTreatment = [this](TTooth& cell, QPainter&, TTreatment* item, int32_t icon, int x, int y) {
      drawn << QStringLiteral("%1%2 %3 %4 %5,%6")
                   .arg(cell.Tooth())
                   .arg(QString(QChar(cell.Completed() ? u'c' : u'p')))
                   .arg(icon)
                   .arg(item ? item->GetIconID() : -1)
                   .arg(x)
                   .arg(y);
    };
    teeth.SetCourse(course);
  }
  // Lets go of the course while all members are alive; drawn, which the handler writes to, is
  // destroyed before teeth.
  void TearDown() override { teeth.SetCourse(nullptr); }

  void addItem(int tooth, bool complete, int32_t icon) {
    auto item = course->NewTreatment();
    item->BeginUpdate();
    item->SetTooth(tooth);
    item->SetIconID(icon);
    item->SetComplete(complete);
    item->Changed(TTreatmentChange::Status);
    item->EndUpdate();
  }

  // Without a course passed to Draw, the teeth and icons still come from the course given to
  // SetCourse, and only the labels are left out.
  QImage paint(bool withCourse = true) {
    QImage image(600, 180, QImage::Format_RGB32);
    image.fill(Background);
    QPainter painter(&image);
    teeth.Draw(painter, withCourse ? course.get() : nullptr);
    return image;
  }

  std::shared_ptr<TTreatmentCourse> course;
  TTeeth teeth;
  QStringList drawn;
};

std::string text(const QStringList& list) { return list.join(u" | ").toStdString(); }

}  // namespace

TEST_F(TeethPaintTest, CellsAskForTheirIconsAndTheNotPresentIcon) {
  const QImage image = paint(false);
  // Tooth 16 is in column 2, so x is 2 + 2 * 37 = 76; 21 is in column 8, past the middle gap of 7,
  // so 2 + 8 * 37 + 7 = 305. The treatment on the absent tooth 18 is missing from the list.
  EXPECT_EQ(text(drawn), "16p 5 5 76,2 | 16p 6 6 76,2 | 18c 9029 -1 2,40 | 21c 9029 -1 305,40 | 48c 9029 -1 2,104");
  // The tooth pictures: a front one on 11, a back one on 18.
  EXPECT_NE(image.pixelColor(261 + 16, 2 + 16), Background);
  EXPECT_NE(image.pixelColor(2 + 16, 2 + 16), Background);
  EXPECT_EQ(image.pixelColor(261 + 1, 2 + 16), Background);  // beside the narrow front tooth
  EXPECT_NE(image.pixelColor(2 + 6, 2 + 16), Background);    // inside the wide back tooth
  // Without a course no label is drawn.
  for (int y = 72; y < 104; ++y)
    for (int x = 0; x < 600; ++x) ASSERT_EQ(image.pixelColor(x, y), Background) << x << "," << y;

  drawn.clear();
  teeth.SetSelectedOnly(true);
  paint(false);
  EXPECT_TRUE(drawn.isEmpty());
}

TEST_F(TeethPaintTest, ASelectedCellHasARedFrameTwoPixelsWide) {
  // The press at (270,10) falls inside the cell of tooth 11 and selects it.
  teeth.MouseDown(QRect(0, 0, 600, 180), 270, 10, {}, TMouseButton::mbLeft);
  const QImage image = paint();
  // 11 lies at (261,2)-(293,34); the frame is the cell enlarged by 1, 2 pixels wide.
  const QColor red(Qt::red);
  // The frame covers columns 260-261 and 292-293 and rows 1-2 and 33-34. The second list takes the
  // pixels just outside, such as 259 and 294, and just inside, such as 262 and 291.
  for (QPoint p : {QPoint(260, 1), QPoint(261, 2), QPoint(292, 20), QPoint(293, 20), QPoint(277, 33),
                   QPoint(277, 34), QPoint(260, 34), QPoint(293, 1)})
    EXPECT_EQ(image.pixelColor(p), red) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(259, 20), QPoint(294, 20), QPoint(277, 0), QPoint(277, 35), QPoint(262, 20), QPoint(291, 20)})
    EXPECT_NE(image.pixelColor(p), red) << p.x() << "," << p.y();

  drawn.clear();
  // Now the unselected tooth 18 is not painted at all, while the frame stays. No icon is asked
  // for, as tooth 11 has no treatment.
  teeth.SetSelectedOnly(true);
  const QImage only = paint();
  EXPECT_TRUE(drawn.isEmpty());
  EXPECT_EQ(only.pixelColor(2 + 16, 2 + 16), Background);
  EXPECT_EQ(only.pixelColor(260, 1), red);
}

TEST_F(TeethPaintTest, LabelsStandAtTheirPlacesInTheirColours) {
  const QImage image = paint();

  // The labels as the chart's rules place them, drawn one by one into a reference.
  QImage expected(600, 180, QImage::Format_RGB32);
  expected.fill(Background);
  QPainter p(&expected);
  QFont font = p.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // The width of "1" centres every label, letters included, so the labels of a column share one x.
  const int w = metrics.horizontalAdvance(QStringLiteral("1"));
  const int h = metrics.height();
  // A struck label is drawn twice, first in the light colour one pixel right and down. drawText
  // takes the baseline, hence the added ascent.
  const auto label = [&](int x, int y, const QString& text, const QColor& colour, bool struck) {
    QFont f = font;
    f.setStrikeOut(struck);
    p.setFont(f);
    if (struck) {
      p.setPen(QGuiApplication::palette().color(QPalette::Light));
      p.drawText(x + 1, y + 1 + metrics.ascent(), text);
    }
    p.setPen(colour);
    p.drawText(x, y + metrics.ascent(), text);
  };
  // With a font height of 16, a single label starts at 72 + (26 - 8) / 2 = 81, and a pair at 73
  // and 73 + 16 = 89.
  const int single = 72 + (26 - h / 2) / 2, upper = 72 + (26 - h / 2 - h) / 2;
  for (int column = 0; column < 16; ++column) {
    const int x = 2 + (33 - w) / 2 + column * 37 + (column >= 8 ? 7 : 0);
    // Positions run 8 to 1 and then 1 to 8 from left to right: column 1 gives 7 and the letter G,
    // column 8 gives 1 and A.
    const int position = column < 8 ? 8 - column : column - 7;
    const QString digit = QString::number(position), letter = QString(QChar(u'A' + position - 1));
    // A column has one label when its upper and lower teeth agree and two when they differ.
    switch (column) {
      case 0: label(x, single, digit, Grey, true); break;            // 18 and 48 not there
      case 1:                                                          // 17 type 1, 47 type 2
        label(x, upper, letter, Maroon, false);
        label(x, upper + h, letter, Red, false);
        break;
      case 3: label(x, single, letter, Red, false); break;             // 15 and 45 type 2
      case 8:                                                          // 21 type 0, 31 type 3
        label(x, upper, digit, Grey, true);
        label(x, upper + h, digit, Navy, false);
        break;
      default: label(x, single, digit, Navy, false);
    }
  }
  p.end();
  const QRect strip = TTeeth::LabelStrip;
  // Counts over the full width, so a stray mark between labels fails as well as a misplaced one.
  int differing = 0;
  for (int y = strip.top(); y < strip.top() + strip.height(); ++y)
    for (int x = 0; x < 600; ++x)
      if (image.pixel(x, y) != expected.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
  // The colours are there at all.
  const auto has = [&](const QColor& colour, int left) {
    for (int y = strip.top(); y < strip.top() + strip.height(); ++y)
      for (int x = left; x < left + 37; ++x)
        if (image.pixelColor(x, y) == colour) return true;
    return false;
  };
  // The left edges 2, 39 and 76 are columns 0, 1 and 2. These checks matter because two strips
  // without any text would also match.
  EXPECT_TRUE(has(Grey, 2));
  EXPECT_TRUE(has(Maroon, 39) && has(Red, 39));
  EXPECT_TRUE(has(Navy, 76));
  EXPECT_FALSE(has(Navy, 2));
}

TEST_F(TeethPaintTest, TheDragRectangleIsDrawnWhileADragIsOn) {
  const QRect client(0, 0, 600, 180);
  teeth.MouseDown(client, 100, 36, {}, TMouseButton::mbLeft);
  teeth.MouseMove(client, 200, 100);
  ASSERT_TRUE(teeth.Dragging());
  // A dotted black rectangle from (100,36) to (200,100).
  const auto blackOnEdges = [](const QImage& image) {
    // Counts black pixels along each edge and answers the smallest count, so one missing edge
    // gives 0. The line is dotted, so the test asks for more than 10, not the full 101 or 65.
    int top = 0, left = 0, bottom = 0, right = 0;
    for (int x = 100; x <= 200; ++x) {
      top += image.pixelColor(x, 36) == QColor(Qt::black);
      bottom += image.pixelColor(x, 100) == QColor(Qt::black);
    }
    for (int y = 36; y <= 100; ++y) {
      left += image.pixelColor(100, y) == QColor(Qt::black);
      right += image.pixelColor(200, y) == QColor(Qt::black);
    }
    return std::min({top, bottom, left, right});
  };
  EXPECT_GT(blackOnEdges(paint()), 10);
  teeth.MouseUp(client, {});
  EXPECT_EQ(blackOnEdges(paint()), 0);
}

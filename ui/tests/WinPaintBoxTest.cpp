/*
 * Checks which background a paint box leaves behind, by drawing it over a red page and reading the
 * middle pixel: red means that the box erased nothing. The tests cover the defaults, the four
 * combinations of the erase flag and a paint handler, and the canvas that the handler receives.
 */
#include "ui/WinPaintBox.h"

#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// Renders the box over a red page and answers the colour of its middle pixel.
QColor renderedOverRed(TWinPaintBox& box) {
  QPixmap page(box.size());
  page.fill(Qt::red);
  // Leaves out DrawWindowBackground, so that render itself does not cover the red.
  box.render(&page, QPoint(), QRegion(), QWidget::DrawChildren);
  return page.toImage().pixelColor(box.width() / 2, box.height() / 2);
}

TEST(WinPaintBoxTest, StartsAt105SquareErasingWithTheWindowColour) {
  TWinPaintBox box;
  EXPECT_EQ(box.size(), QSize(105, 105));
  EXPECT_TRUE(box.EraseBkGnd());
  EXPECT_EQ(box.Color(), box.palette().color(QPalette::Base));
  box.SetColor(Qt::blue);
  EXPECT_EQ(renderedOverRed(box), QColor(Qt::blue));
}

TEST(WinPaintBoxTest, ErasesUnlessEraseBkGndIsOffAndAPaintEventIsSet) {
  struct Case {
    bool erase;
    bool handler;
    bool erased;
  };
  // Erasing is skipped in the last row alone: with the flag off but no handler, nothing else would
  // fill the box.
  const Case cases[] = {{true, true, true}, {true, false, true}, {false, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "erase " << c.erase << " handler " << c.handler);
    TWinPaintBox box;
    box.SetColor(Qt::green);
    box.SetEraseBkGnd(c.erase);
    int painted = 0;
    if (c.handler) box.SetOnPaint([&](TWinPaintBox*, QPainter&) { ++painted; });  // draws nothing
    EXPECT_EQ(box.testAttribute(Qt::WA_OpaquePaintEvent), !c.erased);
    EXPECT_EQ(renderedOverRed(box), c.erased ? QColor(Qt::green) : QColor(Qt::red));
    EXPECT_EQ(painted, c.handler ? 1 : 0);
  }
}

TEST(WinPaintBoxTest, ThePaintEventGetsAPreparedCanvas) {
  TWinPaintContainer box;
  QFont font = box.font();
  font.setPointSize(17);
  box.setFont(font);
  box.SetColor(QColor(10, 20, 30));
  box.SetEraseBkGnd(false);
  TWinPaintBox* sender = nullptr;
  box.SetOnPaint([&](TWinPaintBox* s, QPainter& canvas) {
    sender = s;
    EXPECT_EQ(canvas.font().pointSize(), 17);
    EXPECT_EQ(canvas.brush().color(), QColor(10, 20, 30));
    // Fills with the brush as received, so the pixel check below also proves the brush usable.
    canvas.fillRect(s->rect(), canvas.brush());
  });
  EXPECT_EQ(renderedOverRed(box), QColor(10, 20, 30));
  EXPECT_EQ(sender, &box);
}

}  // namespace

#include "ui/Fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

// Every Windows family the windows name resolves to a font that is installed (a
// missing package would silently fall back to another face and change layouts),
// and a cell height is met as closely as the font allows without exceeding it.
TEST(FontsTest, WindowsFamiliesMapOntoInstalledFonts) {
  struct Case {
    const char* windows;
    const char* installed;
  };
  const Case cases[] = {{"MS Sans Serif", "DejaVu Sans"},   {"Times New Roman", "Liberation Serif"},
                        {"Arial", "Liberation Sans"},       {"Tahoma", "DejaVu Sans"},
                        {"Courier New", "Liberation Mono"}, {"Fixedsys", "DejaVu Sans Mono"},
                        {"times new roman", "Liberation Serif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(MappedFontFamily(QString::fromLatin1(c.windows)), QString::fromLatin1(c.installed));
    for (int height : {8, 13, 16, 32}) {
      const QFont font = FontWithCellHeight(QString::fromLatin1(c.windows), height);
      EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(c.installed));
      EXPECT_LE(QFontMetrics(font).height(), height);
      QFont larger = font;
      larger.setPixelSize(font.pixelSize() + 1);
      EXPECT_GT(QFontMetrics(larger).height(), height);
    }
  }
  EXPECT_EQ(MappedFontFamily(QStringLiteral("DejaVu Serif")), "DejaVu Serif");
}

TEST(FontsTest, TinyHeightsStillGiveAFont) {
  const QFont font = FontWithCellHeight(QStringLiteral("Arial"), 0);
  EXPECT_EQ(font.pixelSize(), 1);
}

}  // namespace

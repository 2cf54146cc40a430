// The controls that show long stored names: what they show at a width and how much
// room they ask for.

#include "ui/NameControls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>

#include <gtest/gtest.h>

// Checks how long names are shortened and how much width the controls ask for. ElideText is tried
// directly on a table of texts and widths; the label, the combo box and the list are then given a
// name far too long and held to NameWidthLimit. Widths come from the font in use, so the checks
// are mostly bounds, not fixed pixel counts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// 200 characters in all: 3 for "Dr " and 197 cut from the repeated name.
const QString LongName = "Dr " + QString("Alexandra-Wilhelmina ").repeated(10).left(197);
const QChar Ellipsis(0x2026);

TEST(NameControls, ElideTextKeepsTheEndWholeWhileItFits) {
  const QFontMetrics metrics(QApplication::font());
  const QString date = " - Monday, March 4, 2024";
  const int dateWidth = metrics.horizontalAdvance(date);
  struct Case {
    const char* what;
    QString text;
    int width;
    qsizetype keptEnd;
    QString startsWith, endsWith;
    bool elided;
  };
  // A width of dateWidth + 120 leaves 120 pixels for the name before the whole date. At dateWidth
  // / 2 the date cannot fit, so the text is cut at its end instead; a kept end of 1000, longer
  // than the text, is treated the same way.
  const std::vector<Case> cases = {
      {"fits", "Bob Dent" + date, 1000, date.size(), "Bob Dent - Monday", date, false},
      {"the name elided", LongName + date, dateWidth + 120, date.size(), "Dr Alex", Ellipsis + date, true},
      {"no kept end", LongName + date, dateWidth + 120, 0, "Dr Alex", QString(Ellipsis), true},
      {"the end itself too wide", LongName + date, dateWidth / 2, date.size(), "Dr", QString(Ellipsis), true},
      {"kept end past the text", LongName, 120, 1000, "Dr", QString(Ellipsis), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = ElideText(metrics, c.text, c.width, c.keptEnd);
    EXPECT_TRUE(shown.startsWith(c.startsWith)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.endsWith)) << shown.toStdString();
    EXPECT_EQ(shown.contains(Ellipsis), c.elided) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
  }
}

// Each control asks for no more than the limit for a long name, and for its whole
// text when it is short.
TEST(NameControls, AskForNoMoreThanTheLimit) {
  TElidedLabel label;
  label.setText("Bob Dent");
  // The short text's width also serves below as the allowance for the space around the text.
  const int shortWidth = label.sizeHint().width();
  EXPECT_GE(shortWidth, label.fontMetrics().horizontalAdvance("Bob Dent"));
  label.setText(LongName);
  EXPECT_LE(label.sizeHint().width(), NameWidthLimit(&label) + shortWidth);
  // The minimum stays small even for a long name, so a layout can still narrow the label.
  EXPECT_LE(label.minimumSizeHint().width(), shortWidth);
  label.resize(label.sizeHint());
  EXPECT_TRUE(label.ShownText().endsWith(Ellipsis));
  // Only the drawn text is shortened; text() still returns the whole name.
  EXPECT_EQ(label.text(), LongName);

  TNameComboBox combo;
  combo.addItem("Bob Dent");
  const int shortCombo = combo.sizeHint().width();
  combo.addItem(LongName);
  EXPECT_LE(combo.sizeHint().width(), NameWidthLimit(&combo) + shortCombo);
  EXPECT_LE(combo.minimumSizeHint().width(), NameWidthLimit(&combo) + shortCombo);

  QListWidget list;
  new QListWidgetItem(LongName, &list);
  FitNameList(&list, 40, 30);
  // 40 is the second argument of FitNameList, allowed here on top of the limit.
  EXPECT_LE(list.minimumWidth(), NameWidthLimit(&list) + 40);
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

}  // namespace

// The date box where dates are typed, driven by key events offscreen: a text that
// reads as a date that exists becomes the box's date; any other stays as typed, is
// never turned into another date, and is refused by CheckedDate.

#include "ui/DateEdit.h"

#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const QDate Shown(2026, 12, 14);

// A window with the box, another field and a default button.
struct TWindow {
  QDialog window;
  TDateEdit* box = new TDateEdit;
  QLineEdit* other = new QLineEdit;
  QPushButton* ok = new QPushButton(QStringLiteral("OK"));
  int okClicks = 0;
  TWindow() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(box);
    layout->addWidget(other);
    layout->addWidget(ok);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
    box->setDate(Shown);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    box->setFocus();
  }
  // Replaces the text with the keys, as a user selecting it all and typing does.
  void type(const QString& keys) {
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, keys);
  }
};

TEST(DateEditTest, ATypedDateIsTakenOnlyWhenItExists) {
  const struct {
    const char* typed;
    QDate date;  // invalid: no date, refused
  } cases[] = {
      {"15/01/2027", QDate(2027, 1, 15)},
      {"3/4/2026", QDate(2026, 4, 3)},
      {"29/02/2024", QDate(2024, 2, 29)},
      {"32/13/2026", {}},
      {"31/02/2026", {}},
      {"29/02/2026", {}},
      {"00/01/2026", {}},
      {"1/1/1800", {}},
  };
  for (const auto& c : cases) {
    for (const bool leaveByEnter : {false, true}) {
      SCOPED_TRACE(std::string(c.typed) + (leaveByEnter ? ", Enter" : ", focus moved"));
      TWindow w;
      w.type(QString::fromLatin1(c.typed));
      EXPECT_EQ(w.box->Text(), QString::fromLatin1(c.typed));
      if (leaveByEnter)
        QTest::keyClick(w.box, Qt::Key_Return);
      else
        w.other->setFocus();
      QApplication::processEvents();
      if (c.date.isValid()) {
        EXPECT_EQ(w.box->date(), c.date);
        EXPECT_EQ(w.box->Text(), c.date.toString(QStringLiteral("dd/MM/yyyy")));
        EXPECT_EQ(w.box->CheckedDate(), c.date);
      } else {
        // Never another date: the text stays as typed and is refused.
        EXPECT_EQ(w.box->Text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(w.box->date(), Shown);
        try {
          w.box->CheckedDate();
          ADD_FAILURE() << "taken";
        } catch (const EConvertError& e) {
          EXPECT_EQ(e.message(), QStringLiteral("\"%1\" is not a valid date format").arg(QString::fromLatin1(c.typed)));
        }
        EXPECT_TRUE(w.box->hasFocus());
      }
      // Enter reaches the window's default button either way.
      EXPECT_EQ(w.okClicks, leaveByEnter ? 1 : 0);
    }
  }
}

// Letters never go into the text; the arrows still step the date shown.
TEST(DateEditTest, LettersAreRefusedAndTheArrowsStep) {
  TWindow w;
  QTest::keyClicks(w.box, QStringLiteral("ab"));
  EXPECT_EQ(w.box->Text(), QStringLiteral("14/12/2026"));
  w.box->setCurrentSection(QDateTimeEdit::DaySection);
  QTest::keyClick(w.box, Qt::Key_Up);
  EXPECT_EQ(w.box->date(), QDate(2026, 12, 15));
  EXPECT_EQ(w.box->Text(), QStringLiteral("15/12/2026"));
}

}  // namespace

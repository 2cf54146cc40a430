// The date box where dates are typed, driven by key events offscreen: a text that
// reads as a date that exists becomes the box's date; any other stays as typed, is
// never turned into another date, and is refused by CheckedDate.

#include "ui/DateEdit.h"

#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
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
  const char* const NoDay = "\"%1\" is not a date that exists";
  const char* const NoDate = "\"%1\" is not a valid date format";
  const struct {
    const char* typed;
    QDate date;             // invalid: no date, refused
    const char* refusal;    // with the text for %1
  } cases[] = {
      {"15/01/2027", QDate(2027, 1, 15), ""},
      {"3/4/2026", QDate(2026, 4, 3), ""},
      {"29/02/2024", QDate(2024, 2, 29), ""},
      {"32/13/2026", {}, NoDay},
      {"31/02/2026", {}, NoDay},
      {"29/02/2026", {}, NoDay},
      {"00/01/2026", {}, NoDay},
      {"1/1/1800", {}, NoDate},
      {"1.1.2026", {}, NoDate},
      {"12/2026/1", {}, NoDate},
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
        EXPECT_EQ(w.box->Refusal(), QString());
      } else {
        // Never another date: the text stays as typed and is refused.
        EXPECT_EQ(w.box->Text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(w.box->date(), Shown);
        try {
          w.box->CheckedDate();
          ADD_FAILURE() << "taken";
        } catch (const EConvertError& e) {
          EXPECT_EQ(e.message(), QString::fromLatin1(c.refusal).arg(QString::fromLatin1(c.typed)));
        }
        EXPECT_TRUE(w.box->hasFocus());
      }
      // Enter reaches the window's default button either way.
      EXPECT_EQ(w.okClicks, leaveByEnter ? 1 : 0);
    }
  }
}

// A refused text stays while the message about it shows and after: the message box
// takes the window's activation and the focus (a real one, run as the program runs
// it), and a second OK refuses the text again instead of taking the earlier date.
TEST(DateEditTest, ARefusedTextStaysWhileItsMessageShows) {
  TWindow w;
  w.type(QStringLiteral("31/02/2024"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // OK pressed with the mouse: the focus goes to it, and the window's check puts it
    // back on the box it refuses.
    QTest::mouseClick(w.ok, Qt::LeftButton);
    QString refusal;
    try {
      w.box->CheckedDate();
      ADD_FAILURE() << "taken";
    } catch (const EConvertError& e) {
      refusal = e.message();
    }
    EXPECT_EQ(refusal, QStringLiteral("\"31/02/2024\" is not a date that exists"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), refusal, QMessageBox::Ok, &w.window);
    bool sawBox = false;
    QString shownMeanwhile;
    QTimer::singleShot(0, &box, [&] {
      sawBox = QTest::qWaitFor([&] { return QApplication::activeWindow() == &box && !w.window.isActiveWindow(); },
                               30000);
      shownMeanwhile = w.box->Text();
      box.accept();
    });
    box.exec();
    QApplication::processEvents();
    EXPECT_TRUE(sawBox) << "the box took the activation";
    EXPECT_EQ(shownMeanwhile, QStringLiteral("31/02/2024"));
    EXPECT_EQ(w.box->Text(), QStringLiteral("31/02/2024"));
    EXPECT_EQ(w.box->date(), Shown);
  }
  // Corrected, it is taken.
  w.type(QStringLiteral("28/02/2024"));
  EXPECT_EQ(w.box->CheckedDate(), QDate(2024, 2, 28));
  // A refused text stepped by the arrows shows the date stepped to, and keeps it.
  w.type(QStringLiteral("31/02/2024"));
  w.box->setCurrentSection(QDateTimeEdit::DaySection);
  QTest::keyClick(w.box, Qt::Key_Up);
  const QString stepped = w.box->Text();
  EXPECT_EQ(stepped, w.box->date().toString(QStringLiteral("dd/MM/yyyy")));
  w.box->setCurrentSection(QDateTimeEdit::YearSection);
  EXPECT_EQ(w.box->Text(), stepped);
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

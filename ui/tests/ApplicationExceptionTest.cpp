#include "ui/ApplicationException.h"

#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/SharedRoutines.h"

#include <QFile>

#include <stdexcept>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QStringList logTexts() {
  QFile file(AppLogFileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.mid(25);
  return lines;
}

}  // namespace

class ApplicationExceptionTest : public testsupport::TempFolders {};

TEST_F(ApplicationExceptionTest, LogsAndShowsEveryKindButTheSilentAbort) {
  testsupport::ScopedUserInteraction ui;
  EXPECT_FALSE(RunGuarded([] { throw EArvaleError(QStringLiteral("No staff member with ID 9")); }));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("bad thing."); }));
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  EXPECT_FALSE(RunGuarded([] { Abort(); }));
  EXPECT_TRUE(RunGuarded([] {}));

  EXPECT_EQ(logTexts(), QStringList({"No staff member with ID 9 (EArvaleError)", "bad thing. (std::runtime_error)",
                                     "Unknown exception (unknown)"}));
  EXPECT_EQ(ui->messageTexts(), QStringList({"No staff member with ID 9.", "bad thing.", "Unknown exception."}));
  for (const auto& m : ui->messages) {
    EXPECT_EQ(m.kind, MessageKind::Error);
    EXPECT_EQ(m.buttons, MessageButtons(MessageButton::Ok));
  }
}

// An error box that fails again reports at most three deep, and nothing escapes.
TEST_F(ApplicationExceptionTest, AReportThatFailsAgainIsBounded) {
  struct FailingUi : testsupport::FakeUserInteraction {
    MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                                 MessageButtons buttons) override {
      FakeUserInteraction::ShowMessageBox(text, caption, kind, buttons);
      RunGuarded([] { throw EArvaleError(QStringLiteral("again")); });
      throw std::runtime_error("box failed");
    }
  };
  auto fake = std::make_shared<FailingUi>();
  auto previous = UserInteraction::set(fake);
  EXPECT_FALSE(RunGuarded([] { throw EArvaleError(QStringLiteral("first")); }));
  UserInteraction::set(previous);
  EXPECT_EQ(fake->messageTexts(), QStringList({"first.", "again.", "again."}));
  EXPECT_EQ(logTexts().size(), 3);
}

/*
 * Checks that GuardEventHandler hands what an event handler throws to the installed exception
 * handler, with the class of our own exceptions still known, and that nothing escapes even when
 * that handler throws.
 */
#include "platform/ApplicationException.h"

#include "platform/Exceptions.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ApplicationExceptionTest, EscapingExceptionsReachTheInstalledHandler) {
  QStringList seen;
  const TExceptionHandler previous = SetApplicationExceptionHandler([&](const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    seen << (ours ? QStringLiteral("%1: %2").arg(ours->className(), ours->message())
                  : QString::fromUtf8(e.what()));
  });
  GuardEventHandler([] { throw EInvalidOperation(QStringLiteral("Invalid appointment time")); });
  GuardEventHandler([] { throw std::runtime_error("plain"); });
  GuardEventHandler([] {});
  GuardEventHandler([] { Abort(); });  // silent: the handler never hears of it
  // A handler that fails itself does not take the caller down.
  SetApplicationExceptionHandler([](const std::exception&) { throw std::runtime_error("again"); });
  GuardEventHandler([] { throw std::runtime_error("ignored"); });
  // The installed handler outlives the test, so the earlier one is put back before seen is
  // compared; "ignored" must not be in it.
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(seen, QStringList({"EInvalidOperation: Invalid appointment time", "plain"}));
}

}  // namespace

/*
 * Checks that an error caught as its base Exception keeps its message and its own class name, and
 * that Abort throws EAbort.
 */
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

TEST(Exceptions, CarryMessageAndClassName) {
  try {
    throw EArvaleError(QStringLiteral("No fee scale available for date 01-Jan-2020"));
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), QStringLiteral("No fee scale available for date 01-Jan-2020"));
    EXPECT_STREQ(e.className(), "EArvaleError");
    EXPECT_STREQ(e.what(), "No fee scale available for date 01-Jan-2020");
  }
  EXPECT_THROW(Abort(), EAbort);
}

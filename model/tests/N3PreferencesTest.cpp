// The N3 mail settings: the values a new object starts with, and a stored object
// read back as it was stored (a value the user cleared stays cleared).

#include "model/decl/TarvisIntf.h"
#include "model/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(N3Preferences, NewObjectAndRoundTrip) {
  auto fresh = TN3Preferences::CreateNew();
  EXPECT_EQ(fresh->SmtpPort, 25);
  EXPECT_EQ(fresh->ImapPort, 993);
  EXPECT_EQ(fresh->EmailServer, TN3Preferences::DefaultEmailServer);
  EXPECT_EQ(fresh->RecipientEmail, TN3Preferences::DefaultRecipientEmail);
  EXPECT_TRUE(fresh->SenderEmail.isEmpty());
  EXPECT_TRUE(fresh->Username.isEmpty());
  EXPECT_TRUE(fresh->Password.isEmpty());

  RegisterClass(TN3Preferences::StaticClass());
  fresh->EmailServer.clear();
  fresh->ImapPort = 0;
  fresh->Username = "practice";
  auto copy = std::dynamic_pointer_cast<TN3Preferences>(ComponentFromBytes(ComponentToBytes(*fresh)));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->EmailServer, QString());
  EXPECT_EQ(copy->SmtpPort, 25);
  EXPECT_EQ(copy->ImapPort, 0);
  EXPECT_EQ(copy->RecipientEmail, TN3Preferences::DefaultRecipientEmail);
  EXPECT_EQ(copy->Username, "practice");
}

}  // namespace

#include "platform/Windows1252.h"

#include <gtest/gtest.h>

TEST(Windows1252, EveryByteRoundTrips) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  bool lossless = false;
  EXPECT_EQ(Windows1252::encode(Windows1252::decode(all), &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(Windows1252, MapsTheHighRangeAndSubstitutesTheRest) {
  EXPECT_EQ(Windows1252::decode("\x80\xA3\x81\x9F"), QStringLiteral(u"\u20AC\u00A3\u0081\u0178"));
  bool lossless = true;
  EXPECT_EQ(Windows1252::encode(u"a\u0394\u20AC", &lossless), QByteArray("a?\x80"));
  EXPECT_FALSE(lossless);
  EXPECT_FALSE(Windows1252::canEncode(u"\u0394"));
  EXPECT_TRUE(Windows1252::canEncode(u"£5 – café"));
}

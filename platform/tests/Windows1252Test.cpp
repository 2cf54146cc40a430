/*
 * Checks the conversion between Windows-1252 bytes and Unicode text in three ways: byte to text
 * and back, plain encoding with a substitute for what does not fit, and HTML encoding, which
 * writes numeric references instead.
 */
#include "platform/Windows1252.h"

#include <gtest/gtest.h>

TEST(Windows1252, EveryByteRoundTrips) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  // Starts as the opposite of the expected value, so that the check fails if encode never sets it.
  bool lossless = false;
  EXPECT_EQ(Windows1252::encode(Windows1252::decode(all), &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(Windows1252, MapsTheHighRangeAndSubstitutesTheRest) {
  // Byte 0x81 has no printable character and decodes to the control code U+0081, which is what
  // lets it survive a round trip.
  EXPECT_EQ(Windows1252::decode("\x80\xA3\x81\x9F"), QStringLiteral(u"\u20AC\u00A3\u0081\u0178"));
  bool lossless = true;
  EXPECT_EQ(Windows1252::encode(u"a\u0394\u20AC", &lossless), QByteArray("a?\x80"));
  EXPECT_FALSE(lossless);
  EXPECT_FALSE(Windows1252::canEncode(u"\u0394"));
  EXPECT_TRUE(Windows1252::canEncode(u"£5 – café"));
}

TEST(Windows1252, HtmlTextKeepsEveryCharacter) {
  struct Case {
    const char16_t* text;
    QByteArray bytes;
  };
  // References are decimal: U+03B1 is 945, and the surrogate pair for U+1F600 is 128512. A lone
  // surrogate becomes U+FFFD, 65533. Its literal is split because a hex escape would otherwise
  // take the following b as a digit.
  const Case cases[] = {
      {u"O'Neil & Co <b>", QByteArray("O'Neil & Co <b>")},  // markup is the caller's to escape
      {u"\u00A3 5 \u20AC caf\u00E9", QByteArray("\xA3 5 \x80 caf\xE9")},
      {u"\u03B1", QByteArray("&#945;")},
      {u"x\U0001F600y", QByteArray("x&#128512;y")},  // one reference for the pair
      {u"a\xD800" u"b", QByteArray("a&#65533;b")},       // a lone surrogate
      {u"", QByteArray()},
  };
  for (const Case& c : cases) EXPECT_EQ(Windows1252::encodeHtml(c.text), c.bytes) << QString::fromUtf16(c.text).toStdString();
  // Whatever the text, a browser reading the bytes as Windows-1252 gets it back.
  const QString mixed = QStringLiteral(u"\u00A3\u03B1\u0394\u20AC\u0178");
  EXPECT_EQ(Windows1252::encodeHtml(mixed), QByteArray("\xA3&#945;&#916;\x80\x9F"));
}

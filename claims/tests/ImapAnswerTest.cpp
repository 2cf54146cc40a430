// The IMAP answers the receiver reads, and the names attachments are saved under.
#include "claims/EdiImapsReceiver.h"
#include "claims/ImapAnswer.h"

#include <gtest/gtest.h>

namespace {

// Walks one buffer through three calls. Each whole response is taken off the front of pending and
// returned without its closing line end, so the next call goes on with what is left. The literal
// {5} covers a, b, CR, LF and c, so the line end inside it must not end the response.
TEST(ImapAnswerTest, TakesWholeResponsesWithTheirLiterals) {
  QByteArray pending = "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\nA0001 OK done\r\n* partial {10}\r\nabc";
  QByteArray response;
  QString reason;
  ASSERT_EQ(ImapAnswer::TakeResponse(pending, response, reason), ImapAnswer::TTake::Whole);
  EXPECT_EQ(response, QByteArray("* 1 FETCH (BODY[] {5}\r\nab\r\nc)"));
  int number = 0;
  QByteArray body;
  ASSERT_TRUE(ImapAnswer::FetchBody(response, number, body));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(body, QByteArray("ab\r\nc"));
  ASSERT_EQ(ImapAnswer::TakeResponse(pending, response, reason), ImapAnswer::TTake::Whole);
  QByteArray tag, status;
  ASSERT_TRUE(ImapAnswer::TaggedStatus(response, tag, status));
  EXPECT_EQ(tag, QByteArray("A0001"));
  EXPECT_EQ(status, QByteArray("OK"));
  // The literal promises 10 bytes and 3 have arrived, so the reader has to wait for more.
  EXPECT_EQ(ImapAnswer::TakeResponse(pending, response, reason), ImapAnswer::TTake::Incomplete);
  // A length this large is refused at once; treated as incomplete, it would keep the receiver
  // waiting and collecting data.
  QByteArray huge = "* 1 FETCH (BODY[] {999999999999}\r\n";
  EXPECT_EQ(ImapAnswer::TakeResponse(huge, response, reason), ImapAnswer::TTake::Bad);
}

// Each case gives the line, the name in the server's own bytes and the name as shown to the user.
// The two differ in modified UTF-7, where "&AOk-" stands for é and "&-" for a plain ampersand.
TEST(ImapAnswerTest, ReadsMailboxNamesInEveryFormAServerSends) {
  struct Case {
    QByteArray line;
    QByteArray name;
    QString shown;
  } cases[] = {
      {"* LIST (\\HasNoChildren) \".\" INBOX", "INBOX", QStringLiteral("INBOX")},
      {"* LIST (\\HasNoChildren) \".\" \"[Junk]\"", "[Junk]", QStringLiteral("[Junk]")},
      {"* LIST () \"/\" \"with \\\"quote\\\" and \\\\\"", "with \"quote\" and \\", QStringLiteral("with \"quote\" and \\")},
      {"* LIST () NIL {9}\r\nliteral x", "literal x", QStringLiteral("literal x")},
      {"* LIST (\\Noselect) \".\" R&AOk-ponses", "R&AOk-ponses", QStringLiteral(u"R\u00e9ponses")},
      {"* LIST () \".\" \"a&-b\"", "a&-b", QStringLiteral("a&b")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.line.constData());
    QByteArray name;
    ASSERT_TRUE(ImapAnswer::ListName(item.line, name));
    EXPECT_EQ(name, item.name);
    EXPECT_EQ(ImapAnswer::DecodeMailboxName(name), item.shown);
  }
  // Lines that must be refused: nothing after LIST, flags left open, a literal of 50 bytes with 5
  // present, a quote left open, and an answer that is not a LIST.
  for (const QByteArray& line : {QByteArray("* LIST"), QByteArray("* LIST (\\A"), QByteArray("* LIST () \".\" {50}\r\nshort"),
                                QByteArray("* LIST () \".\" \"unclosed"), QByteArray("* OK LIST")}) {
    QByteArray name;
    EXPECT_FALSE(ImapAnswer::ListName(line, name)) << line.constData();
  }
  EXPECT_EQ(ImapAnswer::QuotedName("a\"b\\c"), QByteArray("\"a\\\"b\\\\c\""));
}

// The name is cut to what follows the last slash or backslash and loses its control characters.
// The check for dots has to come after the cut: "x/.." leaves "..", which must give an empty name.
TEST(ImapAnswerTest, AttachmentNamesCannotLeaveTheInbox) {
  struct Case {
    QString given, saved;
  } cases[] = {
      {QStringLiteral("A0DPD001.RCV"), QStringLiteral("A0DPD001.RCV")},
      {QStringLiteral("../x.RCV"), QStringLiteral("x.RCV")},
      {QStringLiteral("..\\..\\y.OUT"), QStringLiteral("y.OUT")},
      {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
      {QStringLiteral("a\x01\tb\x7f.RCV"), QStringLiteral("ab.RCV")},
      {QStringLiteral(".."), QString()},
      {QStringLiteral("x/.."), QString()},
      {QStringLiteral("."), QString()},
      {QStringLiteral("dir/"), QString()},
      {QStringLiteral("  "), QString()},
  };
  for (const Case& item : cases) EXPECT_EQ(TEdiImapsReceiver::SafeFileName(item.given), item.saved) << item.given.toStdString();
  // The limit is in bytes and é takes two in UTF-8. Of 255 bytes the extension needs 4, which
  // leaves 251, room for 125 whole letters: 250 + 4 = 254. Cutting by characters would exceed the
  // limit, and cutting at byte 251 would split a letter.
  const QString longName = QString(300, u'\u00e9') + QStringLiteral(".RCV");
  const QString cut = TEdiImapsReceiver::SafeFileName(longName);
  EXPECT_LE(cut.toUtf8().size(), 255);
  EXPECT_GE(cut.toUtf8().size(), 254);
  EXPECT_TRUE(cut.endsWith(QStringLiteral(".RCV")));
}

}  // namespace

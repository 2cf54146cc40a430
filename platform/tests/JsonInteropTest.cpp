// The frames between the program and the JSON services component: what the program
// reads from the front of the bytes received so far, and what it refuses.

#include "platform/Coding.h"
#include "platform/JsonInterop.h"

#include <gtest/gtest.h>

using namespace JsonInterop;

namespace {

// Makes only the five bytes in front of a frame's text, four of length and one of kind, so that a
// row can announce a length or kind without supplying a text to match.
QByteArray header(quint32 length, char kind) {
  QByteArray bytes;
  Coding::PutFixed<quint32>(bytes, length);
  bytes.append(kind);
  return bytes;
}

}  // namespace

TEST(JsonInteropFrames, FramesAreReadWholeOrRefused) {
  struct Row {
    const char* name;
    QByteArray bytes;
    TFrameRead read;
    char kind;
    QString text;
    const char* reason;
    // A whole frame is taken off the front and what follows it stays. After Incomplete or Bad
    // nothing is taken.
    qsizetype left;  // bytes left pending afterwards
  };
  const QByteArray answer = EncodeFrame(FrameResult, QStringLiteral("{\"response\":\"£\"}"));
  const QByteArray log = EncodeFrame(FrameLog, QStringLiteral("loading"));
  // Four bytes hold the length but not yet the kind, so that row is still incomplete. The overlong
  // frame is refused from its five header bytes, without waiting for the text. Kinds are reported
  // as unsigned numbers: 'P' is 80 and the byte FF is 255, not -1. In the last row C3 opens a
  // two-byte character that 28 cannot finish.
  const Row rows[] = {
      {"nothing yet", {}, TFrameRead::Incomplete, 0, {}, "", 0},
      {"part of the header", answer.left(4), TFrameRead::Incomplete, 0, {}, "", 4},
      {"part of the text", answer.left(answer.size() - 1), TFrameRead::Incomplete, 0, {}, "", answer.size() - 1},
      {"an answer", answer, TFrameRead::Whole, FrameResult, QStringLiteral("{\"response\":\"£\"}"), "", 0},
      {"a log frame before an answer", log + answer, TFrameRead::Whole, FrameLog, QStringLiteral("loading"), "",
       answer.size()},
      {"an empty answer", header(0, FrameResult), TFrameRead::Whole, FrameResult, QString(), "", 0},
      {"too long", header(MaxFrameText + 1, FrameResult), TFrameRead::Bad, 0, {},
       "a frame of 67108865 bytes (at most 67108864)", 5},
      {"a request kind", header(2, FrameProcess) + "{}", TFrameRead::Bad, 0, {}, "a frame of unknown kind 80", 7},
      {"an unknown kind", header(0, '\xff'), TFrameRead::Bad, 0, {}, "a frame of unknown kind 255", 5},
      {"not UTF-8", header(2, FrameResult) + "\xc3\x28", TFrameRead::Bad, 0, {}, "a frame whose text is not UTF-8", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray pending = row.bytes;
    char kind = 0;
    QString text, reason;
    EXPECT_EQ(TakeFrame(pending, kind, text, reason), row.read);
    // Kind and text were cleared above, so for Incomplete and Bad these lines show that they stay
    // untouched.
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(reason.toStdString(), row.reason);
    EXPECT_EQ(pending.size(), row.left);
  }
}

TEST(JsonInteropFrames, AFrameIsItsLengthItsKindAndItsUtf8Text) {
  // The length counts UTF-8 bytes, not characters: "£1" is C2 A3 31, so 3, and the frame is 4 + 1
  // + 3 = 8 bytes. The literal is split before "1" because the hex escape would otherwise take
  // that digit in.
  EXPECT_EQ(EncodeFrame(FrameProcess, QStringLiteral("£1")), QByteArray("\x03\x00\x00\x00P\xc2\xa3" "1", 8));
  EXPECT_EQ(NotInstalledMessage(), QStringLiteral("JSON services component is not installed (class "
                                                  "{026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)"));
}

TEST(JsonInteropFrames, APeerMayBeGivenKindsOfItsOwn) {
  const QByteArray callback = EncodeFrame('C', QStringLiteral("{}"));
  QByteArray pending = callback;
  char kind = 0;
  QString text, reason;
  // The JSON services component's peer knows no such kind...
  EXPECT_EQ(TakeFrame(pending, kind, text, reason), TFrameRead::Bad);
  EXPECT_EQ(reason, QStringLiteral("a frame of unknown kind 67"));
  // ...one given it reads the frame.
  reason.clear();
  // The refusal above left pending whole, so the same bytes can be read again here.
  EXPECT_EQ(TakeFrame(pending, kind, text, reason, "RC"), TFrameRead::Whole);
  EXPECT_EQ(kind, 'C');
  EXPECT_EQ(text, QStringLiteral("{}"));
  EXPECT_TRUE(pending.isEmpty());
  pending = EncodeFrame(FrameLog, QString());
  // The kinds given replace the usual ones and do not add to them, so this peer refuses a log
  // frame.
  EXPECT_EQ(TakeFrame(pending, kind, text, reason, "RC"), TFrameRead::Bad);
}

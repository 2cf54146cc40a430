// The reader of fetched mail against Python's email package over a table of
// messages: the same leaf parts, file names and bytes.
#include "claims/MimeReader.h"

#include "claims/testsupport/MailPeers.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// A message as raw bytes, with a name that shows up in the trace when its case fails.
struct MimeCase {
  const char* name;
  QByteArray message;
};

// Lets the messages be written with plain line ends and gives them the CR LF of mail. The text
// must hold neither a zero byte, where the copy would stop, nor a CR LF of its own, whose CR would
// be doubled.
QByteArray crlf(const char* text) { return QByteArray(text).replace("\n", "\r\n"); }

// No expected results stand here, as Python supplies them. Among the cases, a soft break ("=" at
// the end of a line) joins two lines, the pieces filename*0* and filename*1 join to café.OUT, and
// the bad base64 is read as if the "*" and "!" were not there.
std::vector<MimeCase> cases() {
  return {
      {"base64 attachment beside a text part",
       crlf("From: a@b\nSubject: x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n"
            "preamble\n--XX\nContent-Type: text/plain\n\nAttachment: A0DPD001.RCV\n"
            "--XX\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"A0DPD001.RCV\"\n\nAP8nVU5CKzo=\n--XX--\nepilogue\n")},
      {"nested multipart",
       crlf("Content-Type: multipart/mixed; boundary=outer\n\n--outer\nContent-Type: multipart/alternative; "
            "boundary=inner\n\n--inner\nContent-Type: text/plain\n\nplain\n--inner\nContent-Type: text/html\n\n<p>x</p>\n"
            "--inner--\n--outer\nContent-Type: application/octet-stream; name=B.OUT\n"
            "Content-Transfer-Encoding: base64\n\nSGVsbG8s\n IHdvcmxk\n--outer--\n")},
      {"quoted-printable with soft breaks",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=\"q.txt\"\n"
            "Content-Transfer-Encoding: quoted-printable\n\nline=20one=\nstill one=3D\nsecond line\n--b--\n")},
      {"8bit and binary bodies kept as they are",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=e.txt\n"
            "Content-Transfer-Encoding: 8bit\n\ncaf\xc3\xa9\n--b\nContent-Disposition: attachment; filename=bin.dat\n"
            "Content-Transfer-Encoding: binary\n\n\x01\x02\x03\n--b--\n")},
      {"RFC 2231 file name with a charset and continuations",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/octet-stream\n"
            "Content-Disposition: attachment;\n filename*0*=utf-8''caf%C3%A9;\n filename*1=\".OUT\"\n"
            "Content-Transfer-Encoding: base64\n\nMTIz\n--b--\n")},
      {"RFC 2047 name in the content type",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/octet-stream;\n"
            " name=\"=?utf-8?q?r=C3=A9ponse.RCV?=\"\nContent-Transfer-Encoding: base64\n\nNDU2\n--b--\n")},
      {"a message that is not MIME", crlf("From: a@b\nSubject: plain\n\njust text\n")},
      {"a multipart without a boundary", crlf("Content-Type: multipart/mixed\n\n--x\nbody\n--x--\n")},
      {"a file name with blanks around it and a path",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment; "
            "filename=\"  ../x.RCV  \"\nContent-Transfer-Encoding: base64\n\nQUJD\n--b--\n")},
      {"bad base64 characters are skipped",
       crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment; filename=bad\n"
            "Content-Transfer-Encoding: base64\n\nQU*JD\nRE!VG\n--b--\n")},
  };
}

class MimeReaderTest : public testsupport::TempFolders {};

// Writes each message to a file, has the Python script list its parts, and compares them in order
// with those LeafParts finds in the same bytes.
TEST_F(MimeReaderTest, ReadsTheSamePartsNamesAndBytesAsPythonsEmailPackage) {
  for (const MimeCase& item : cases()) {
    SCOPED_TRACE(item.name);
    const QString file = path(QStringLiteral("message.eml"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(item.message);
    // Closed before the script runs, so that everything written is in the file when Python reads
    // it.
    out.close();
    const QJsonArray expected = mailpeers::RunScriptJson(QStringLiteral("mail_tool.py"), {QStringLiteral("parts"), file}).array();
    const QList<TMimePart> parts = MimeReader::LeafParts(item.message);
    // The loop indexes both lists by the same number, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(parts.size(), expected.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].fileName, expected[i].toObject()[QStringLiteral("name")].toString()) << "part " << i;
      // The script's answer is JSON, which cannot hold arbitrary bytes, so both sides are compared
      // as hex.
      EXPECT_EQ(QString::fromLatin1(parts[i].data.toHex()), expected[i].toObject()[QStringLiteral("hex")].toString())
          << "part " << i;
    }
  }
}

// Two inputs meant to strain the reader: 200 multiparts opened inside each other and never closed,
// where it must return and still give some part, and a single very long base64 body.
TEST_F(MimeReaderTest, SurvivesDeepNestingAndHugeParts) {
  QByteArray message;
  // The boundaries run from b0 to b199 and some begin alike: "--b10" starts with "--b1", so
  // comparing only the start of a line would take one for the other.
  for (int i = 0; i < 200; ++i) message += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
  message += "Content-Disposition: attachment; filename=deep\r\n\r\nx";
  EXPECT_FALSE(MimeReader::LeafParts(message).isEmpty());
  QByteArray huge = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment; "
                    "filename=big\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // 8 << 20 characters without a line break. Base64 turns 4 characters into 3 bytes, and the count
  // divides by 4, so no padding is needed and exactly 6 << 20 bytes must come out.
  huge += QByteArray(8 << 20, 'A') + "\r\n--b--\r\n";
  const QList<TMimePart> parts = MimeReader::LeafParts(huge);
  ASSERT_EQ(parts.size(), 1);
  EXPECT_EQ(parts[0].data.size(), 6 << 20);
}

}  // namespace

// The EDI preferences: stored form with and without the nested mail settings, reading
// those settings into declared defaults, damaged blocks, and the JSON form.

#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/tests/RecordsTestSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <QProcess>

using namespace recordstest;
using testsupport::hex;

namespace {

// Checks that a preferences record survives the trip between object, byte stream and JSON. Streams
// written out by hand are compared with what SaveToBytes gives and are also read back, so a writer
// and a reader that share the same mistake still fail. The nested mail settings come into being
// when GetN3Preferences is called, while N3PreferencesIfAny only looks, and several tests rest on
// that difference. Variants of the plain stream are made by editing its bytes, and a small Python
// helper reads the JSON independently of the C++ code.
class EdiPrefsTest : public ::testing::Test {
protected:
  // The streams name their classes as text, so the classes are registered before a test reads one.
  void SetUp() override { registerClasses(); }
};

// Site 12345 with the two dial-up numbers, transport etGlobalCrossing (written
// although it is the first value), offsets 0 (left out), no mail settings.
const QByteArray kPlainStream = hex(
    "54 50 46 30"
    "0F 54 45 64 69 50 72 65 66 65 72 65 6E 63 65 73 00"    // TEdiPreferences
    "02 49 44 04 F7 FF FF 7F"                               // ID vaInt32 0x7FFFFFF7
    "08 52 65 76 69 73 69 6F 6E 02 01"                      // Revision 1
    "0A 53 69 74 65 4E 75 6D 62 65 72 06 05 31 32 33 34 35" // SiteNumber "12345"
    "14 50 68 6F 6E 65 4E 75 6D 62 65 72 73 2E 53 74 72 69 6E 67 73 01"  // PhoneNumbers.Strings
    "   06 0D 30 31 33 31 20 34 39 36 20 30 30 30 30"      //   "0131 496 0000"
    "   06 0D 30 31 33 31 20 34 39 36 20 30 30 30 31"      //   "0131 496 0001"
    "   00"
    "0C 45 64 69 54 72 61 6E 73 70 6F 72 74"                // EdiTransport
    "   07 10 65 74 47 6C 6F 62 61 6C 43 72 6F 73 73 69 6E 67"  // vaIdent etGlobalCrossing
    "00 00");

// The mail settings as their own root stream inside the binary property: 112 bytes.
#define N3_BLOCK                                                                  \
  "54 50 46 30"                                                                   \
  "0E 54 4E 33 50 72 65 66 65 72 65 6E 63 65 73 00"    /* TN3Preferences */       \
  "0B 45 6D 61 69 6C 53 65 72 76 65 72 06 07 6D 78 2E 74 65 73 74" /* mx.test */ \
  "08 53 6D 74 70 50 6F 72 74 02 19"                   /* SmtpPort 25 */          \
  "08 49 6D 61 70 50 6F 72 74 03 E1 03"                /* ImapPort 993 */         \
  "0E 52 65 63 69 70 69 65 6E 74 45 6D 61 69 6C 06 08 64 70 64 40 74 65 73 74"   \
  "0B 53 65 6E 64 65 72 45 6D 61 69 6C 06 07 67 70 40 74 65 73 74"               \
  "00 00"

// Transport etN3, course offset 100, no phone numbers, and the mail settings above.
const QByteArray kN3Stream = hex(
    "54 50 46 30"
    "0F 54 45 64 69 50 72 65 66 65 72 65 6E 63 65 73 00"
    "02 49 44 04 F7 FF FF 7F"
    "08 52 65 76 69 73 69 6F 6E 02 02"
    "0C 45 64 69 54 72 61 6E 73 70 6F 72 74 07 04 65 74 4E 33"  // EdiTransport etN3
    "0E 43 6F 75 72 73 65 49 64 4F 66 66 73 65 74 02 64"        // CourseIdOffset 100
    "0D 4E 33 50 72 65 66 65 72 65 6E 63 65 73 0A 70 00 00 00"  // N3Preferences vaBinary 112
    N3_BLOCK
    "00 00");

// Neither the ID nor the transport is set here, yet both are in the expected bytes: a new object
// must already hold FixedID (F7 FF FF 7F, low byte first) and etGlobalCrossing.
TEST_F(EdiPrefsTest, PlainPreferencesWriteTheHandWorkedStreamAndReadBack) {
  TEdiPreferences preferences;
  preferences.SetRevision(1);
  preferences.SetSiteNumber(QStringLiteral("12345"));
  preferences.SetPhoneNumbers(TStringList(TEdiPreferences::DefaultPhoneNumbers()));
  EXPECT_EQ(hexText(preferences.SaveToBytes()), hexText(kPlainStream));

  auto read = readAs<TEdiPreferences>(kPlainStream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), TEdiPreferences::FixedID);
  EXPECT_EQ(read->GetSiteNumber(), QStringLiteral("12345"));
  EXPECT_EQ(read->PhoneNumberCount(), 2);
  EXPECT_EQ(read->GetPhoneNumber(1), QStringLiteral("0131 496 0001"));
  // Two numbers give the valid indexes 0 and 1, so 2 is the first one past the end and must throw
  // rather than return an empty text.
  EXPECT_THROW(read->GetPhoneNumber(2), EListError);
  EXPECT_EQ(read->GetEdiTransport(), TEdiTransport::etGlobalCrossing);
  EXPECT_EQ(read->GetCourseIdOffset(), 0);
  EXPECT_EQ(read->GetTransmissionIdOffset(), 0);
  // Looks without creating. GetN3Preferences at this point would add mail settings to the record,
  // and the save below would no longer equal the plain stream.
  EXPECT_EQ(read->N3PreferencesIfAny(), nullptr);
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kPlainStream));
}

TEST_F(EdiPrefsTest, MailSettingsAreMadeOnFirstUseAndThenStored) {
  auto read = readAs<TEdiPreferences>(kPlainStream);
  ASSERT_TRUE(read);
  TN3Preferences& n3 = read->GetN3Preferences();
  EXPECT_EQ(n3.SmtpPort, 25);
  EXPECT_EQ(n3.ImapPort, 993);
  EXPECT_EQ(n3.EmailServer, TN3Preferences::DefaultEmailServer);
  EXPECT_EQ(n3.RecipientEmail, TN3Preferences::DefaultRecipientEmail);
  // The same address twice shows that the settings are made once, so a change made through an
  // earlier reference stays in the record.
  EXPECT_EQ(&read->GetN3Preferences(), &n3);

  // The getter call alone, with no value assigned, is enough for the saved stream to carry the
  // mail settings.
  auto again = readAs<TEdiPreferences>(read->SaveToBytes());
  ASSERT_TRUE(again);
  ASSERT_NE(again->N3PreferencesIfAny(), nullptr);
  EXPECT_EQ(again->N3PreferencesIfAny()->SmtpPort, 25);
  EXPECT_EQ(again->N3PreferencesIfAny()->ImapPort, 993);
  EXPECT_EQ(again->N3PreferencesIfAny()->EmailServer, TN3Preferences::DefaultEmailServer);
}

TEST_F(EdiPrefsTest, MailSettingsWriteTheHandWorkedBlockAndReadBack) {
  TEdiPreferences preferences;
  preferences.SetRevision(2);
  preferences.SetEdiTransport(TEdiTransport::etN3);
  preferences.SetCourseIdOffset(100);
  // Only three texts are assigned below. The ports 25 and 993 in the expected block come from the
  // starting values, and the empty user name and password are not written at all.
  TN3Preferences& n3 = preferences.GetN3Preferences();
  n3.EmailServer = QStringLiteral("mx.test");
  n3.RecipientEmail = QStringLiteral("dpd@test");
  n3.SenderEmail = QStringLiteral("gp@test");
  EXPECT_EQ(hexText(preferences.SaveToBytes()), hexText(kN3Stream));

  auto read = readAs<TEdiPreferences>(kN3Stream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetEdiTransport(), TEdiTransport::etN3);
  EXPECT_EQ(read->GetCourseIdOffset(), 100);
  EXPECT_EQ(read->PhoneNumberCount(), 0);
  const TN3Preferences* readN3 = read->N3PreferencesIfAny();
  ASSERT_NE(readN3, nullptr);
  EXPECT_EQ(readN3->EmailServer, QStringLiteral("mx.test"));
  EXPECT_EQ(readN3->SmtpPort, 25);
  EXPECT_EQ(readN3->ImapPort, 993);
  EXPECT_EQ(readN3->RecipientEmail, QStringLiteral("dpd@test"));
  EXPECT_EQ(readN3->SenderEmail, QStringLiteral("gp@test"));
  // The block has no entry for these two, so they must read back as empty texts.
  EXPECT_EQ(readN3->Username, QString());
  EXPECT_EQ(readN3->Password, QString());
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kN3Stream));
}

TEST_F(EdiPrefsTest, MailSettingsReadIntoDeclaredDefaults) {
  // Ports left out of the block stay 0: a stored value is never replaced by a
  // starting value the user did not choose.
  const QByteArray block = hex("54 50 46 30 0E 54 4E 33 50 72 65 66 65 72 65 6E 63 65 73 00"
                               "0B 45 6D 61 69 6C 53 65 72 76 65 72 06 07 6D 78 2E 74 65 73 74"
                               "00 00");
  QByteArray stream = kPlainStream;
  // The last two zero bytes close the property list and the list of owned components. A further
  // property has to go in front of them, so they are cut off here and put back after the block.
  stream.chop(2);
  // The property is its name with a length byte (0D is 13 characters), the binary type 0A, a
  // four-byte length with the low byte first, and the data. This block is 43 bytes, giving 2B 00
  // 00 00; a block over 255 bytes would need more than the one length byte filled in here.
  stream += hex("0D 4E 33 50 72 65 66 65 72 65 6E 63 65 73 0A") +
            QByteArray(1, char(block.size())) + QByteArray(3, '\0') + block + hex("00 00");
  auto read = readAs<TEdiPreferences>(stream);
  ASSERT_TRUE(read);
  ASSERT_NE(read->N3PreferencesIfAny(), nullptr);
  EXPECT_EQ(read->N3PreferencesIfAny()->EmailServer, QStringLiteral("mx.test"));
  // GetN3Preferences on a record without settings gives 25 here, so this 0 shows that the reader
  // does not start from those values.
  EXPECT_EQ(read->N3PreferencesIfAny()->SmtpPort, 0);
  EXPECT_EQ(read->N3PreferencesIfAny()->ImapPort, 0);
  EXPECT_EQ(read->N3PreferencesIfAny()->RecipientEmail, QString());
}

TEST_F(EdiPrefsTest, DamagedMailSettingsAreAClearReadError) {
  const QByteArray good = hex(N3_BLOCK);
  struct Case { const char* what; QByteArray block; };
  // Each case breaks one thing. Dropping four bytes removes the signature, and 60 of the 112 bytes
  // end inside the name ImapPort. The owned-components case takes off the final zero, which ended
  // an empty list, and puts a nested TN3Preferences with its own end marks there before closing
  // the list again.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"no signature", good.mid(4)},
      {"cut short", good.left(60)},
      {"garbage", QByteArray("\xFF\x13not a stream at all", 20)},
      {"another class", hex("54 50 46 30 0F 54 45 64 69 50 72 65 66 65 72 65 6E 63 65 73 00 00 00")},
      {"owned components", good.left(good.size() - 1) +
                               hex("0E 54 4E 33 50 72 65 66 65 72 65 6E 63 65 73 00 00 00 00")},
      {"unknown property", hex("54 50 46 30 0E 54 4E 33 50 72 65 66 65 72 65 6E 63 65 73 00"
                               "04 50 6F 72 74 02 19 00 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qsizetype n = c.block.size();
    QByteArray length(4, '\0');
    // Writes the length low byte first, so the 60-byte case gives 3C 00 00 00. The length is
    // correct for every block, which keeps the outer stream well formed and leaves the contents of
    // the block as the cause of the error.
    for (int b = 0; b < 4; ++b) length[b] = char((n >> (8 * b)) & 0xFF);
    QByteArray stream = kPlainStream;
    stream.chop(2);
    stream += hex("0D 4E 33 50 72 65 66 65 72 65 6E 63 65 73 0A") + length + c.block + hex("00 00");
    try {
      DataObjectFromBytes(stream);
      // Reached only when nothing was thrown. An exception of a type other than EReadError is not
      // caught below and fails the test as well.
      ADD_FAILURE() << "read without error";
    } catch (const EReadError& e) {
      // The offset differs from case to case, so only the text before it is compared. It must name
      // the outer class and property, whatever went wrong inside the block.
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error reading TEdiPreferences.N3Preferences at offset ")))
          << e.message().toStdString();
    }
  }
}

TEST_F(EdiPrefsTest, FixedIdWhateverTheStreamSaysAndAnotherClassIsRefused) {
  QByteArray stream = kPlainStream;
  // Puts a one-byte ID of 5 in place of the four-byte one. The shorter entry needs no other
  // change, since the stream holds no total length.
  stream.replace(hex("02 49 44 04 F7 FF FF 7F"), hex("02 49 44 02 05"));
  auto read = readAs<TEdiPreferences>(stream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), 0x7FFFFFF7);
  EXPECT_TRUE(AsEdiPreferences(read));

  try {
    // A transmission is a valid stored object, but of the wrong class, so the conversion must
    // throw instead of returning an empty pointer.
    AsEdiPreferences(std::make_shared<TEdiTransmission>());
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Interface not supported"));
  }
}

// Runs python3 on the JSON text and returns what the script prints.
QString python(const QString& script, const QByteArray& input) {
  QProcess process;
  process.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
  // The returned text cannot equal an expected result, so a machine without Python shows up as a
  // failed comparison that states the reason.
  if (!process.waitForStarted()) return QStringLiteral("python3 did not start");
  process.write(input);
  // json.load reads to the end of its input. Without closing the channel the script would keep
  // waiting for more.
  process.closeWriteChannel();
  process.waitForFinished();
  // Error output is joined to the normal output, so a Python traceback appears in the failed
  // comparison. Trimming removes the line break after the last print.
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

TEST_F(EdiPrefsTest, JsonCarriesTheMailSettingsAfterTheProperties) {
  auto preferences = readAs<TEdiPreferences>(kN3Stream);
  ASSERT_TRUE(preferences);
  // The stream has no site number, and the script prints one, so it is set here.
  preferences->SetSiteNumber(QStringLiteral("12345"));
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  const std::string text = factory->GetSerializer(*preferences)->Serialize(*preferences, *factory).dump(2);

  const QString script = QStringLiteral(
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "print(','.join(d.keys()))\n"
      "n = d['N3Preferences']\n"
      "print(n['EmailServer'], n['SmtpPort'], n['ImapPort'], n['RecipientEmail'], n['SenderEmail'])\n"
      "print(d['EdiTransport'], d['CourseIdOffset'], d['SiteNumber'], d['PhoneNumbers'])\n");
  // Python keeps the keys in the order of the text, so the first line checks the order of the
  // properties as well as their names. The phone numbers are absent from the stream and must still
  // appear, as an empty list.
  EXPECT_EQ(python(script, QByteArray::fromStdString(text)),
            QStringLiteral("ID,Revision,SiteNumber,NetworkUID,Mailbox,Password,PhoneNumbers,"
                           "EdiTransport,CourseIdOffset,TransmissionIdOffset,N3Preferences\n"
                           "mx.test 25 993 dpd@test gp@test\n"
                           "etN3 100 12345 []"))
      << text;
}

TEST_F(EdiPrefsTest, JsonOfPreferencesWithoutMailSettingsShowsTheirStartingValues) {
  auto preferences = readAs<TEdiPreferences>(kPlainStream);
  ASSERT_TRUE(preferences);
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  const TJsonValue json = factory->GetSerializer(*preferences)->Serialize(*preferences, *factory);
  ASSERT_TRUE(json.contains("N3Preferences"));
  // These values appear although the record holds no mail settings, so the serializer has to
  // supply them without calling the creating getter on the record.
  EXPECT_EQ(json["N3Preferences"]["SmtpPort"], 25);
  EXPECT_EQ(json["N3Preferences"]["ImapPort"], 993);
  // Writing the JSON form does not change the record.
  EXPECT_EQ(preferences->N3PreferencesIfAny(), nullptr);
  // An unchanged stream shows that producing the JSON left no trace in what would be stored next.
  EXPECT_EQ(hexText(preferences->SaveToBytes()), hexText(kPlainStream));
}

}  // namespace

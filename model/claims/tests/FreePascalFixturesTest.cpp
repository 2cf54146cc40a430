// The claims records against streams that Free Pascal's own writer made from mirror
// classes (fixtures/ClaimsFixtures.pas): our writer gives the same bytes, and our
// reader reads them back to the same bytes.

#include "model/claims/DpdResponse.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "model/claims/tests/RecordsTestSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <functional>

using namespace recordstest;

namespace {

// Returns an empty array when the file cannot be opened, so callers must check for that before
// they compare or read the bytes.
QByteArray fixture(const char* name) {
  QFile file(testsupport::fixturePath(QStringLiteral("model/claims"), QString::fromLatin1(name)));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// With withN3 false the N3 settings are never asked for, so the two fixtures cover a record with
// and without that nested part.
std::shared_ptr<TDataObject> ediPreferences(bool withN3) {
  auto p = std::make_shared<TEdiPreferences>();
  p->SetRevision(4);
  p->SetSiteNumber(QStringLiteral("54321"));
  p->SetMailbox(QStringLiteral("MBX1"));
  p->SetPhoneNumbers(TStringList({"0131 496 0000", "0131 496 0001"}));
  if (withN3) {
    p->SetEdiTransport(TEdiTransport::etEDental);
    p->SetTransmissionIdOffset(-3);
    TN3Preferences& n3 = p->GetN3Preferences();
    n3.EmailServer = QStringLiteral("mail.example.org");
    n3.SmtpPort = 587;
    n3.ImapPort = 0;
    n3.RecipientEmail = QStringLiteral("claims@example.org");
    n3.Username = QStringLiteral("practice");
    // The trailing space is deliberate: it must survive both writing and reading, and the values
    // test below compares it exactly.
    n3.Password = QStringLiteral("secret ");
  }
  return p;
}

std::shared_ptr<TDataObject> transmission() {
  auto t = std::make_shared<TEdiTransmission>();
  t->SetID(31);
  t->SetRevision(2);
  t->SetStatus(TTransmissionStatus::tsRejected);
  // 70000 is above 65535, so this value cannot be stored in a 16-bit integer and exercises a wider
  // form.
  t->SetSerialNo(70000);
  t->SetFileNameOnly(QStringLiteral("eDental-00070000.json"));
  t->SetFileNumber(999);
  t->SetCourseCount(1);
  return t;
}

std::shared_ptr<TDataObject> bulletin() {
  auto b = std::make_shared<TDpdBulletin>();
  b->SetID(12);
  b->SetInterchangeID(123456);
  b->SetSegment(3);
  b->SetFileNameOnly(QStringLiteral("B.RCV"));
  // The empty middle line must stay a list entry of its own, neither dropped nor joined to its
  // neighbours.
  b->SetLines(TStringList({"Fees change on 1 April", "", "See the circular."}));
  return b;
}

std::shared_ptr<TDataObject> codeTable() {
  auto r = std::make_shared<TDpdRMUTable>();
  r->SetRevision(9);
  r->SetInterchangeID(77);
  r->SetCode(QStringLiteral("X1"), TStringList({"Claim received after the time limit"}));
  // Added after "X1" but expected first when read by index, and stored with no lines at all, so
  // the fixture covers both ordering and an empty text list.
  r->SetCode(QStringLiteral("b2"), TStringList());
  return r;
}

std::shared_ptr<TDataObject> scheduleInfo() {
  auto s = std::make_shared<TScheduleInfo>();
  s->SetID(8);
  s->SetNumberOfItems(40);
  s->SetErrors(QStringLiteral("A"));
  // AddError puts "B" in front of the "A" set above, giving "B", a blank line, then "A".
  s->AddError(QStringLiteral("B"));
  // In stored byte order this begins 8D 8F 90 9D 00 81, so it holds zero bytes and bytes that a
  // Windows-1252 conversion would damage.
  s->SetTransactionId(QStringLiteral("9D908F8D-8100-9D90-0081-8D8F909D0000"));
  s->SetSttl(600);
  s->SetExistingScheduleId(5);
  s->SetReportFileName(QStringLiteral("Schedule 2021-03.htm"));
  return s;
}

TEST(FreePascalFixturesTest, OurWriterAndReaderAgreeWithFreePascal) {
  registerClasses();
  struct Case { const char* file; std::function<std::shared_ptr<TDataObject>()> make; };
  const Case cases[] = {
      {"edi-preferences.bin", [] { return ediPreferences(false); }},
      {"edi-preferences-n3.bin", [] { return ediPreferences(true); }},
      {"transmission.bin", transmission},
      {"bulletin.bin", bulletin},
      {"rmu-table.bin", codeTable},
      {"schedule-info.bin", scheduleInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QByteArray expected = fixture(c.file);
    // An unreadable fixture arrives as empty bytes; stopping here ends the whole test, so the
    // later cases do not run either.
    ASSERT_FALSE(expected.isEmpty());
    // This checks the writer alone, from values set in code. The second comparison below starts
    // from the Free Pascal bytes and so needs the reader to keep everything the writer puts out.
    EXPECT_EQ(hexText(c.make()->SaveToBytes()), hexText(expected));
    const auto read = DataObjectFromBytes(expected);
    EXPECT_EQ(hexText(read->SaveToBytes()), hexText(expected));
  }
}

// Checks single values, because a byte round trip alone would not notice a property that is read
// into the wrong meaning and written back the same way.
TEST(FreePascalFixturesTest, ValuesReadFromFreePascalStreams) {
  registerClasses();
  auto n3Prefs = readAs<TEdiPreferences>(fixture("edi-preferences-n3.bin"));
  ASSERT_TRUE(n3Prefs);
  EXPECT_EQ(n3Prefs->GetEdiTransport(), TEdiTransport::etEDental);
  EXPECT_EQ(n3Prefs->GetTransmissionIdOffset(), -3);
  ASSERT_NE(n3Prefs->N3PreferencesIfAny(), nullptr);
  EXPECT_EQ(n3Prefs->N3PreferencesIfAny()->SmtpPort, 587);
  EXPECT_EQ(n3Prefs->N3PreferencesIfAny()->ImapPort, 0);
  EXPECT_EQ(n3Prefs->N3PreferencesIfAny()->Password, QStringLiteral("secret "));

  auto table = readAs<TDpdRMUTable>(fixture("rmu-table.bin"));
  ASSERT_TRUE(table);
  // The code was stored as "X1" and is looked up as "x1", so the search must ignore case.
  EXPECT_EQ(table->Find(QStringLiteral("x1")).ToStringList(), QStringList({"Claim received after the time limit"}));
  EXPECT_EQ(table->Find(QStringLiteral("B2")).Count(), 0);
  QString first;
  table->GetCode(0, first);
  // Index 0 is "b2" because the order ignores case: b comes before x, whereas by character code
  // "X" (58 hex) would come before "b" (62 hex).
  EXPECT_EQ(first, QStringLiteral("b2"));

  auto schedule = readAs<TScheduleInfo>(fixture("schedule-info.bin"));
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->GetTransactionId(), QStringLiteral("9D908F8D-8100-9D90-0081-8D8F909D0000"));
  EXPECT_EQ(schedule->GetErrors(), QStringLiteral("B\r\n\r\nA"));
  EXPECT_FALSE(schedule->GetIsScheduleForTheMonth());

  auto sent = readAs<TEdiTransmission>(fixture("transmission.bin"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->GetStatus(), TTransmissionStatus::tsRejected);
  EXPECT_EQ(sent->StatusText(), QStringLiteral("Rejected by DPD"));
}

}  // namespace

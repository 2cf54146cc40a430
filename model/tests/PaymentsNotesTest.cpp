// Payments and notes containers: Free Pascal's bytes, numbering of the items, and
// the operations of the interfaces.

#include "model/ModelClasses.h"
#include "model/NotesUnit.h"
#include "model/PaymentsUnit.h"
#include "model/SmsPreferences.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::read;

// Both containers are read by class name, so the classes are registered before each test.
class PaymentsNotesTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// Three in the afternoon, so a payment dated by the day can be told from a note stamped with the
// moment.
const TDateTime Moment = EncodeDate(2024, 3, 15) + 0.625;

// Gives the IDs in list order, which need not be the order of the numbers.
std::vector<int32_t> paymentIDs(TPayments& payments) {
  std::vector<int32_t> ids;
  payments.GetSubObjects([&](TIDItem& item) { ids.push_back(item.GetID()); });
  return ids;
}

// The Free Pascal bytes with the first date (an extended there) as our writer writes it.
QByteArray withDateAsVaDate(QByteArray bytes, const char* name) {
  const QByteArray head = char(qstrlen(name)) + QByteArray(name) + char(vaExtended);
  // Unlike a single replacement, this goes through all items carrying the property. A rewritten
  // date no longer matches, since its type byte has changed, so the search can go on from the next
  // byte. A name that is not found leaves the bytes as they were.
  for (qsizetype at = bytes.indexOf(head); at >= 0; at = bytes.indexOf(head, at + 1)) {
    const qsizetype value = at + head.size();
    const double date = double(Extended80::Decode(reinterpret_cast<const unsigned char*>(bytes.constData()) + value));
    QByteArray replacement(1, char(vaDate));
    replacement.append(reinterpret_cast<const char*>(&date), 8);
    bytes.replace(value - 1, 1 + Extended80::Size, replacement);
  }
  return bytes;
}

// The first and third payments are stored without an ID and the second with 5. Reading numbers the
// two in list order from 6, which gives 6, 5, 7, and LastID follows to 7.
TEST_F(PaymentsNotesTest, PaymentsStoredWithoutNumbersAreNumberedAfterTheHighest) {
  const QByteArray bytes = fixture("payments.bin");
  auto payments = read<TPayments>(bytes);
  ASSERT_TRUE(payments);
  EXPECT_EQ(payments->GetLinkID(), 1234);
  EXPECT_EQ(paymentIDs(*payments), (std::vector<int32_t>{6, 5, 7}));
  EXPECT_EQ(payments->GetLastID(), 7);
  EXPECT_DOUBLE_EQ(payments->TotalAmount(), 25.5 - 4.25 + 10);
  auto refund = payments->GetPayment(1);
  EXPECT_EQ(refund->GetPaymentType(), TPaymentType::ptRefund);
  EXPECT_EQ(refund->GetFeeScaleID(), 2);
  EXPECT_EQ(refund->GetDate(), 0);  // stored without a date: stays without one
  EXPECT_EQ(payments->GetPayment(0)->GetComments(), "Deposit");

  // Written back: Free Pascal's bytes but for the numbers now given and the dates.
  auto copy = read<TPayments>(bytes);
  // Setting both IDs to 0 and LastID to 5 undoes the numbering, so the rest can be compared byte
  // for byte.
  copy->GetItems().ItemAs<TPayment>(0)->SetID(0);
  copy->GetItems().ItemAs<TPayment>(2)->SetID(0);
  copy->SetLastID(5);
  EXPECT_EQ(hexOf(ComponentToBytes(*copy)), hexOf(withDateAsVaDate(bytes, "Date")));

  // A stored LastID below an item's ID: new items never repeat one.
  auto low = read<TPayments>(modeltest::patched(bytes, QByteArray("\x06LastID\x02\x05"), QByteArray("\x06LastID\x02\x01")));
  // Numbering starts from the highest ID found, 5, and not from the stored LastID of 1; otherwise
  // the new numbers could run into the 5.
  EXPECT_EQ(paymentIDs(*low), (std::vector<int32_t>{6, 5, 7}));
}

TEST_F(PaymentsNotesTest, PaymentOperations) {
  testsupport::FixedClock clock(Moment);
  auto payments = std::make_shared<TPayments>();
  EXPECT_EQ(payments->TotalAmount(), 0);
  EXPECT_TRUE(payments->IsModified());
  // The next payment takes the number after this one, even in an empty list.
  payments->SetLastID(7);
  auto first = payments->AddPayment();
  EXPECT_EQ(dynamic_cast<TPayment&>(*first).GetID(), 8);
  EXPECT_EQ(payments->GetLastID(), 8);
  // A payment gets the day without the time.
  EXPECT_EQ(first->GetDate(), EncodeDate(2024, 3, 15));
  first->SetAmount(30);
  auto second = payments->AddPayment();
  second->SetAmount(-5);
  second->SetPaymentType(TPaymentType::ptAdjustment);
  auto third = payments->AddPayment();
  third->SetAmount(2.5);
  // 30 - 5 + 2.5: the adjustment counts with the sign it was given.
  EXPECT_DOUBLE_EQ(payments->TotalAmount(), 27.5);
  EXPECT_EQ(third->GetIndex(), 2);

  // The payment takes itself out of its container. The pointer held here keeps the object alive,
  // and its index of -1 says that it is in no list.
  second->Delete();
  EXPECT_EQ(paymentIDs(*payments), (std::vector<int32_t>{8, 10}));
  EXPECT_EQ(second->GetIndex(), -1);
  payments->DeletePayment(0);
  EXPECT_EQ(paymentIDs(*payments), (std::vector<int32_t>{10}));
  EXPECT_EQ(payments->GetLastID(), 10);  // never lowered
  // Two payments are gone, yet the number goes on from 10, so an ID is not used a second time.
  EXPECT_EQ(dynamic_cast<TPayment&>(*payments->AddPayment()).GetID(), 11);
  // An index outside the list throws for reading and deleting alike, above the end as below zero.
  EXPECT_THROW(payments->GetPayment(5), EListError);
  EXPECT_THROW(payments->DeletePayment(-1), EListError);

  // Assigning items copies them.
  TPayments other;
  other.SetItems(payments->GetItems());
  EXPECT_EQ(other.PaymentCount(), 2);
  // Changing the copy must leave the source at 2.5; shared items would show 99 in both.
  other.GetPayment(0)->SetAmount(99);
  EXPECT_DOUBLE_EQ(payments->GetPayment(0)->GetAmount(), 2.5);
}

// Notes already stored keep their own date and time through reading and writing; the clock matters
// for those added afterwards.
TEST_F(PaymentsNotesTest, NotesReadFreePascalsBytesAndAreStampedNow) {
  const QByteArray bytes = fixture("notes.bin");
  auto notes = read<TNotes>(bytes);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->NoteCount(), 2);
  EXPECT_EQ(notes->GetNote(0)->GetNotes(), "First line\r\nSecond line");
  EXPECT_EQ(notes->GetNote(0)->GetDateTime(), EncodeDate(2024, 2, 3) + 0.5);
  EXPECT_EQ(hexOf(ComponentToBytes(*notes)), hexOf(withDateAsVaDate(bytes, "DateTime")));

  testsupport::FixedClock clock(Moment);
  auto note = notes->AddNote();
  // The stored LastID is 4, so the first new note is 5.
  EXPECT_EQ(dynamic_cast<TNote&>(*note).GetID(), 5);
  EXPECT_EQ(note->GetDateTime(), Moment);
  EXPECT_EQ(note->GetIndex(), 2);
  notes->DeleteNote(0);
  // The index is a position and moves from 2 to 1 when an earlier note goes, whereas the ID stays.
  EXPECT_EQ(note->GetIndex(), 1);
  EXPECT_EQ(dynamic_cast<TNote&>(*notes->AddNote()).GetID(), 6);
  EXPECT_TRUE(notes->IsModified());

  // A stored LastID below an item's ID: new notes never repeat one.
  auto low = read<TNotes>(modeltest::patched(bytes, QByteArray("\x06LastID\x02\x04"), QByteArray("\x06LastID\x02\x00", 9)));
  // With LastID patched to 0, the highest ID among the notes, 4, decides.
  EXPECT_EQ(dynamic_cast<TNote&>(*low->AddNote()).GetID(), 5);
}

}  // namespace

namespace {

TEST(SmsPreferencesTest, ThreeTextsUnderTheFixedID) {
  RegisterModelClasses();
  TSmsPreferences prefs;
  // Has no lasting effect: the object read back has the fixed ID and not 5.
  prefs.SetID(5);
  prefs.SetSender("Arvale Dental");
  prefs.SetRemindersPrefix(TSmsPreferences::DefaultRemindersPrefix);
  prefs.SetRemindersSuffix(TSmsPreferences::DefaultRemindersSuffix);
  const QByteArray bytes = ComponentToBytes(prefs);
  // The order of the properties in the stream is part of the stored form.
  EXPECT_LT(bytes.indexOf("Sender"), bytes.indexOf("RemindersPrefix"));
  EXPECT_LT(bytes.indexOf("RemindersPrefix"), bytes.indexOf("RemindersSuffix"));
  auto back = read<TSmsPreferences>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetID(), 0x7FFFFFF5);
  EXPECT_EQ(back->GetSender(), "Arvale Dental");
  // The prefix ends in a space and the suffix starts with a full stop, so a date set between them
  // reads as one sentence.
  EXPECT_EQ(back->GetRemindersPrefix(), "This is a reminder for your dental appointment on ");
  EXPECT_EQ(back->GetRemindersSuffix(), ". Please call the practice if you are unable to attend.");
}

}  // namespace

// Appointments and the appointment-book preferences as stored data.

#include "model/Appointments.h"
#include "model/ModelClasses.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Checks appointments and the appointment-book preferences by driving their setters, saving them
// to component streams and reading those back. Several tests also look for the exact stored bytes,
// or swap a stored property for a malformed one and expect a read error, so a change to the stored
// layout shows up here. The model classes are registered before each test, so that the streams can
// be turned back into objects.
class AppointmentsTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// A stored binary property: its name, the binary value tag, the length, the bytes.
QByteArray binaryProperty(const char* name, const QByteArray& bytes) {
  // The name is preceded by its length in one byte, and the data length takes four bytes in the
  // machine's own order. On a little-endian machine "Data" with 36 bytes becomes 04, the name, 0A,
  // 24 00 00 00, then the bytes.
  QByteArray out;
  out.append(char(qstrlen(name))).append(name).append('\x0A');
  const qint32 length = qint32(bytes.size());
  out.append(reinterpret_cast<const char*>(&length), 4).append(bytes);
  return out;
}

TEST_F(AppointmentsTest, CategoriesAreWrittenOnlyWhenThereAreAnyAndReadBack) {
  TAppointment none;
  EXPECT_FALSE(none.SaveToBytes().contains("Categories"));

  TAppointment three;
  for (uint16_t id : {5, 300, 2}) three.AddCategory(id);
  const QByteArray bytes = three.SaveToBytes();
  // One count byte, then two bytes per ID, low byte first: 300 is 0x012C and so is stored as 2C
  // 01. The order of adding is kept, not sorted.
  EXPECT_TRUE(bytes.contains(binaryProperty("Categories", testsupport::hex("03 05 00 2C 01 02 00"))));
  auto back = modeltest::read<TAppointment>(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->CategoryCount(), 3);
  EXPECT_EQ(back->GetCategory(0), 5);
  EXPECT_EQ(back->GetCategory(1), 300);
  EXPECT_EQ(back->GetCategory(2), 2);
}

TEST_F(AppointmentsTest, CategoriesOfAWrongLengthAreAReadError) {
  TAppointment appointment;
  appointment.AddCategory(7);
  const QByteArray good = appointment.SaveToBytes();
  const QByteArray stored = binaryProperty("Categories", testsupport::hex("01 07 00"));
  // In turn: a count of 2 with one ID behind it, an ID cut in half, a byte left over, and no count
  // byte at all.
  for (const char* bad : {"02 07 00", "01 07", "01 07 00 00", ""}) {
    SCOPED_TRACE(bad);
    // The whole property is replaced, its length field included, so the stream around it stays
    // well formed and the error comes from the content.
    const QByteArray bytes = modeltest::patched(good, stored, binaryProperty("Categories", testsupport::hex(bad)));
    EXPECT_THROW(ComponentFromBytes(bytes), EReadError);
  }
}

TEST_F(AppointmentsTest, CategoryOperations) {
  TAppointment a;
  a.AddCategory(4);
  a.AddCategory(9);
  a.AddCategory(4);  // present: nothing
  EXPECT_EQ(a.CategoryCount(), 2);
  EXPECT_TRUE(a.HasCategory(9));
  // The result tells whether the category is present afterwards. Removing 4 leaves 9 at index 0;
  // toggling again appends 4 at index 1, and removing 9 then moves it down to index 0.
  EXPECT_FALSE(a.ToggleCategory(4));
  EXPECT_EQ(a.CategoryCount(), 1);
  EXPECT_TRUE(a.ToggleCategory(4));
  EXPECT_EQ(a.GetCategory(1), 4);
  a.SetCategory(9, false);
  EXPECT_EQ(a.GetCategory(0), 4);
  a.SetCategory(11, true);
  EXPECT_TRUE(a.HasCategory(11));

  try {
    a.GetCategory(2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Category index out of bounds (2 not in 0..1)");
  }
  EXPECT_THROW(a.GetCategory(-1), Exception);

  TAppointment full;
  // 255 is also the largest count that the single count byte can hold.
  for (int id = 1; id <= 255; ++id) full.AddCategory(uint16_t(id));
  try {
    full.AddCategory(256);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Maximum of 255 categories per appointment");
  }
  EXPECT_EQ(full.CategoryCount(), 255);
  // Presence has to be tested before the limit, or adding an existing category to a full
  // appointment would raise.
  full.AddCategory(255);  // present: no error
  auto back = modeltest::read<TAppointment>(full.SaveToBytes());
  EXPECT_EQ(back->CategoryCount(), 255);
}

TEST_F(AppointmentsTest, DateAndTimeKeepTheOtherHalf) {
  TAppointment a;
  a.SetDateTime(45000.25);
  // Only the whole part of the argument is taken, so .75 is dropped and the old .25 stays; SetTime
  // below likewise takes .5 from 3.5 and keeps the day.
  a.SetDate(45010.75);
  EXPECT_DOUBLE_EQ(a.GetDateTime(), 45010.25);
  a.SetTime(3.5);
  EXPECT_DOUBLE_EQ(a.GetDateTime(), 45010.5);
  EXPECT_DOUBLE_EQ(a.GetDate(), 45010);
  EXPECT_DOUBLE_EQ(a.GetTime(), 0.5);
}

TEST_F(AppointmentsTest, RecallReadsFalseWhileCancelledAndIsStoredSo) {
  TAppointment a;
  a.SetRecall(true);
  EXPECT_TRUE(a.GetRecall());
  a.SetStatus(asCancelled);
  EXPECT_FALSE(a.GetRecall());
  EXPECT_FALSE(a.IsNotCancelled());
  // The stream holds the masked value, so setting the status back to normal after loading does not
  // bring the recall back.
  auto back = modeltest::read<TAppointment>(a.SaveToBytes());
  back->SetStatus(asNormal);
  EXPECT_FALSE(back->GetRecall());
}

TEST_F(AppointmentsTest, IsWantedAtTheDayLimit) {
  const struct {
    int daysAgo;
    bool wanted;
  } cases[] = {{0, true}, {450, true}, {451, false}, {-3, true}};
  // Late in the day: an appointment's time of day never counts.
  const TDateTime today = EncodeDate(2024, 3, 5);
  // At 450 days ago the plain difference is 450.0999, over the limit, yet the appointment must
  // still be wanted: whole days are compared.
  testsupport::FixedClock clock(today + 0.9999);
  for (const auto& c : cases) {
    TAppointment a;
    a.SetDateTime(today - c.daysAgo + 0.9);
    EXPECT_EQ(a.IsWanted(), c.wanted) << c.daysAgo;
  }
}

TEST_F(AppointmentsTest, RemindersAndLocation) {
  TAppointment a;
  a.RecordReminderSent(2);
  a.RecordReminderSent(3);
  // Two calls count as two reminders, while the credits add up: 2 + 3 = 5.
  EXPECT_EQ(a.GetRemindersSent(), 2);
  EXPECT_EQ(a.GetReminderCreditsUsed(), 5);
  EXPECT_GT(a.GetReminderSentAt(), 0);
  EXPECT_FALSE(a.HasNoLocation());
  a.SetLocation(255);
  EXPECT_TRUE(a.HasNoLocation());
}

TEST_F(AppointmentsTest, PrefsDataIs36BytesWithTheStartingColours) {
  TAppointmentPrefs prefs;
  EXPECT_EQ(prefs.GetID(), 0x7FFFFFFD);
  EXPECT_EQ(prefs.GetSlotsPerHour(), 6);
  EXPECT_EQ(prefs.GetFirstHour(), 8);
  EXPECT_EQ(prefs.GetLastHour(), 20);
  // Colours are stored low byte first: the leading FF FF 80 02 is state 0's 0x0280FFFF, which is
  // read back below.
  const QByteArray data = testsupport::hex(
      "FF FF 80 02  80 FF 80 02  FF 80 FF 02  FF 00 00 02  00 00 00 00"
      "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00");
  const QByteArray bytes = prefs.SaveToBytes();
  EXPECT_TRUE(bytes.contains(binaryProperty("Data", data)));

  prefs.SetStateBorder(2, true);
  prefs.SetStateBorderColour(3, 0x00112233);
  prefs.SetStateColour(1, 0x00445566);
  auto back = modeltest::read<TAppointmentPrefs>(prefs.SaveToBytes());
  EXPECT_TRUE(back->GetStateBorder(2));
  EXPECT_EQ(back->GetStateBorderColour(3), 0x00112233u);
  EXPECT_EQ(back->GetStateColour(1), 0x00445566u);
  EXPECT_EQ(back->GetStateColour(0), 0x0280FFFFu);

  // Lengths 37, 35 and 0. The patch works on the bytes saved before the setters ran, which still
  // contain the starting data.
  for (const QByteArray& bad : {data + '\0', data.left(35), QByteArray()}) {
    const QByteArray patched = modeltest::patched(bytes, binaryProperty("Data", data), binaryProperty("Data", bad));
    EXPECT_THROW(ComponentFromBytes(patched), EReadError) << bad.size();
  }
}

TEST_F(AppointmentsTest, StateIndexesOutsideTheTablesReadZeroAndAreNotSet) {
  TAppointmentPrefs prefs;
  const QByteArray before = prefs.SaveToBytes();
  // None of these falls on states 0 to 3 even after masking to 7 bits: -1 becomes 127 and 1000
  // becomes 104.
  for (int state : {4, 7, 127, -1, 1000}) {
    prefs.SetStateColour(state, 0x123456);
    prefs.SetStateBorder(state, true);
    prefs.SetStateBorderColour(state, 0x654321);
    EXPECT_EQ(prefs.GetStateColour(state), 0u) << state;
    EXPECT_FALSE(prefs.GetStateBorder(state)) << state;
    EXPECT_EQ(prefs.GetStateBorderColour(state), 0u) << state;
  }
  // Equal bytes show that the ignored setters did not spill into neighbouring stored fields
  // either.
  EXPECT_EQ(prefs.SaveToBytes(), before);
  // The index is masked to 7 bits: 128 is state 0.
  EXPECT_EQ(prefs.GetStateColour(128), prefs.GetStateColour(0));
}

TEST_F(AppointmentsTest, CategoryTree) {
  TAppointmentPrefs prefs;
  TCategory* root = prefs.GetRootCategory();
  EXPECT_EQ(root->Text, "Appointment Categories");
  EXPECT_EQ(prefs.GetRootCategory(), root);
  // The root keeps ID 0, so numbering starts at 1 and continues through the whole tree, whatever
  // the depth.
  auto child = TCategory::Create(root);
  prefs.AssignNextCategoryID(*child);
  auto grandchild = TCategory::Create(child.get());
  prefs.AssignNextCategoryID(*grandchild);
  EXPECT_EQ(child->ID, 1);
  EXPECT_EQ(grandchild->ID, 2);
  EXPECT_EQ(prefs.FindCategory(2), grandchild.get());
  EXPECT_EQ(prefs.FindCategory(0), root);
  EXPECT_EQ(prefs.FindCategory(9), nullptr);

  auto back = modeltest::read<TAppointmentPrefs>(prefs.SaveToBytes());
  // The last number given is stored too, so numbering can go on after loading.
  EXPECT_EQ(back->GetLastCategoryID(), 2);
  ASSERT_NE(back->FindCategory(2), nullptr);

  auto other = TCategory::Create(nullptr);
  other->Text = "Other";
  other->ID = 40;
  // The new tree takes the old one's place: one component remains, it is the very object passed
  // in, and the old IDs are no longer found.
  prefs.AssignCategories(other);
  EXPECT_EQ(prefs.ComponentCount(), 1);
  EXPECT_EQ(prefs.GetRootCategory(), other.get());
  EXPECT_EQ(prefs.FindCategory(2), nullptr);
}

TEST_F(AppointmentsTest, CategoryNumbersStopAt255) {
  TAppointmentPrefs prefs;
  prefs.SetLastCategoryID(254);
  TCategory category;
  prefs.AssignNextCategoryID(category);
  EXPECT_EQ(category.ID, 255);
  TCategory next;
  try {
    prefs.AssignNextCategoryID(next);
    FAIL();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No more appointment categories can be added.");
  }
  // A refused request leaves both the category and the counter as they were.
  EXPECT_EQ(next.ID, 0);
  EXPECT_EQ(prefs.GetLastCategoryID(), 255);
}

}  // namespace

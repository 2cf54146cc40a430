// The staff list: members in three lists, staff numbers, names, and its stream form
// against Free Pascal's writer.

#include "model/ModelClasses.h"
#include "model/StaffUnit.h"
#include "model/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::patched;
using modeltest::read;

// The classes are registered before each test because reading a stream looks them up by the names
// stored in it.
class StaffTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// The list that ModelFixtures.pas writes to staff.bin.
std::shared_ptr<TStaff> fixtureStaff() {
  // Members are added through the raw lists and given their IDs by hand, which bypasses the
  // numbering of NewDentist and its siblings. Fields left alone, such as the second dentist's
  // initials, show how defaults are written and read.
  auto staff = std::make_shared<TStaff>();
  staff->SetID(12345);
  staff->SetRevision(5);
  TDentist* d = static_cast<TDentist*>(staff->GetList(TStaffType::stDentist).Add());
  d->ID = 1;
  d->Code = "DR1";
  d->Name = "Dr Anne Smith";
  d->Address = "1 High Street, Arvale";
  d->HomePhone = "01234 567890";
  d->Mobile = "07700 900123";
  d->Email = "anne@example.org";
  d->IsIn = true;
  d->RootCategoryID = 12;
  d->Color = 0x00FF8000;
  d->Notes = "Mondays to Wednesdays";
  d->SetInitials("AS");
  d->Order = 1;
  d->NHSNumber = "123456";
  d->StampName = "A SMITH BDS";
  d->Qualifications = "BDS";
  d->FeeScaleID = 5;
  d->EdiPin = 1234;
  d->SlotsPerHour = 6;
  d = static_cast<TDentist*>(staff->GetList(TStaffType::stDentist).Add());
  d->ID = 7;
  d->Name = "Dr Bob Jones";
  d->Visible = false;
  auto* h = static_cast<THygienist*>(staff->GetList(TStaffType::stHygienist).Add());
  h->ID = 4;
  h->Name = "Hanna Hall";
  h->SetInitials("HH");
  h->Color = 255;
  h->Order = -2;
  auto* m = static_cast<TStaffMember*>(staff->GetList(TStaffType::stStaff).Add());
  m->ID = 3;
  m->Name = "Rita Reid";
  m->Order = 300;
  // Deliberately below the highest ID in use, 7, so that reading can show the number being worked
  // out again.
  staff->SetLastID(3);
  return staff;
}

TEST_F(StaffTest, WritesAsFreePascalDoes) {
  // Compared as hex text so that a mismatch shows which bytes differ.
  EXPECT_EQ(hexOf(fixtureStaff()->SaveToBytes()), hexOf(fixture("staff.bin")));
  EXPECT_EQ(hexOf(TStaff().SaveToBytes()), hexOf(fixture("staff-empty.bin")));
}

TEST_F(StaffTest, ReadsFreePascalsStream) {
  auto staff = read<TStaff>(fixture("staff.bin"));
  ASSERT_TRUE(staff);
  // The 12345 given to the list has no effect, as a staff list keeps its fixed ID.
  EXPECT_EQ(staff->GetID(), TStaff::FixedID);
  EXPECT_EQ(staff->GetRevision(), 5);
  ASSERT_EQ(staff->DentistCount(), 2);
  ASSERT_EQ(staff->HygienistCount(), 1);
  ASSERT_EQ(staff->StaffMemberCount(), 1);

  const TDentist* anne = staff->GetDentist(0);
  EXPECT_EQ(anne->ID, 1);
  EXPECT_EQ(anne->Code, "DR1");
  EXPECT_EQ(anne->Name, "Dr Anne Smith");
  EXPECT_EQ(anne->Address, "1 High Street, Arvale");
  EXPECT_EQ(anne->HomePhone, "01234 567890");
  EXPECT_EQ(anne->Mobile, "07700 900123");
  EXPECT_EQ(anne->Email, "anne@example.org");
  EXPECT_TRUE(anne->IsIn);
  EXPECT_EQ(anne->RootCategoryID, 12);
  EXPECT_EQ(anne->Color, 0x00FF8000u);
  EXPECT_EQ(anne->Notes, "Mondays to Wednesdays");
  EXPECT_EQ(anne->GetInitials(), "AS");
  EXPECT_EQ(anne->Order, 1);
  EXPECT_TRUE(anne->Visible);
  EXPECT_EQ(anne->NHSNumber, "123456");
  EXPECT_EQ(anne->StampName, "A SMITH BDS");
  EXPECT_EQ(anne->Qualifications, "BDS");
  EXPECT_EQ(anne->FeeScaleID, 5);
  EXPECT_EQ(anne->EdiPin, 1234);
  EXPECT_EQ(anne->SlotsPerHour, 6);

  EXPECT_FALSE(staff->GetDentist(1)->Visible);
  // The second dentist never had this set, so it reads as the default.
  EXPECT_EQ(staff->GetDentist(1)->SlotsPerHour, 0);
  EXPECT_EQ(staff->GetHygienist(0)->Order, -2);
  EXPECT_EQ(staff->GetHygienist(0)->ClassName(), "THygienist");
  EXPECT_EQ(staff->GetOtherStaffMember(0)->ClassName(), "TStaffMember");
  EXPECT_EQ(staff->GetOtherStaffMember(0)->Order, 300);

  // LastID is what the members imply (1, 7, 4, 3), not the stored 3.
  EXPECT_EQ(staff->GetLastID(), 7);
  // One more than the highest ID in any of the three lists: 7 + 1.
  EXPECT_EQ(staff->NewStaffMember()->ID, 8);
}

// The three lists share one run of numbers, so a dentist, a hygienist and another member get 1, 2
// and 3, not 1 each.
TEST_F(StaffTest, EmptyListReadsBackAndNumbersFromOne) {
  auto staff = read<TStaff>(fixture("staff-empty.bin"));
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->GetLastID(), 0);
  EXPECT_EQ(staff->NewDentist()->ID, 1);
  EXPECT_EQ(staff->NewHygienist()->ID, 2);
  EXPECT_EQ(staff->NewOfType(TStaffType::stStaff)->ID, 3);
  EXPECT_EQ(staff->GetHygienist(0)->ClassName(), "THygienist");
  EXPECT_EQ(staff->GetLastID(), 3);
}

TEST_F(StaffTest, AlwaysTheFixedID) {
  TStaff staff;
  // The setter accepts the value without an error and ignores it.
  staff.SetID(42);
  EXPECT_EQ(staff.GetID(), 0x7FFFFFFE);
  // A stream carrying another ID still reads back with the fixed one.
  const QByteArray other = patched(fixture("staff-empty.bin"),
                                   QByteArray("\x02" "ID" "\x04\xFE\xFF\xFF\x7F", 8),
                                   QByteArray("\x02" "ID" "\x02\x05", 5));
  // The patch replaces the stored bytes FE FF FF 7F, which are 0x7FFFFFFE with the low byte first,
  // by a one-byte 5. The lengths are given because the pieces are raw bytes, not text.
  auto staff2 = read<TStaff>(other);
  ASSERT_TRUE(staff2);
  EXPECT_EQ(staff2->GetID(), 0x7FFFFFFE);
}

TEST_F(StaffTest, NamesAndLookUps) {
  auto staff = read<TStaff>(fixture("staff.bin"));
  ASSERT_TRUE(staff);
  // A member with initials shows them, one without shows the number in square brackets, and a
  // number nobody has gets a star. So 7 gives "[7]" and 9 gives "*9"; zero and negative numbers
  // are simply not found.
  const struct {
    int32_t id;
    const char* name;
  } names[] = {{1, "AS"}, {7, "[7]"}, {4, "HH"}, {3, "[3]"}, {9, "*9"}, {0, "*0"}, {-2, "*-2"}};
  for (const auto& c : names) EXPECT_EQ(staff->GetStaffName(c.id), c.name) << c.id;

  EXPECT_EQ(staff->GetByID(4), staff->GetHygienist(0));
  EXPECT_EQ(staff->FindByID(3), staff->GetOtherStaffMember(0));
  // FindByID answers null for an unknown number, while GetByID below throws; callers choose by
  // whether absence is an error.
  EXPECT_EQ(staff->FindByID(9), nullptr);
  try {
    staff->GetByID(9);
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No staff member with ID 9");
  }
  EXPECT_EQ(staff->CountOfType(TStaffType::stDentist), 2);
  EXPECT_EQ(staff->GetOfType(TStaffType::stHygienist, 0)->ID, 4);
  // There is one other staff member, so index 1 is just past the end.
  EXPECT_THROW(staff->GetOfType(TStaffType::stStaff, 1), EListError);
}

// Nothing stops two members from having the same ID. The dentist is added last and still wins,
// because the dentists' list is searched first.
TEST_F(StaffTest, FindByIDTakesTheFirstMatchInListOrder) {
  TStaff staff;
  staff.NewStaffMember()->ID = 5;
  staff.NewHygienist()->ID = 5;
  TDentist* dentist = staff.NewDentist();
  dentist->ID = 5;
  EXPECT_EQ(staff.FindByID(5), dentist);
}

TEST_F(StaffTest, ListStaffInTypeOrder) {
  auto staff = read<TStaff>(fixture("staff.bin"));
  ASSERT_TRUE(staff);
  // The stale entry shows that the list is emptied before it is filled.
  TStaffList list{{"stale", 99}};
  // With true, members who aren't visible are left out, which removes Dr Bob Jones.
  staff->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}, list, true);
  EXPECT_EQ(list, (TStaffList{{"Dr Anne Smith", 1}, {"Hanna Hall", 4}}));

  // Naming the other staff first changes nothing: a set has no order, and dentists still come
  // first.
  staff->ListStaff(TStaffTypes{TStaffType::stStaff, TStaffType::stDentist}, list, false);
  EXPECT_EQ(list, (TStaffList{{"Dr Anne Smith", 1}, {"Dr Bob Jones", 7}, {"Rita Reid", 3}}));

  staff->ListStaff(TStaffTypes{}, list, false);
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(StaffTest, StaffNumbersStopAt255) {
  TStaff staff;
  // Moving the counter to 254 reaches the limit without creating that many members; the next
  // number, 255, is the last one allowed.
  staff.SetLastID(254);
  EXPECT_EQ(staff.NewDentist()->ID, 255);
  for (TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff}) {
    try {
      staff.NewOfType(type);
      ADD_FAILURE() << "number 256 handed out";
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(),
                "No more staff members can be added: staff numbers cannot go above 255.");
    }
  }
  // The refused calls must leave no half-made member in a list and must not move the counter.
  EXPECT_EQ(staff.DentistCount(), 1);
  EXPECT_EQ(staff.HygienistCount(), 0);
  EXPECT_EQ(staff.StaffMemberCount(), 0);
  EXPECT_EQ(staff.GetLastID(), 255);
}

TEST_F(StaffTest, StoredNumbersAbove255ReadAndWriteUnchanged) {
  TStaff staff;
  // Adding through the raw list leaves the counter at 0, which the byte comparison at the end
  // relies on.
  staff.GetList(TStaffType::stStaff).Add();
  staff.GetOtherStaffMember(0)->ID = 300;
  auto copy = read<TStaff>(staff.SaveToBytes());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetOtherStaffMember(0)->ID, 300);
  EXPECT_EQ(copy->GetLastID(), 300);
  // The limit applies to handing out new numbers, not to stored ones: 301 is refused though 300
  // was read.
  EXPECT_THROW(copy->NewStaffMember(), EArvaleError);
  // The copy differs from the source only in the counter, which reading raised from 0 to 300. That
  // is 0x012C, stored low byte first as 2C 01 and needing a wider integer form, hence nine bytes
  // instead of eight.
  EXPECT_EQ(copy->SaveToBytes(), staff.SaveToBytes().replace(QByteArray("LastID\x02\x00", 8),
                                                             QByteArray("LastID\x03\x2C\x01", 9)));
}

TEST_F(StaffTest, InitialsAreCutToThree) {
  TStaffMember member;
  member.SetInitials("ABCDE");
  EXPECT_EQ(member.GetInitials(), "ABC");
  // The length byte goes from 2 to 5 along with the text, so the stream stays well formed and the
  // cut to three happens on reading as well.
  const QByteArray longer = patched(fixture("staff.bin"), QByteArray("Initials\x06\x02" "AS", 12),
                                    QByteArray("Initials\x06\x05" "ABCDE", 15));
  auto staff = read<TStaff>(longer);
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->GetDentist(0)->GetInitials(), "ABC");
}

TEST_F(StaffTest, SetListCopiesMembersOfItsClassOnly) {
  auto staff = read<TStaff>(fixture("staff.bin"));
  ASSERT_TRUE(staff);

  TCollection dentists(TDentist::StaticClass());
  auto* d = static_cast<TDentist*>(dentists.Add());
  d->ID = 20;
  d->Name = "Dr New";
  d->EdiPin = 77;
  // The old members are replaced by copies, so the two fixture dentists give way to one, and the
  // caller keeps its own object.
  staff->SetList(TStaffType::stDentist, dentists);
  ASSERT_EQ(staff->DentistCount(), 1);
  EXPECT_NE(staff->GetDentist(0), d);
  EXPECT_EQ(staff->GetDentist(0)->Name, "Dr New");
  EXPECT_EQ(staff->GetDentist(0)->EdiPin, 77);

  // Plain staff members are not dentists: refused, and the list keeps its members.
  TCollection others(TStaffMember::StaticClass());
  others.Add();
  static_cast<TStaffMember*>(others.Add())->ID = 21;
  try {
    staff->SetList(TStaffType::stDentist, others);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "Cannot assign a TStaffMember to a TDentist");
  }
  // A refused list must not cost the existing members, so the class check has to come before
  // anything is removed.
  ASSERT_EQ(staff->DentistCount(), 1);
  EXPECT_EQ(staff->GetDentist(0)->ID, 20);

  // Dentists may become other staff (a dentist is a staff member).
  staff->SetList(TStaffType::stStaff, dentists);
  // The copy takes the class of the receiving list, not that of its source.
  EXPECT_EQ(staff->GetOtherStaffMember(0)->ClassName(), "TStaffMember");
  EXPECT_EQ(staff->GetOtherStaffMember(0)->Name, "Dr New");
}

TEST_F(StaffTest, UnknownPropertyOrTruncatedStreamFailsTheRead) {
  const QByteArray bytes = fixture("staff.bin");
  // Cuts the stream at each length from nothing to one byte short; wherever it ends, the read must
  // fail and not return a partly filled list.
  for (qsizetype n = 0; n < bytes.size(); ++n)
    EXPECT_THROW(ComponentFromBytes(bytes.left(n)), EReadError) << "cut at " << n;
  // The new name has the same length as the old one, so the stream is still well formed and only
  // the unknown name can make the read fail.
  const QByteArray unknown = patched(bytes, QByteArray("\x06" "LastID", 7), QByteArray("\x06" "LostID", 7));
  EXPECT_THROW(ComponentFromBytes(unknown), EReadError);
}

}  // namespace

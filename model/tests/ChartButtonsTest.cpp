// Chart layouts and treatment buttons: their stream against Free Pascal's, the older
// single-icon form, bad bytes, and what a button adds to a course.

#include "model/ChartButtons.h"

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FixedClock.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

// Bytes of a literal, NULs included.
template <std::size_t N>
QByteArray B(const char (&text)[N]) { return QByteArray(text, N - 1); }

// Registers the model classes before each test, since a stream names the class of each component
// in it and reading a name that is not registered raises EClassNotFound.
class ChartButtonsTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// NewButton hands back the base button type; the cast holds because the class passed in is
// TTreatmentButton itself. The layout keeps the button, so callers may use the pointer while the
// layout lives.
TTreatmentButton* treatmentButton(TChartLayout& layout) {
  return static_cast<TTreatmentButton*>(layout.NewButton(TTreatmentButton::StaticClass()));
}

// Quadrants count from 1 and the arrays from 0, hence q - 1. Surfaces come as raw set bits, so
// 0x50 is bits 4 and 6. An empty {} for either array sets zeros in all four quadrants.
void setQuadrants(TChartTreatmentInfo& info, std::array<int32_t, 4> icons, std::array<uint8_t, 4> surfaces) {
  for (int q = 1; q <= 4; ++q) {
    info.SetIconID(q, icons[std::size_t(q - 1)]);
    info.SetSurfaceInfo(q, TSurfaces(TSet<TSurface>::FromBits(surfaces[std::size_t(q - 1)])));
  }
}

// The layout the Free Pascal fixture program writes into chartlayout.bin.
std::shared_ptr<TChartLayout> fixtureLayout() {
  // Values and order must match chartlayout.bin byte for byte, so a change here needs a new
  // fixture and the other way round.
  auto layout = std::make_shared<TChartLayout>();
  layout->SetID(12);
  layout->SetRevision(2);
  layout->SetLayoutName(QStringLiteral("Restorative"));
  TTreatmentButton* fillings = treatmentButton(*layout);
  fillings->Caption = QStringLiteral("Fillings");
  fillings->Bold = true;
  TChartTreatmentInfo* amalgam = fillings->AddTreatment(0, "1411", "Amalgam filling", "");
  // 70000 does not fit in 16 bits and -2 needs a sign, so a narrower or unsigned icon field would
  // show up.
  setQuadrants(*amalgam, {101, 300, 70000, -2}, {0x50, 0x41, 0x00, 0x7F});
  amalgam->SetCaption(1, QStringLiteral("MO"));
  // Eleven characters for a slot of seven: this reads back as "Occlus.".
  amalgam->SetCaption(3, QStringLiteral("Occlus.tail"));
  // The button ends up with icon 5 from this call, as the first treatment gave 0. An icon other
  // than 0 stays, as 17 does against 18 in AddAndListTreatments.
  TChartTreatmentInfo* composite = fillings->AddTreatment(5, "1412", "Composite filling", "White");
  composite->Options = TChartOptions{coToothSpecific, coLinkSurfaces};
  setQuadrants(*composite, {9, 9, 9, 9}, {1, 2, 4, 8});
  TTreatmentButton* extraction = treatmentButton(*layout);
  extraction->SiteIndex = 3;
  extraction->Caption = QStringLiteral("Extraction");
  extraction->AddTreatment(9029, "2101", "Extraction", "")->Options = TChartOptions{};
  return layout;
}

// Takes in 0 and 5 beside the four quadrants, so an expected text begins and ends with "0/0/" when
// the neighbours read as empty.
QString quadrantsOf(const TChartTreatmentInfo& info) {
  QStringList out;
  for (int q = 0; q <= 5; ++q)
    out << QStringLiteral("%1/%2/%3").arg(info.GetIconID(q)).arg(info.GetSurfaceInfo(q).Bits()).arg(info.GetCaption(q));
  return out.join(u' ');
}

}  // namespace

TEST_F(ChartButtonsTest, LayoutBytesEqualFreePascalsBothWays) {
  const QByteArray stored = fixture("chartlayout.bin");
  EXPECT_EQ(hexOf(fixtureLayout()->SaveToBytes()), hexOf(stored));

  auto layout = read<TChartLayout>(stored);
  ASSERT_TRUE(layout);
  EXPECT_EQ(hexOf(layout->SaveToBytes()), hexOf(stored));
  EXPECT_EQ(layout->GetLayoutName(), "Restorative");
  ASSERT_EQ(layout->ButtonCount(), 2);
  auto* fillings = dynamic_cast<TTreatmentButton*>(layout->GetButton(0));
  ASSERT_TRUE(fillings);
  EXPECT_EQ(fillings->IconID, 5);
  EXPECT_TRUE(fillings->Bold);
  ASSERT_EQ(fillings->TreatmentCount(), 2);
  // Surface bits print in decimal: 0x50 is 80, 0x41 is 65 and 0x7F is 127.
  EXPECT_EQ(quadrantsOf(*fillings->GetTreatment(0)),
            "0/0/ 101/80/MO 300/65/ 70000/0/Occlus. -2/127/ 0/0/");
  EXPECT_EQ(fillings->GetTreatment(1)->Options, (TChartOptions{coToothSpecific, coLinkSurfaces}));
  EXPECT_EQ(fillings->GetTreatment(1)->Modifier, "White");
  EXPECT_EQ(layout->GetButton(1)->IconID, 9029);
  EXPECT_EQ(layout->GetButton(1)->SiteIndex, 3);
}

TEST_F(ChartButtonsTest, OlderTreatmentsGiveTheirSingleIconToQuadrantsWithout) {
  auto layout = read<TChartLayout>(fixture("chartlayout-old.bin"));
  ASSERT_TRUE(layout);
  auto* button = dynamic_cast<TTreatmentButton*>(layout->GetButton(0));
  ASSERT_TRUE(button);
  // The rows follow the order of the treatments in the fixture, as i picks both. In the second,
  // quadrants 1 and 3 keep 7 and 9 while the others take 55; in the third, 66 fills all but
  // quadrant 2. So it does not matter which property comes first in the stream.
  const struct {
    const char* form;
    std::array<int32_t, 4> icons;
  } cases[] = {
      {"only IconID", {55, 55, 55, 55}},
      {"IconID before SurfaceInfo", {7, 55, 9, 55}},
      {"IconID after SurfaceInfo", {66, 8, 66, 66}},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].form);
    for (int q = 1; q <= 4; ++q) EXPECT_EQ(button->GetTreatment(i)->GetIconID(q), cases[i].icons[std::size_t(q - 1)]);
  }
  // Written again, the icons go into "SurfaceInfo" and "IconID" is gone.
  const QByteArray again = layout->SaveToBytes();
  EXPECT_EQ(again.count("SurfaceInfo"), 3);
  EXPECT_EQ(again.count("IconID"), 1);  // the button's own
  auto reread = read<TChartLayout>(again);
  EXPECT_EQ(static_cast<TTreatmentButton*>(reread->GetButton(0))->GetTreatment(0)->GetIconID(4), 55);
}

TEST_F(ChartButtonsTest, BadExtraPropertiesAreReadErrorsNamingThem) {
  const QByteArray stored = fixture("chartlayout.bin");
  // The name follows its length byte (11 letters), and the size is four bytes, low byte first:
  // 0x14 is 20, made up of four icons of four bytes and then four surface bytes.
  const QByteArray surfaceInfo = B("\x0bSurfaceInfo\x0a\x14\x00\x00\x00");
  // The literal is split after \x08 because C and a are hex digits and would be drawn into the
  // escape. Its 0x20 bytes are four captions of one length byte and seven characters.
  const QByteArray captions = B("\x08" "Captions\x0a\x20\x00\x00\x00");
  // Each patch changes size and data together: the first drops a byte of icon 101 (0x65), the
  // second puts in an extra zero. The rest of the stream still lines up, so the wrong size alone
  // makes the read fail.
  const struct {
    const char* name;
    QByteArray from, to;
    const char* property;
  } cases[] = {
      {"SurfaceInfo of 19 bytes", surfaceInfo + B("\x65\x00"), B("\x0bSurfaceInfo\x0a\x13\x00\x00\x00\x00"), "SurfaceInfo"},
      {"Captions of 33 bytes", captions + B("\x02MO"), B("\x08" "Captions\x0a\x21\x00\x00\x00\x02MO"), "Captions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bad = patched(stored, c.from, c.to);
    // The message has to be looked at, hence a try block; a read that succeeds reaches
    // ADD_FAILURE.
    try {
      ComponentFromBytes(bad);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_TRUE(e.message().contains(QLatin1String(c.property))) << e.message().toStdString();
    }
  }
}

TEST_F(ChartButtonsTest, OverlongCaptionsAndStraySurfaceBitsAreCut) {
  // Caption 1 claims 9 characters; quadrant 4's surface byte has the eighth bit set.
  QByteArray bytes = patched(fixture("chartlayout.bin"), B("\x02MO\x00\x00\x00\x00\x00"), B("\x09MOABCDE"));
  // The surface bytes of the four quadrants lie side by side, so the last byte of this pattern is
  // quadrant 4's.
  bytes = patched(bytes, B("\x50\x41\x00\x7f"), B("\x50\x41\x00\xff"));
  auto layout = read<TChartLayout>(bytes);
  ASSERT_TRUE(layout);
  TChartTreatmentInfo* info = static_cast<TTreatmentButton*>(layout->GetButton(0))->GetTreatment(0);
  EXPECT_EQ(info->GetCaption(1), "MOABCDE");
  EXPECT_EQ(info->GetSurfaceInfo(4).Bits(), 0x7Fu);

  TTreatmentCourse course;
  // Tooth 44 lies in quadrant 4, so the new item takes the surfaces that were cut on reading.
  static_cast<TTreatmentButton*>(layout->GetButton(0))->ApplyTreatment(nullptr, course, info, 44, false);
  EXPECT_EQ(course.GetTreatment(0)->GetSurfaces().Bits(), 0x7Fu);
}

TEST_F(ChartButtonsTest, QuadrantsOutsideOneToFourReadNothingAndSetNothing) {
  TChartTreatmentInfo info;
  for (int q : {0, 5, -1, 1000}) {
    info.SetIconID(q, 3);
    info.SetSurfaceInfo(q, TSurfaces{sfBuccal});
    info.SetCaption(q, QStringLiteral("X"));
  }
  EXPECT_EQ(quadrantsOf(info), "0/0/ 0/0/ 0/0/ 0/0/ 0/0/ 0/0/");
  // The setters must leave the options alone too; these two are what a new info starts with.
  EXPECT_EQ(info.Options, (TChartOptions{coToothSpecific, coIcon}));
}

// Index 2 exists but fails the cast, while index 3 is past the end, so the two raise different
// errors. In the last check both class names have sixteen letters, so the length byte 0x10 fits
// either, and the SiteIndex of 3 picks out the second button.
TEST_F(ChartButtonsTest, ChildrenThatAreNoButtonsCountButCannotBeTaken) {
  auto layout = fixtureLayout();
  layout->InsertComponent(std::make_shared<TChartLayout>());
  EXPECT_EQ(layout->ButtonCount(), 3);
  EXPECT_THROW(layout->GetButton(2), EInvalidCast);
  EXPECT_THROW(layout->GetButton(3), EListError);
  EXPECT_THROW(layout->NewButton(TChartLayout::StaticClass()), EInvalidCast);
  // A base button is stored under its class, which no stream can name.
  EXPECT_THROW(ComponentFromBytes(patched(fixtureLayout()->SaveToBytes(), B("\x10TTreatmentButton\x00\x09SiteIndex\x02\x03"),
                                          B("\x10TChartButtonInfo\x00\x09SiteIndex\x02\x03"))),
               EClassNotFound);
}

TEST_F(ChartButtonsTest, IconForCodeIsTheQuadrantIconOfTheFirstTreatmentWithTheCode) {
  auto layout = fixtureLayout();
  auto* later = treatmentButton(*layout);
  setQuadrants(*later->AddTreatment(0, "1411", "Again", ""), {1, 2, 3, 4}, {});
  // The later button's icons 1 to 4 must not appear, as the search ends at the first match. "2101"
  // gives 0 because 9029 went to its button and not to its quadrants; an unknown code or a
  // quadrant outside 1 to 4 gives 0 as well.
  const struct {
    const char* code;
    int quadrant;
    int32_t icon;
  } cases[] = {
      {"1411", 1, 101}, {"1411", 3, 70000}, {"1411", 4, -2}, {"1412", 2, 9},
      {"2101", 1, 0},   {"9999", 1, 0},     {"1411", 0, 0},  {"1411", 5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout->GetIconForCode(QString::fromLatin1(c.code), c.quadrant, false), c.icon) << c.code << " " << c.quadrant;
    EXPECT_EQ(layout->GetIconForCode(QString::fromLatin1(c.code), c.quadrant, true), c.icon);
  }
}

TEST_F(ChartButtonsTest, AddAndListTreatments) {
  TChartLayout layout;
  TTreatmentButton* button = treatmentButton(layout);
  TChartTreatmentInfo* a = button->AddTreatment(17, "1411", "Filling", "MOD");
  EXPECT_EQ(button->IconID, 17);
  EXPECT_EQ(a->GetIconID(1), 0);
  TChartTreatmentInfo* b = button->AddTreatment(18, "2101", "Extraction", "");
  // The stale entry shows that ListTreatments replaces what the list held.
  TObjectLines lines{{QStringLiteral("stale"), nullptr}};
  button->ListTreatments(lines);
  EXPECT_EQ(lines, (TObjectLines{{QStringLiteral("Filling"), a}, {QStringLiteral("Extraction"), b}}));
  EXPECT_THROW(button->GetTreatment(2), EListError);

  // The setter copies.
  TTreatmentButton other;
  other.SetTreats(button->GetTreats());
  ASSERT_EQ(other.TreatmentCount(), 2);
  EXPECT_NE(other.GetTreatment(0), a);
  EXPECT_EQ(other.GetTreatment(0)->Modifier, "MOD");

  // The base button lists nothing and adds nothing.
  TChartButtonInfo plain;
  // The list still holds the two lines from above, so the base method does not even clear it.
  plain.ListTreatments(lines);
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(ChartButtonsTest, ApplyTreatmentFillsOneNewItemInOneReport) {
  testsupport::FixedClock clock(45500.75);
  TChartTreatmentInfo info;
  info.TreatmentCode = QStringLiteral("1411");
  setQuadrants(info, {11, 22, 33, 44}, {0x01, 0x50, 0x02, 0x04});
  info.SetCaption(2, QStringLiteral("MO"));
  TTreatmentButton button;

  // The tens digit of the tooth gives the quadrant: 26 is in 2, and deciduous 75 is in 3, as 5 to
  // 8 stand for 1 to 4. Without a tooth there is no quadrant, so icon, surfaces and caption stay
  // empty.
  const struct {
    const char* name;
    int32_t tooth;
    bool complete;
    int32_t icon;
    uint32_t surfaces;
    const char* caption;
  } cases[] = {
      {"no tooth", 0, false, 0, 0, ""},
      {"tooth 26", 26, false, 22, 0x50, "MO"},
      {"tooth 26 completed", 26, true, 22, 0x50, "MO"},
      {"deciduous 75 (quadrant 3)", 75, false, 33, 0x02, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTreatmentCourse course;
    std::vector<TTreatmentChanges> reports;
    course.Treatments().SetOnChange([&](TTreatment&, uint8_t kind, TTreatmentChanges changes) {
      if (kind == TTreatmentCollection::KindChanged) reports.push_back(changes);
    });
    button.ApplyTreatment(nullptr, course, &info, c.tooth, c.complete);
    ASSERT_EQ(course.TreatmentCount(), 1);
    const auto item = course.GetTreatment(0);
    EXPECT_EQ(item->GetText(), "1411");
    EXPECT_EQ(item->GetTooth(), c.tooth);
    EXPECT_EQ(item->GetIconID(), c.icon);
    EXPECT_EQ(item->GetSurfaces().Bits(), c.surfaces);
    EXPECT_EQ(item->Caption, c.caption);
    EXPECT_EQ(item->GetComplete(), c.complete);
    // The clock stands at 45500.75; a completed item gets the day without the time, and one not
    // completed keeps 0.
    EXPECT_EQ(item->GetDate(), c.complete ? 45500.0 : 0.0);
    // The new item's own report, then one for everything the button filled in.
    EXPECT_EQ(reports.size(), 2u);
  }

  // Anything but a chart treatment adds nothing.
  TTreatmentCourse course;
  // A button is an object of the wrong class here, which must be passed over just like null.
  button.ApplyTreatment(nullptr, course, &button, 26, true);
  button.ApplyTreatment(nullptr, course, nullptr, 26, true);
  EXPECT_EQ(course.TreatmentCount(), 0);
}

// The chart button treatment editor on a treatment of its own, and the chart icons:
// which tile an icon ID names, and one captioned icon drawn pixel for pixel as the
// committed picture shows it.

#include "patient/ChartTreatmentFrm.h"

#include "model/ChartButtons.h"
#include "model/ModelClasses.h"
#include "model/eDentalUtils.h"
#include "patient/ChartIcons.h"
#include "platform/testsupport/TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString surfaces(const char* letters) {
  return TeDentalUtils::SurfacesText(TeDentalUtils::ParseSurfaces(QString::fromLatin1(letters)));
}

class ChartTreatmentFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    TIconCombo::TItems items{{QStringLiteral("None"), 0}};
    for (int32_t id = 9001; id <= 9240; ++id) items.append({QString::number(id), id});
    form.SetIconItems(items);
    form.SetCodeLookup([](TChartTreatmentForm&, const QString& code, bool& found, QString& description) {
      found = code == QStringLiteral("1411");
      description = found ? QStringLiteral("Amalgam filling") : QString();
    });
    treatment = static_cast<TChartTreatmentInfo*>(button.AddTreatment(0, "0101", "Examination", ""));
    treatment->SetIconID(1, 0);
    treatment->SetIconID(2, -1);
    treatment->SetIconID(3, 9005);
    treatment->SetIconID(4, 9240);
    for (int q = 1; q <= 4; ++q) treatment->SetCaption(q, QStringLiteral("C%1").arg(q));
    treatment->SetSurfaceInfo(3, TeDentalUtils::ParseSurfaces(QStringLiteral("BL")));
  }

  TTreatmentButton button;
  TChartTreatmentInfo* treatment = nullptr;
  TChartTreatmentForm form;
};

}  // namespace

TEST_F(ChartTreatmentFormTest, ShowsTheTreatmentItIsGiven) {
  EXPECT_EQ(form.windowTitle(), "Chart Button Treatment");
  EXPECT_FALSE(form.OKButton()->isEnabled());
  form.SetTreatment(treatment);
  EXPECT_TRUE(form.OKButton()->isEnabled());
  // The stored description, not the look-up's.
  EXPECT_EQ(form.CodeEdit()->text(), "0101");
  EXPECT_EQ(form.DescriptionEdit()->text(), "Examination");
  EXPECT_TRUE(form.ModifierCombo()->isHidden());
  const struct {
    int quadrant;
    int index;  // of the chosen icon item
    const char* caption;
    QString surfaces;
  } quadrants[] = {{1, 0, "C1", ""}, {2, -1, "C2", ""}, {3, 5, "C3", surfaces("BL")}, {4, 240, "C4", ""}};
  for (const auto& q : quadrants) {
    SCOPED_TRACE(q.quadrant);
    EXPECT_EQ(form.IconCombo(q.quadrant)->currentIndex(), q.index);
    EXPECT_EQ(form.CaptionEdit(q.quadrant)->text(), q.caption);
    EXPECT_EQ(form.SurfacesEdit(q.quadrant)->text(), q.surfaces);
  }
  EXPECT_TRUE(form.ToothSpecificCheckbox()->isChecked());
  EXPECT_TRUE(form.IconCheckbox()->isChecked());
  EXPECT_FALSE(form.LinkCaptionsCheck()->isChecked());
  // The blocks as the mouth is seen: upper right above lower right, left of upper left.
  form.resize(700, 500);
  form.show();
  const auto at = [this](int q) { return form.IconCombo(q)->mapTo(&form, QPoint(0, 0)); };
  EXPECT_LT(at(1).x(), at(2).x());
  EXPECT_LT(at(4).x(), at(3).x());
  EXPECT_LT(at(1).y(), at(4).y());
  EXPECT_LT(at(2).y(), at(3).y());
}

TEST_F(ChartTreatmentFormTest, LinksAndStoresWhatIsTyped) {
  form.SetTreatment(treatment);
  form.show();
  // Checking "Link captions" copies quadrant 1's caption; typing in any edit fills all.
  form.LinkCaptionsCheck()->click();
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(form.CaptionEdit(q)->text(), "C1") << q;
  form.CaptionEdit(3)->clear();
  QTest::keyClicks(form.CaptionEdit(3), QStringLiteral("Occlusal"));
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(form.CaptionEdit(q)->text(), "Occlusa") << q;
  // Unchecked, an edit is its own.
  form.LinkCaptionsCheck()->click();
  QTest::keyClicks(form.CaptionEdit(2), QStringLiteral("X"));
  EXPECT_EQ(form.CaptionEdit(1)->text(), "Occlusa");

  // Surfaces are typed in either case and shown in upper case.
  QTest::keyClicks(form.SurfacesEdit(1), QStringLiteral("mod"));
  EXPECT_EQ(form.SurfacesEdit(1)->text(), "MOD");
  form.LinkSurfacesCheck()->click();
  EXPECT_EQ(form.SurfacesEdit(4)->text(), "MOD");
  form.LinkIconsCheck()->click();
  EXPECT_EQ(form.IconCombo(2)->currentIndex(), 0);
  form.LinkIconsCheck()->click();
  form.IconCombo(2)->setCurrentIndex(-1);

  // An unknown code empties the description; a known one fills it.
  form.CodeEdit()->setText(QStringLiteral("9999"));
  EXPECT_EQ(form.DescriptionEdit()->text(), "");
  form.CodeEdit()->setText(QStringLiteral("1411"));
  EXPECT_EQ(form.DescriptionEdit()->text(), "Amalgam filling");
  form.ToothSpecificCheckbox()->click();

  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(treatment->TreatmentCode, "1411");
  EXPECT_EQ(treatment->Description, "Amalgam filling");
  EXPECT_FALSE(treatment->Options.Contains(coToothSpecific));
  EXPECT_TRUE(treatment->Options.Contains(coLinkSurfaces));
  EXPECT_FALSE(treatment->Options.Contains(coLinkCaptions));
  const struct {
    int quadrant;
    int32_t icon;
    const char* caption;
  } stored[] = {{1, 0, "Occlusa"}, {2, -1, "Occlusa"}, {3, 0, "Occlusa"}, {4, 0, "Occlusa"}};
  for (const auto& s : stored) {
    SCOPED_TRACE(s.quadrant);
    EXPECT_EQ(treatment->GetIconID(s.quadrant), s.icon);
    EXPECT_EQ(treatment->GetCaption(s.quadrant), s.caption);
    EXPECT_EQ(TeDentalUtils::SurfacesText(treatment->GetSurfaceInfo(s.quadrant)), surfaces("MOD"));
  }
}

TEST_F(ChartTreatmentFormTest, CancelChangesNothing) {
  form.SetTreatment(treatment);
  form.show();
  form.CodeEdit()->setText(QStringLiteral("1411"));
  QTest::keyClicks(form.CaptionEdit(1), QStringLiteral("Z"));
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(treatment->TreatmentCode, "0101");
  EXPECT_EQ(treatment->Description, "Examination");
  EXPECT_EQ(treatment->GetCaption(1), "C1");
  EXPECT_EQ(treatment->GetIconID(2), -1);
}

TEST(ChartIconsTest, AnIconIDNamesATileOfTheSheet) {
  TChartIcons icons;
  const struct {
    int32_t id;
    int tile;
    QRect rect;
  } cases[] = {
      {0, -1, {}},
      {-3, -1, {}},
      {1, 1, {32, 0, 32, 32}},
      {239, 239, {288, 736, 32, 32}},
      {240, 240, {}},  // below the sheet
      {9000, 9000, {}},
      {9001, 0, {0, 0, 32, 32}},
      {9029, 28, {256, 64, 32, 32}},
      {9240, 239, {288, 736, 32, 32}},
      {9241, 240, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TChartIcons::TileOfID(c.id), c.tile) << c.id;
    EXPECT_EQ(icons.TileRect(c.id), c.rect) << c.id;
  }
  EXPECT_FALSE(icons.SheetFailed());
}

// Tile 9001 under the caption "MO" in bold 8-point DejaVu Sans, transparent where
// neither is drawn. ARVALE_UPDATE_FIXTURES=1 writes the picture again.
TEST(ChartIconsTest, ACaptionedIconIsDrawnAsThePictureShows) {
  TChartIcons icons;
  const QImage drawn = icons.DrawIcon(9001, QStringLiteral("MO"), QFont(QStringLiteral("DejaVu Sans"), 8)).copy();
  const QString fixture = testsupport::fixturePath(QStringLiteral("patient"), QStringLiteral("captioned-icon.png"));
  if (qEnvironmentVariableIntValue("ARVALE_UPDATE_FIXTURES") == 1) drawn.save(fixture);
  const QImage expected = QImage(fixture).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << fixture.toStdString();
  ASSERT_EQ(drawn.size(), expected.size());
  int differing = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (drawn.pixel(x, y) != expected.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
  // Where nothing is drawn the icon lets the chart show through.
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  // A caption box is white and kept one pixel inside the edges.
  const QImage wide = icons.DrawIcon(0, QStringLiteral("WWWWWWW"), QFont(QStringLiteral("DejaVu Sans"), 8)).copy();
  int top = 0;
  while (top < 32 && wide.pixel(1, top) != qRgb(255, 255, 255)) ++top;
  ASSERT_LT(top, 32);
  EXPECT_GE(top, 1);
  EXPECT_EQ(qAlpha(wide.pixel(0, top)), 0);
  EXPECT_EQ(wide.pixel(30, top), qRgb(255, 255, 255));
  EXPECT_EQ(qAlpha(wide.pixel(31, top)), 0);
}

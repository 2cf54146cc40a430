/*
 * Turns a constant table of button lines into a chart layout, one button with one treatment for
 * each line. A line whose icon is 0 has the tooth-specific option taken off its treatment and gets
 * no quadrant data. Any other line has the same icon, caption and surfaces set for each quadrant.
 * The order of the table is the order of the buttons, because the site index counts up as the
 * lines are read.
 */
#include "tools/genpractice/ChartLayout.h"

#include "model/eDentalUtils.h"

namespace {

// Chart icon IDs: the sheet's tile (ten a row) counted from 9001.
constexpr int32_t iconOfTile(int row, int column) { return 9001 + row * 10 + column; }
// These are columns of the icon sheet and the constants after them are rows:
// iconOfTile(OcclusalSquare, Composite) is 9001 + 2 * 10 + 1 = 9022.
constexpr int Amalgam = 0, Composite = 1, GlassIonomer = 2, Gold = 3, Red = 5;
constexpr int OcclusalSquare = 2, CrownOutline = 7, DiagonalSlash = 11, SmallDisc = 12;

struct TButtonLine {
  const char* caption;
  const char* code;
  const char* description;
  // Tile IDs start at 9001, so no tile can be mistaken for the 0 that the builder tests.
  int32_t icon;          // 0: an item for the whole mouth
  const char* surfaces;  // set on the item charted on a tooth
  const char* toothCaption;
};

const TButtonLine Buttons[] = {
    {"Exam", "0101", "Examination", 0, "", ""},
    {"X-ray", "0201", "Small film", 0, "", ""},
    {"S&P", "1001", "Scale and polish", 0, "", ""},
    {"Seal", "1021", "Fissure sealant", iconOfTile(SmallDisc, GlassIonomer), "O", ""},
    {"Amal 1", "1401", "Amalgam filling, one surface", iconOfTile(OcclusalSquare, Amalgam), "O", ""},
    {"Amal 2", "1402", "Amalgam filling, two surfaces", iconOfTile(OcclusalSquare, Amalgam), "MO", "MO"},
    {"Resin", "1421", "Resin filling, one surface", iconOfTile(OcclusalSquare, Composite), "O", ""},
    {"Crown", "6202", "Crown", iconOfTile(CrownOutline, Gold), "", ""},
    {"Extract", "2101", "Extraction", iconOfTile(DiagonalSlash, Red), "", ""},
};

}  // namespace

std::shared_ptr<TChartLayout> MakeEverydayChartLayout() {
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(QStringLiteral("Everyday"));
  int32_t site = 0;
  for (const TButtonLine& line : Buttons) {
    auto* button = static_cast<TTreatmentButton*>(layout->NewButton(TTreatmentButton::StaticClass()));
    button->SiteIndex = site++;
    button->Caption = QString::fromLatin1(line.caption);
    TChartTreatmentInfo* treatment = button->AddTreatment(line.icon, QString::fromLatin1(line.code),
                                                          QString::fromLatin1(line.description), QString());
    if (line.icon == 0) {
      treatment->Options.Exclude(coToothSpecific);
      continue;
    }
    // Quadrants are numbered from 1, so the loop includes QuadrantCount itself.
    for (int quadrant = 1; quadrant <= TChartTreatmentInfo::QuadrantCount; ++quadrant) {
      treatment->SetIconID(quadrant, line.icon);
      treatment->SetCaption(quadrant, QString::fromLatin1(line.toothCaption));
      treatment->SetSurfaceInfo(quadrant, TeDentalUtils::ParseSurfaces(QString::fromLatin1(line.surfaces)));
    }
  }
  return layout;
}

/*
 * Builds the form as named items at millimetre positions, fills them from patient, course and
 * dentist, and paints those that a draw call asks for. The layout's constructor creates the items;
 * SetData finds them by name and stores their values, leaving priced treatments to FillPricing.
 * Draw sets m_transform before it calls DrawValue, because the items read the scaling back through
 * the layout. Position codes and tooth marks are held by the layout itself and drawn after the
 * items, once a course has been set. Numbers too large for their cells are left blank and noted in
 * m_overflows.
 */
#include "claims/GP17Unit.h"

#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/eDentalUtils.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "store/Classes.h"

#include <QPainter>

#include <cmath>
#include <mutex>

ARVALE_DEFINE_CLASS(TGP17Item,
  prop<&TGP17Item::ItemName>("ItemName"),
  prop<&TGP17Item::CellType>("CellType").Default(ctCode),
  prop<&TGP17Item::Left>("Left"),
  prop<&TGP17Item::Top>("Top"),
  prop<&TGP17Item::Across>("Across").Default(1),
  prop<&TGP17Item::Down>("Down").Default(1),
  prop<&TGP17Item::Checkbox>("Checkbox"),
  prop<&TGP17Item::PrintOption>("PrintOption"),
  prop<&TGP17Item::GP17Types>("GP17Types"))
ARVALE_DEFINE_CLASS(TGP17Date, prop<&TGP17Date::GetWidth, &TGP17Date::SetWidth>("Width"))
ARVALE_DEFINE_CLASS(TGP17Box,
  prop<&TGP17Box::GetWidth, &TGP17Box::SetWidth>("Width"),
  prop<&TGP17Box::GetHeight, &TGP17Box::SetHeight>("Height"))
ARVALE_DEFINE_CLASS(TGP17Stamp)
ARVALE_DEFINE_CLASS(TGP17Chart)
ARVALE_DEFINE_CLASS(TGP17Teeth, prop<&TGP17Teeth::GetHeight, &TGP17Teeth::SetHeight>("Height"))
ARVALE_DEFINE_CLASS(TGP17Layout)

namespace {

struct CellSize {
  double width, height, gapAcross, gapDown;
};
// Indexed directly by TCellType, so the entries must stay in the order of that enumeration.
constexpr CellSize CellSizes[] = {{4.0, 5.5, 1.0, 2.0}, {4.0, 5.5, 1.0, 3.25}, {8.0, 4.0, 3.0, 3.0}};

const TGP17Types Paper{gp17_1};
const TGP17Types Both{gp17_1, gp17PR};
const TGP17Types Edi{gp17PR};

// Both pitches repeat the third CellSizes entry, size plus gap: 8 + 3 = 11 across and 4 + 3 = 7
// down. Change them together, or the codes and marks drift off the chart's cells.
constexpr double ChartPitch = 11.0;  // a chart cell and its gap
constexpr double ChartRowPitch = 7.0;

// The character's left edge in a cell that starts at the device pixel.
int CentredIn(int cellLeft, int cellWidthPx, int textWidth) { return cellLeft + (cellWidthPx + 1 - textWidth) / 2 + 1; }

// The top of a line of text in a cell of the height, from the device pixel.
int LineTop(int top, int cellHeightPx, const QFontMetrics& metrics) {
  // Half the spare height goes above the text: a cell of 20 pixels and a font of 15 give (20 - 15
  // + 1) / 2 = 3 pixels.
  return top + (cellHeightPx - metrics.height() + 1) / 2;
}

}  // namespace

// ---- TGP17Item ------------------------------------------------------------------------

TGP17Item::TGP17Item(const QString& name, double left, double top, int32_t across, int32_t down, TCellType cellType,
                     TGP17PrintOption printOption, TGP17Types types)
    : ItemName(name), CellType(cellType), Left(left), Top(top), Across(across), Down(down), PrintOption(printOption),
      GP17Types(types) {
  // A negative count across is the constructor's way to ask for a check box, which then takes a
  // single cell.
  if (Across < 0) {
    Checkbox = true;
    Across = 1;
  }
  // Inside this constructor the base version runs even for a derived item, so the derived
  // constructors set their own sizes afterwards.
  Recompute();
}

double TGP17Item::CellWidth() const { return CellSizes[CellType].width; }
double TGP17Item::CellHeight() const { return CellSizes[CellType].height; }
double TGP17Item::GapAcross() const { return CellSizes[CellType].gapAcross; }
double TGP17Item::GapDown() const { return CellSizes[CellType].gapDown; }

void TGP17Item::Recompute() {
  // There is one gap fewer than there are cells: 8 cells of 8 mm with gaps of 3 give 8 * 8 + 7 * 3
  // = 85 mm.
  Width = Across * CellWidth() + (Across - 1) * GapAcross();
  Height = Down * CellHeight() + (Down - 1) * GapDown();
}

// Text takes precedence over Total. A total is padded with zeros to the number of cells, so 7 in
// two cells gives 07; a total of zero or less gives an empty value, and nothing is drawn.
QString TGP17Item::Value() const {
  if (!Text.isEmpty()) return Text;
  if (Total > 0) return Format(u"%.*d", {static_cast<int>(Across), static_cast<int>(Total)});
  return {};
}

// Writes one character to a cell. Lines beyond Down and characters beyond Across are dropped
// without notice, so callers that must not print a shortened number check its size first.
void TGP17Item::DrawValue(TGP17Layout& layout, QPainter& canvas) {
  const QString value = Value();
  if (value.isEmpty()) return;
  const TPrinterScaling& t = layout.Transform();
  // Lines first, then each line cut to its cells: a break must not end the value.
  QStringList lines = Down < 2 ? QStringList{GP17Text::Printable(value)} : GP17Text::PrintableLines(value);
  const QFontMetrics metrics = GP17Text::Metrics(canvas);
  const int cellWidthPx = t.LengthX(CellWidth());
  for (int i = 0; i < lines.size() && i < std::max(Down, 1); ++i) {
    int y = LineTop(t.Y(Top), t.LengthY(CellHeight()), metrics);
    // The whole offset from the first line is converted at once, so that the rounding of single
    // rows does not add up down the column.
    if (i > 0) y += t.LengthY((CellHeight() + GapDown()) * i);
    const QString line = lines[i].toUpper().left(Across);
    for (qsizetype k = 0; k < line.size(); ++k) {
      const QString character(line[k]);
      // A space draws nothing but still uses up its cell, since the position comes from k. Padding
      // in front of a number therefore moves it to the right.
      if (character == u" ") continue;
      const double cellLeft = Left + static_cast<double>(k) * (CellWidth() + GapAcross());
      GP17Text::DrawAt(canvas, CentredIn(t.X(cellLeft), cellWidthPx, metrics.horizontalAdvance(character)), y,
                       character);
    }
  }
}

// ---- TGP17Date ------------------------------------------------------------------------

TGP17Date::TGP17Date(const QString& name, double left, double top, double width, TGP17PrintOption printOption,
                     TGP17Types types)
    : TGP17Item(name, left, top, 1, 1, ctPersonal, printOption, types) {
  Width = width;
  // Calls this class's own Recompute, which sets only the height and so keeps the width just
  // assigned.
  Recompute();
}

void TGP17Date::Recompute() { Height = Down * CellHeight() + (Down - 1) * GapDown(); }

// Writes day, month and year as three separate groups of digits within the item's width. A date of
// 0 counts as no date and leaves the cells blank.
void TGP17Date::DrawValue(TGP17Layout& layout, QPainter& canvas) {
  if (Date == 0) return;
  const TPrinterScaling& t = layout.Transform();
  int year = 0, month = 0, day = 0;
  DecodeDate(Date, year, month, day);
  const QFontMetrics metrics = GP17Text::Metrics(canvas);
  const int y = LineTop(t.Y(Top), t.LengthY(CellHeight()), metrics);
  const double pitch = CellWidth() + GapAcross();
  auto write = [&](int number, int digits, double start) {
    const QString text = Format(u"%.*d", {digits, number}).left(digits);
    for (qsizetype k = 0; k < text.size(); ++k) {
      const QString character(text[k]);
      GP17Text::DrawAt(canvas,
                       CentredIn(t.X(start + static_cast<double>(k) * pitch), t.LengthX(CellWidth()),
                                 metrics.horizontalAdvance(character)),
                       y, character);
    }
  };
  write(day, 2, Left);
  // The two month cells end at the middle of the width and the four year cells at its right edge;
  // GapAcross is added back because a group's last cell has no gap after it. With a width of 49
  // and a pitch of 5 the groups start at 0, 49 / 2 - 10 + 1 = 15.5 and 49 - 20 + 1 = 30 mm.
  write(month, 2, Left + Width / 2 - 2 * pitch + GapAcross());
  write(year, 4, Left + Width - 4 * pitch + GapAcross());
}

// ---- TGP17Box, TGP17Stamp, TGP17Teeth --------------------------------------------------

TGP17Box::TGP17Box(const QString& name, double left, double top, double width, double height,
                   TGP17PrintOption printOption, TGP17Types types)
    : TGP17Item(name, left, top, 1, 1, ctPersonal, printOption, types) {
  // Replaces the size that the base constructor worked out from a single cell.
  Width = width;
  Height = height;
}

// Prints the name in bold with the address lines and the last line below it in a smaller font,
// each line centred across the box and the whole block centred down it.
void TGP17Stamp::DrawValue(TGP17Layout& layout, QPainter& canvas) {
  if (StampName.isEmpty() && Address.isEmpty() && LastLine.isEmpty()) return;
  const TPrinterScaling& t = layout.Transform();
  const QFont saved = canvas.font();
  QFont name = saved;
  name.setFamily(QStringLiteral("Arial"));
  name.setBold(true);
  QFont small = name;
  small.setBold(false);
  // The lower bound keeps the size valid: Qt accepts only sizes above zero, and pointSizeF gives
  // -1 for a font that was set in pixels.
  small.setPointSizeF(std::max(1.0, name.pointSizeF() - 2));
  QString unified = Address;
  // The pair has to be replaced before the single carriage return, or each CRLF would become two
  // line breaks and leave a blank line between the address lines.
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  QStringList lines = Address.isEmpty() ? QStringList() : unified.split(u'\n');
  // An address that ends in a line break would otherwise add an empty line and push the block
  // upwards.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  lines.append(LastLine);
  const int smallHeight = QFontMetrics(small, canvas.device()).height();
  const int nameHeight = QFontMetrics(name, canvas.device()).height();
  // Example: a box of 100 pixels with three small lines of 12 and a name of 15 leaves (100 + 1 -
  // 36 - 15) / 2 = 25 pixels above the name.
  int y = t.Y(Top) + (t.LengthY(Height) + 1 - smallHeight * static_cast<int>(lines.size()) - nameHeight) / 2;
  auto writeLine = [&](const QFont& font, const QString& text) {
    canvas.setFont(font);
    const QFontMetrics metrics(font, canvas.device());
    GP17Text::DrawAt(canvas, t.X(Left) + (t.LengthX(Width) - metrics.horizontalAdvance(text)) / 2, y, text);
    y += metrics.height();
  };
  writeLine(name, StampName);
  for (const QString& line : lines) writeLine(small, line);
  canvas.setFont(saved);
}

TGP17Teeth::TGP17Teeth(const QString& name, double left, double top, double height)
    : TGP17Item(name, left, top, 8, 4, ctChart, poTreatment, TGP17Types{gp17_1}) {
  // Assigned after the base constructor, whose height for four chart rows is not the one used
  // here. DrawTeeth divides this height by four to place its rows.
  Height = height;
}

// Leaves Height alone, so that a new computation keeps the height given to the constructor.
void TGP17Teeth::Recompute() { Width = Across * CellWidth() + (Across - 1) * GapAcross(); }

// ---- TGP17Layout ----------------------------------------------------------------------

namespace {

struct GridRow {
  const char* code;  // nullptr: an empty row
  int cells;         // -1: a check box
};

struct GridColumn {
  double left;
  std::vector<GridRow> rows;
};

// A row's index sets its place on the page, so empty rows must stay in the list to hold the ones
// below them in position. In the first column 2730 has index 4 and lands at 164.5 + 4 * 8.75 =
// 199.5 mm. The cell count is passed on as Across, where -1 makes a check box.
const GridColumn CodeGrid[] = {
    {30.0, {{"0101", -1}, {"0111", -1}, {"0121", -1}, {nullptr, 0}, {"2730", -1}, {"2731", -1}, {"2732", -1},
            {"2733", 2}, {"2735", 2}, {"2801", 1}, {"2802", 1}, {"2771", 1}, {"2772", -1}, {"2738", -1}}},
    {55.0, {{"0201", 2}, {"0204", 2}, {"0211", -1}, {nullptr, 0}, {"1700", 1}, {"1716", 2}, {"1721", 2},
            {"1732", 2}, {"1734", 2}, {"1782", 2}, {nullptr, 0}, {"1600", 1}, {"1601", 1}}},
    {86.0, {{"1001", -1}, {"1011", -1}, {"1021", 2}, {"1022", 1}, {nullptr, 0}, {"1501", 2}, {"1502", 1},
            {"1503", 1}, {"1504", 2}, {nullptr, 0}, {"3611", 2}, {"3631", -1}, {"3701", -1}}},
    {110.0, {{"1401", 2}, {"1402", 2}, {"1403", 2}, {"1404", 2}, {"1421", 2}, {"1420", 2}, {"1422", 2},
             {"1423", 2}, {"1426", 2}, {"1431", 2}, {nullptr, 0}, {"2101", 2}, {"2121", 2}}},
    {136.0, {{"4401", 2}, {"4402", 2}}},
    {161.5, {{"4403", 2}, {"4404", 2}}},
};
constexpr double CodeGridTop = 164.5;
constexpr double CodeGridPitch = 8.75;

}  // namespace

TGP17Layout::TGP17Layout() {
  auto item = [this](const char* name, double left, double top, int across, int down, TCellType cellType,
                     TGP17PrintOption option, TGP17Types types) {
    Make(std::make_shared<TGP17Item>(QString::fromLatin1(name), left, top, across, down, cellType, option, types));
  };
  auto date = [this](const char* name, double left, double top, double width, TGP17PrintOption option,
                     TGP17Types types) {
    Make(std::make_shared<TGP17Date>(QString::fromLatin1(name), left, top, width, option, types));
  };
  auto chart = [this](const char* name, double left, double top) {
    Make(std::make_shared<TGP17Chart>(QString::fromLatin1(name), left, top, 8, 3, ctChart, poTreatment, Paper));
  };
  // Bounds and Dentist have to stay the first two components, because DrawDebug begins its
  // hatching at index 1.
  Make(std::make_shared<TGP17Box>(QStringLiteral("Bounds"), 9.5, 10.5, 191.7, 278.2, poNull, Paper));
  Make(std::make_shared<TGP17Stamp>(QStringLiteral("Dentist"), 120.5, 19.0, 76.0, 35.0, poStamp, Both));
  item("Surname", 33.2, 15.5, 14, 1, ctPersonal, poPersonal, Both);
  item("Forename", 33.2, 24.0, 14, 1, ctPersonal, poPersonal, Both);
  date("DOB", 25.6, 32.5, 49.0, poPersonal, Both);
  item("SexMale", 88.0, 32.5, -1, 1, ctPersonal, poPersonal, Paper);
  item("SexFemale", 98.0, 32.5, -1, 1, ctPersonal, poPersonal, Paper);
  item("PatientID1", 43.6, 41.0, 3, 1, ctPersonal, poPersonal, Paper);
  item("PatientID2", 60.5, 41.0, 7, 1, ctPersonal, poPersonal, Paper);
  item("PreviousSurname", 43.6, 49.5, 12, 1, ctPersonal, poPersonal, Paper);
  item("Address", 12.5, 65.0, 18, 3, ctPersonal, poPersonal, Paper);
  item("Postcode1", 32.5, 88.5, 4, 1, ctPersonal, poPersonal, Paper);
  item("Postcode2", 58.0, 88.5, 3, 1, ctPersonal, poPersonal, Paper);
  // Overlaps the PatientID items on the same line. Those belong to the other form type, so one
  // draw call does not print both.
  item("ClaimRefNo", 45.6, 41.0, 6, 1, ctPersonal, poPersonal, Edi);
  date("RegistrationDate", 151.0, 56.3, 45.0, poTreatment, Paper);
  date("CompletionDate", 151.0, 65.5, 45.0, poTreatment, Paper);
  item("ReferralClaims", 187.2, 75.0, 2, 1, ctPersonal, poPersonal, Paper);
  item("Item41B", 192.0, 83.5, 1, 1, ctPersonal, poPersonal, Paper);
  item("Item41B", 192.0, 90.2, 1, 1, ctPersonal, poPersonal, Paper);
  chart("UpperRight", 22.5, 103.0);
  chart("UpperLeft", 112.0, 103.0);
  chart("LowerRight", 22.5, 137.5);
  chart("LowerLeft", 112.0, 137.5);
  Make(std::make_shared<TGP17Teeth>(QStringLiteral("RightTeeth"), 22.5, 122.5, 11.3));
  Make(std::make_shared<TGP17Teeth>(QStringLiteral("LeftTeeth"), 112.0, 122.5, 11.3));
  for (const GridColumn& column : CodeGrid)
    for (size_t row = 0; row < column.rows.size(); ++row)
      if (column.rows[row].code)
        item(column.rows[row].code, column.left, CodeGridTop + CodeGridPitch * static_cast<double>(row),
             column.rows[row].cells, 1, ctCode, poTreatment, Paper);
  // These three items are the columns of one table. Line n of each belongs to the same row, and
  // AddOtherRow keeps them in step.
  item("OtherCodes", 125.2, 190.5, 4, 10, ctCode, poTreatment, Paper);
  item("OtherAmounts", 149.5, 190.5, 2, 10, ctCode, poTreatment, Paper);
  item("OtherReplacements", 166.5, 190.5, 1, 10, ctCode, poTreatment, Paper);
  item("Radiographs", 69.0, 279.0, -1, 1, ctCode, poTreatment, Paper);
  item("Models", 104.0, 279.0, -1, 1, ctCode, poTreatment, Paper);
  item("Trauma", 130.0, 279.0, -1, 1, ctCode, poTreatment, Paper);
  item("Total1", 167.5, 278.5, 4, 1, ctCode, poTreatment, Paper);
  item("Total2", 189.0, 278.5, 2, 1, ctCode, poTreatment, Paper);
}

TGP17Item& TGP17Layout::Make(std::shared_ptr<TGP17Item> item) {
  InsertComponent(item);
  // The name index is now out of date; the next call of Item builds it again.
  m_indexed = false;
  return *item;
}

// Looks a name up without regard to case and returns nullptr when there is no such item, which
// callers have to check. The index is built on first use after a change.
TGP17Item* TGP17Layout::Item(const QString& name) {
  if (!m_indexed) {
    m_index.clear();
    for (int i = 0; i < ComponentCount(); ++i)
      if (auto* item = dynamic_cast<TGP17Item*>(Components(i))) m_index.emplace(item->ItemName.toUpper(), item);
    m_indexed = true;
  }
  const auto found = m_index.find(name.toUpper());
  return found == m_index.end() ? nullptr : found->second;
}

QString TGP17Layout::ValueOf(const QString& name) {
  TGP17Item* item = Item(name);
  return item ? item->Value() : QString();
}

void TGP17Layout::SetText(const QString& name, const QString& text) {
  // A name that is not on the form is ignored.
  if (TGP17Item* item = Item(name)) item->Text = text;
}

// Appends one line to each of the three columns. Once the table is full, further rows are only
// counted, and FillPricing reports their number.
void TGP17Layout::AddOtherRow(const QString& code, int count, bool replacement) {
  if (m_otherRows >= OtherRowCount) {
    ++m_droppedRows;
    return;
  }
  ++m_otherRows;
  auto append = [this](const char* name, const QString& value) {
    // The line break is added even for an empty value. Without it a later row's amount or mark
    // would move up beside the wrong code.
    if (TGP17Item* item = Item(QString::fromLatin1(name))) item->Text += value + QStringLiteral("\r\n");
  };
  append("OtherCodes", code);
  // The amount has two cells, and DrawValue would cut 100 to 10. The code is still printed, its
  // amount stays blank and the real count goes to the overflows.
  if (count > 99) m_overflows.append(Format(u"OtherAmounts %s %d", {code, count}));
  append("OtherAmounts", count > 99 ? QString() : Format(u"%.2d", {count}));
  append("OtherReplacements", replacement ? QStringLiteral("X") : QString());
}

// Each source may be null, and its items then keep what they held. The overflow list starts afresh
// on every call.
void TGP17Layout::SetData(const std::shared_ptr<IDentalPatient>& patient,
                          const std::shared_ptr<ITreatmentCourse>& course, const TDentist* dentist, double) {
  m_overflows.clear();
  if (patient) {
    SetText(QStringLiteral("Surname"), TeDentalUtils::StripCodePrefix(patient->GetSurname()));
    SetText(QStringLiteral("Forename"), patient->GetForename());
    if (auto* dob = dynamic_cast<TGP17Date*>(Item(QStringLiteral("DOB")))) dob->Date = patient->GetDOB();
    SetText(QStringLiteral("Address"), patient->GetAddress());
    QString outward, inward;
    TeDentalUtils::SplitPostcode(patient->GetPostcode(), outward, inward);
    SetText(QStringLiteral("Postcode1"), outward);
    SetText(QStringLiteral("Postcode2"), inward);
    if (patient->GetSex() == sexFemale)
      SetText(QStringLiteral("SexFemale"), QStringLiteral("F"));
    else
      SetText(QStringLiteral("SexMale"), QStringLiteral("M"));
  }
  if (course) {
    // Lets Draw go on to the position codes and tooth marks, which would have nothing to show
    // without a course.
    m_courseData = true;
    if (auto* d = dynamic_cast<TGP17Date*>(Item(QStringLiteral("RegistrationDate")))) d->Date = course->GetDate();
    if (auto* d = dynamic_cast<TGP17Date*>(Item(QStringLiteral("CompletionDate"))))
      d->Date = course->GetCompletionDate();
    // Drawing a reference marks the course modified, so that the printed one is kept.
    const int32_t ref = course->GetEDIRef();
    // The item has six cells, so 1000000 would lose its last digit. Smaller references are padded
    // with zeros: 42 becomes 000042.
    if (ref > 999999) {
      m_overflows.append(Format(u"ClaimRefNo %d", {ref}));
      SetText(QStringLiteral("ClaimRefNo"), {});
    } else {
      SetText(QStringLiteral("ClaimRefNo"), Format(u"%.6d", {ref}));
    }
    m_teeth = course->GetTeethData();
    if (course->GetTrauma()) {
      TGP17Item* trauma = Item(QStringLiteral("Trauma"));
      if (trauma && trauma->Checkbox) trauma->Text = QStringLiteral("X");
    }
    FillPricing(*course);
  }
  if (dentist) {
    if (auto* stamp = dynamic_cast<TGP17Stamp*>(Item(QStringLiteral("Dentist")))) {
      // With no mediator or no preferences the stamp is still filled, with an empty address.
      const auto mediator = Mediator();
      const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
      stamp->StampName = dentist->Name;
      stamp->Address = prefs ? prefs->GetPracticeAddress().GetText() : QString();
      stamp->LastLine = dentist->NHSNumber;
    }
  }
}

// Sorts the completed treatments into the form's own items and the table of other treatments, then
// fills the position codes and the total. Without pricing it returns before anything is reset.
void TGP17Layout::FillPricing(ITreatmentCourse& course) {
  const std::shared_ptr<ICoursePricing> pricing = course.GetCompletedPricing();
  if (!pricing) return;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* item = dynamic_cast<TGP17Item*>(Components(i))) {
      // Totals are added up and the table's columns appended to below, so both must start empty or
      // a second call would add to the first one's values.
      item->Total = 0;
      if (item->ItemName == u"OtherCodes" || item->ItemName == u"OtherAmounts" ||
          item->ItemName == u"OtherReplacements")
        item->Text.clear();
    }
  m_otherRows = 0;
  m_droppedRows = 0;
  // Collects free units by code, so that several lines with the same code share one row. The map's
  // order makes these rows come out sorted by code, after the rows added in the loop.
  std::map<QString, int> freeList;
  for (int32_t i = 0; i < pricing->ItemCount(); ++i) {
    const TPricingItem* line = pricing->GetItem(i);
    // Adjustment lines carry no code: nothing of them goes on the form.
    if (!line->GP17 || line->Code.isEmpty()) continue;
    const int count = line->GetCount();
    const int free = line->FreeCount;
    // A code with its own item on the form counts only its charged units there. With a count of 3
    // and 1 free, the item gains 2 and the free unit gets a row of its own, marked as a
    // replacement.
    if (TGP17Item* item = Item(line->Code)) {
      if (item->Checkbox)
        item->Text = QStringLiteral("X");
      else
        item->Total += count - free;
      if (free > 0) freeList[line->Code.toUpper()] += free;
    } else if (count == free) {
      // All units are free, so a single marked row is enough and nothing goes into freeList;
      // adding it there too would print the units twice.
      AddOtherRow(line->Code, count, true);
    } else {
      AddOtherRow(line->Code, count - free, false);
      if (free > 0) freeList[line->Code.toUpper()] += free;
    }
  }
  // Runs after all lines have been read, so when the table fills up these rows are among the first
  // to be dropped.
  for (const auto& [code, count] : freeList) AddOtherRow(code, count, true);
  if (m_droppedRows > 0)
    m_overflows.append(Format(u"Other treatments: %d %s", {m_droppedRows, QString::fromLatin1(m_droppedRows == 1 ? "row" : "rows")}));
  // A running total wider than its cells is left blank.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* item = dynamic_cast<TGP17Item*>(Components(i)))
      if (item->Text.isEmpty() && item->Total > 0 && QString::number(item->Total).size() > item->Across) {
        m_overflows.append(Format(u"%s %d", {item->ItemName, static_cast<int>(item->Total)}));
        // Value ignores a total of zero, so this blanks the cells. The check waits until all lines
        // are added, since several small counts can outgrow the cells together: 60 and 50 make
        // 110, too wide for two.
        item->Total = 0;
      }
  for (int j = 1; j <= 32; ++j) {
    // Cleared even when the position has no list, so that codes from an earlier course do not
    // remain. At most three are kept, one for each row of the chart.
    m_positionCodes[j - 1].clear();
    if (const TStringList* list = pricing->GetCategoryList(j))
      for (int k = 0; k < list->Count() && k < 3; ++k) m_positionCodes[j - 1].append(list->Get(k));
  }
  const double totalFee = pricing->GetTotalFee();
  const PoundsPence total = SplitPoundsPence(totalFee);
  // The boxes have no room for a sign: a negative total does not fit either.
  const bool negative = total.pounds < 0 || total.pence < 0;
  if (total.pounds > 9999 || negative) {
    m_overflows.append(negative ? Format(u"Total1 %s", {FormatAmount(totalFee)}) : Format(u"Total1 %d", {total.pounds}));
    SetText(QStringLiteral("Total1"), {});
    SetText(QStringLiteral("Total2"), {});
  } else {
    // Pounds are padded with spaces and pence with a zero: 12.05 fills the last two of the four
    // pound cells with 12 and the pence cells with 05.
    SetText(QStringLiteral("Total1"), Format(u"%4d", {static_cast<int>(total.pounds)}));
    SetText(QStringLiteral("Total2"), Format(u"%.2d", {total.pence}));
  }
}

void TGP17Layout::Draw(QPainter& canvas, TGP17Type type, TGP17PrintOptions parts, const TPrinterScaling& scaling) {
  // Must come before the loop, as each DrawValue converts its millimetres through this member.
  m_transform = scaling;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* item = dynamic_cast<TGP17Item*>(Components(i));
    if (item && parts.Contains(item->PrintOption) && item->GP17Types.Contains(type)) item->DrawValue(*this, canvas);
  }
  // The codes and marks do not pass through the item test above, so the part and the form type are
  // checked again here.
  if (m_courseData && type != gp17PR && parts.Contains(poTreatment)) {
    const QFont saved = canvas.font();
    // Puts the font back when the block is left, also if one of the drawing calls throws.
    struct Restore {
      QPainter& canvas;
      QFont font;
      ~Restore() { canvas.setFont(font); }
    } restore{canvas, saved};
    QFont smaller = saved;
    smaller.setPointSizeF(std::max(1.0, saved.pointSizeF() - 3));
    canvas.setFont(smaller);
    DrawPositionCodes(canvas);
    DrawTeeth(canvas);
  }
}

// Places up to three codes for each of the 32 positions, which run through the charts upper right,
// upper left, lower left and lower right. A whole code is centred in one chart cell, unlike item
// text with its one character per cell.
void TGP17Layout::DrawPositionCodes(QPainter& canvas) {
  const QFontMetrics metrics = GP17Text::Metrics(canvas);
  for (int j = 1; j <= 32; ++j) {
    const char* name = j <= 8 ? "UpperRight" : j <= 16 ? "UpperLeft" : j <= 24 ? "LowerLeft" : "LowerRight";
    TGP17Item* chart = Item(QString::fromLatin1(name));
    if (!chart) continue;
    const bool mirrored = j <= 8 || j >= 25;
    const bool upper = j <= 16;
    int column = j % 8 == 0 ? 8 : j % 8;
    // The charts on the page's left side count outwards from the middle. Position 1 gets column 9
    // - 1 = 8, beside the centre, and position 8 gets column 1; position 9 starts again at column
    // 1 of the next chart.
    if (mirrored) column = 9 - column;
    if (column < 1 || column > chart->Across) continue;
    const QStringList& codes = m_positionCodes[j - 1];
    for (int r = 1; r <= codes.size() && r <= 3; ++r) {
      // The first code goes next to the row of teeth: with three rows that is row 3 in an upper
      // chart and row 1 in a lower one. Further codes move away from the teeth.
      const int row = upper ? chart->Down - r + 1 : r;  // 1 is the chart's top row
      if (row < 1 || row > chart->Down) continue;
      const double left = chart->Left + ChartPitch * (column - 1);
      const double top = chart->Top + ChartRowPitch * (row - 1);
      const QString code = GP17Text::Printable(codes[r - 1]).toUpper();
      const int y = LineTop(m_transform.Y(top), m_transform.LengthY(4.0), metrics);
      GP17Text::DrawAt(canvas, CentredIn(m_transform.X(left), m_transform.LengthX(8.0), metrics.horizontalAdvance(code)),
                       y, code);
    }
  }
}

// Reads one byte per tooth number from 11, at index tooth - 11, and puts crosses in four rows: 0
// and 1 for the upper teeth, 2 and 3 for the lower. Numbers whose last digit is 0 or 9 are passed
// over, and so are teeth beyond the end of the data.
void TGP17Layout::DrawTeeth(QPainter& canvas) {
  TGP17Item* right = Item(QStringLiteral("RightTeeth"));
  TGP17Item* left = Item(QStringLiteral("LeftTeeth"));
  if (!right || !left) return;
  const QFontMetrics metrics = GP17Text::Metrics(canvas);
  const QString mark = QStringLiteral("X");
  for (int tooth = 11; tooth <= 50; ++tooth) {
    const int digit = tooth % 10;
    if (digit < 1 || digit > 8 || tooth - 11 >= m_teeth.size()) continue;
    const auto b = static_cast<uint8_t>(m_teeth[tooth - 11]);
    if (digit >= 6 && b != 0) continue;
    const int quadrant = tooth / 10;
    TGP17Item* item = (quadrant == 1 || quadrant == 4) ? right : left;
    // Quadrants 1 and 4 are mirrored: tooth 11 falls in column 7 at the centre and tooth 18 in
    // column 0, while tooth 21 starts the left item at column 0.
    const int column = (quadrant == 1 || quadrant == 4) ? 8 - digit : digit - 1;
    const bool upper = quadrant <= 2;
    auto draw = [&](int row) {
      const double x = item->Left + ChartPitch * column;
      const double y = item->Top + row * item->Height / 4;
      GP17Text::DrawAt(canvas, CentredIn(m_transform.X(x), m_transform.LengthX(8.0), metrics.horizontalAdvance(mark)),
                       m_transform.Y(y), mark);
    };
    // The inner row is marked unless the byte is 3, the outer row only for 0 or 3 and last digits
    // up to 5. A byte of 0 at tooth 11 thus marks both rows, while at tooth 16 it marks the inner
    // one alone.
    if (b != 3) draw(upper ? 1 : 2);
    if (digit <= 5 && (b == 0 || b == 3)) draw(upper ? 0 : 3);
  }
}

void TGP17Layout::DrawDebug(QPainter& canvas, const TPrinterScaling& scaling, int brushOriginX, int brushOriginY) {
  m_transform = scaling;
  canvas.save();
  canvas.setPen(QPen(Qt::red));
  canvas.setBrush(Qt::NoBrush);
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* item = dynamic_cast<TGP17Item*>(Components(i));
    if (!item) continue;
    // Bounds, at index 0, is drawn as a bare outline. The hatching set here stays in force for the
    // items after it.
    if (i == 1) {
      canvas.setBrush(QBrush(Qt::red, Qt::BDiagPattern));
      canvas.setBrushOrigin(brushOriginX, brushOriginY);
    }
    canvas.drawRect(scaling.X(item->Left), scaling.Y(item->Top), scaling.LengthX(item->Width),
                    scaling.LengthY(item->Height));
  }
  canvas.restore();
}

std::shared_ptr<IGP17Layout> CreateGP17Layout() { return std::make_shared<TGP17Layout>(); }

void RegisterGP17Classes() {
  static std::once_flag once;
  // Repeated or simultaneous calls register the classes a single time.
  std::call_once(once, [] {
    RegisterClasses({&TGP17Layout::StaticClass(), &TGP17Item::StaticClass(), &TGP17Date::StaticClass()});
  });
}

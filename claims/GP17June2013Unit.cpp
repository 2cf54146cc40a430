/*
 * Holds one GP17 form as a list of items at fixed millimetre positions, fills them from a patient,
 * a dentist and a course, and paints them. The constructor creates the items; SetData then reaches
 * them by name through FindAs, and FillTreatments shares the course's treatments out among tick
 * boxes, counts, claim rows and other-treatment rows. Draw and DrawDebug walk the same list, each
 * item drawing itself through a TGP17Painter that maps millimetres to pixels. Ticks are only ever
 * set and rows only added, so use a fresh layout for each set of data. Values that do not fit are
 * left blank or dropped and noted in m_overflows, which SetData clears first.
 */
#include "claims/GP17June2013Unit.h"

#include "claims/GP17Painter.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/eDentalUtils.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"

#include <algorithm>
#include <array>

using namespace gp17;

namespace {

// Sizes in millimetres of one character box and of the space between boxes. TStringItem selects an
// entry of BoxStyles by index; the dates and the rows of codes use entry 0.
struct BoxStyle {
  double width, height, gap;
};
constexpr std::array<BoxStyle, 3> BoxStyles{{{4.0, 5.25, 1.0}, {4.0, 4.5, 1.0}, {4.0, 4.5, 0.0}}};

// Width in millimetres of a row of 4 mm boxes that start 5 mm apart, with no gap after the last:
// 14 boxes take 4 + 5 * 13 = 69 mm.
double RowWidth(int boxes) { return 4.0 + 5.0 * (boxes - 1); }

const TGP17Types Paper{gp17_1};
const TGP17Types Both{gp17_1, gp17PR};

// The codes with boxes of their own, and those the claim-detail rows never take.
const QStringList BoxedCodes{"0101", "0111", "1001", "1011", "2771", "2772", "0201", "4600", "4701"};
// BoxedCodes without 4600. FillTreatments never passes a boxed code to AddClaimDetails, so there
// this list is only a second check; it decides when rows come from elsewhere.
const QStringList NotClaimDetails{"0101", "0111", "1001", "1011", "2771", "2772", "0201", "4701"};

constexpr int ClaimRowCount = 10;
constexpr int OtherRowCount = 9;
// About 17.08 mm per claim row. Kept as a fraction so that no rounding adds up down the page: the
// tenth row starts 9 * 205 / 12 = 153.75 mm below the first.
constexpr double ClaimRowPitch = 205.0 / 12.0;
// Seven steps make 30 mm, so eight marks of 2 mm span 32 mm, the width DrawOutline gives each
// quadrant.
constexpr double ClaimToothPitch = 30.0 / 7.0;
// Seven steps of 5 mm plus a strike of 3 mm make the 38 mm width of a quadrant's outline.
constexpr double TeethPitch = 5.0;
constexpr double TeethRowPitch = 3.0;

// A bare frame: it has no value, so Draw leaves no trace of it and only DrawDebug shows it.
class TBoxItem : public TLayoutItem {
public:
  using TLayoutItem::TLayoutItem;
  void DrawValue(TGP17Painter&) override {}
  void DrawOutline(TGP17Painter& painter) override {
    // The hatch brush is taken off for this rectangle, otherwise the frame round the whole sheet
    // would be filled with it, and put back for the items drawn afterwards.
    const QBrush brush = painter.Canvas().brush();
    painter.Canvas().setBrush(Qt::NoBrush);
    painter.Rectangle(Left, Top, Width, Height);
    painter.Canvas().setBrush(brush);
  }
};

// A text written one character to a box. The width comes from RowWidth, whose 5 mm step matches
// the 1 mm gap of styles 0 and 1; a style without a gap would suit only a single box.
class TStringItem : public TLayoutItem {
public:
  TStringItem(QString name, double left, double top, int boxes, int style, TGP17Types types, TGP17PrintOption part)
      : TLayoutItem(std::move(name), left, top, RowWidth(boxes), BoxStyles[style].height, types, part),
        Boxes(boxes), Style(style) {}
  void DrawValue(TGP17Painter& painter) override {
    painter.WriteBoxes(Value, Left, Top, Width, Height, Boxes, BoxStyles[Style].gap);
  }
  int Boxes;
  int Style;
  QString Value;
};

class TDateItem : public TLayoutItem {
public:
  TDateItem(QString name, double left, double top)
      : TLayoutItem(std::move(name), left, top, 47, 5.25, Paper, poTreatment) {}
  void DrawValue(TGP17Painter& painter) override {
    // Zero stands for no date and leaves the boxes blank.
    if (Date == 0) return;
    int year = 0, month = 0, day = 0;
    DecodeDate(Date, year, month, day);
    const double h = BoxStyles[0].height, g = BoxStyles[0].gap;
    // Day, month and year start 14 mm apart. Two boxes take 9 mm, which leaves 5 mm between the
    // groups, and a four-digit year ends at 28 + 19 = 47 mm, the width of the item.
    painter.WriteBoxes(Format(u"%.02d", {day}), Left, Top, RowWidth(2), h, 2, g);
    painter.WriteBoxes(Format(u"%.02d", {month}), Left + 14, Top, RowWidth(2), h, 2, g);
    const int yearBoxes = year < 100 ? 2 : 4;
    painter.WriteBoxes(Format(u"%.02d", {year}), Left + 28, Top, RowWidth(yearBoxes), h, yearBoxes, g);
  }
  TDateTime Date = 0;
};

// A single box that takes an X when ticked. These items belong to the paper variant and print with
// the personal part.
class TCheckBoxItem : public TLayoutItem {
public:
  TCheckBoxItem(QString name, double left, double top)
      : TLayoutItem(std::move(name), left, top, 4.0, 4.5, Paper, poPersonal) {}
  void DrawValue(TGP17Painter& painter) override {
    if (Checked) painter.WriteBoxes(QStringLiteral("X"), Left, Top, Width, Height, 1, 0);
  }
  bool Checked = false;
};

// The dentist's name in larger bold type with the address and a last line below it. The block is
// centred vertically in the item and each line is centred horizontally by itself.
class TStampItem : public TLayoutItem {
public:
  using TLayoutItem::TLayoutItem;
  void DrawValue(TGP17Painter& painter) override {
    if (Empty()) return;
    QPainter& canvas = painter.Canvas();
    // The painter is shared with the items drawn later, so its font is saved here and restored at
    // the end.
    const QFont saved = canvas.font();
    QFont normal = saved;
    normal.setFamily(QStringLiteral("Arial"));
    normal.setBold(false);
    QFont large = normal;
    large.setBold(true);
    large.setPointSizeF(normal.pointSizeF() + 2);
    const QStringList lines = LinesBelowName();
    const int normalHeight = QFontMetrics(normal, canvas.device()).height();
    const int largeHeight = QFontMetrics(large, canvas.device()).height();
    // Half of the height left over goes above the text. With a box of 345 pixels, a name of 50 and
    // three lines of 40, y starts (345 + 1 - 120 - 50) / 2 = 88 pixels below the top. Text taller
    // than the box makes this negative, and the block then starts above it.
    int y = painter.Y(Top) +
            (painter.LengthY(Height) + 1 - normalHeight * static_cast<int>(lines.size()) - largeHeight) / 2;
    // Captures y by reference and moves it down by the height of the font just used, so the calls
    // must run from top to bottom.
    auto writeLine = [&](const QFont& font, const QString& text) {
      canvas.setFont(font);
      const int width = QFontMetrics(font, canvas.device()).horizontalAdvance(text);
      GP17Text::DrawAt(canvas, painter.X(Left) + (painter.LengthX(Width) - width) / 2, y, text);
      y += QFontMetrics(font, canvas.device()).height();
    };
    writeLine(large, Name_);
    for (const QString& line : lines) writeLine(normal, line);
    canvas.setFont(saved);
  }
  bool Empty() const { return Name_.isEmpty() && Address.isEmpty() && LastLine.isEmpty(); }
  // The address's lines and the last line, in the smaller font under the name.
  QStringList LinesBelowName() const { return SplitLines(Address) << LastLine; }
  // Brings CR LF and CR to LF before splitting. Blank lines inside the text are kept, but one left
  // by a final break is dropped: "High St\r\nTown\r\n" gives two lines. The result sets the line
  // count used for vertical centring.
  static QStringList SplitLines(const QString& text) {
    if (text.isEmpty()) return {};
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = unified.split(u'\n');
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
  QString Name_;
  QString Address;
  QString LastLine;
};

// The quadrant (1-4) and the column (0-7) of a tooth, a deciduous tooth (51-55 to
// 81-85) at its permanent counterpart's cell; false for a number that is no tooth.
bool ToothCell(int tooth, int& quadrant, int& column) {
  if (tooth < 11 || tooth > 88) return false;
  quadrant = TeDentalUtils::ToothQuadrant(tooth);
  const int digit = tooth % 10;
  // A deciduous quadrant has five teeth and a permanent one eight, so 56 and 19 are both refused.
  if (quadrant < 1 || quadrant > 4 || digit < 1 || digit > (tooth > 50 ? 5 : 8)) return false;
  // Columns run from left to right across the form, so quadrants 1 and 4 count down towards the
  // middle: 18 is column 0 and 11 is column 7, while 21 is column 0 and 28 is column 7.
  column = (quadrant == 1 || quadrant == 4) ? 8 - digit : digit - 1;
  return true;
}

// Common base of the items that place marks by tooth; ToothPitch is the distance in millimetres
// from one tooth column to the next.
class TTreatmentItem : public TLayoutItem {
public:
  TTreatmentItem(QString name, double left, double top, double width, double height, double pitch)
      : TLayoutItem(std::move(name), left, top, width, height, Paper, poTreatment), ToothPitch(pitch) {}
  double ToothPitch;
};

// The chart of teeth, in four quadrants of two rows each, one for permanent and one for deciduous
// teeth. DrawValue strikes out teeth according to one byte of Teeth per tooth number, starting
// with tooth 11 at index 0.
class TTeethPresentItem : public TTreatmentItem {
public:
  TTeethPresentItem(QString name, double left, double top, double width, double height)
      : TTreatmentItem(std::move(name), left, top, width, height, TeethPitch) {}
  // Top-left corner of a quadrant. Each is 38 by 6 mm, so steps of 42 and 7 mm leave 4 mm between
  // left and right and 1 mm between upper and lower.
  QPointF Origin(int quadrant) const {
    const double dx = (quadrant == 2 || quadrant == 3) ? 42 : 0;
    const double dy = (quadrant == 3 || quadrant == 4) ? 7 : 0;
    return {Left + dx, Top + dy};
  }
  void DrawValue(TGP17Painter& painter) override {
    for (int tooth = 11; tooth <= 50; ++tooth) {
      const int digit = tooth % 10;
      if (digit < 1 || digit > 8) continue;
      const int index = tooth - 11;
      if (index >= Teeth.size()) continue;  // short teeth data: nothing known of the tooth
      const auto b = static_cast<uint8_t>(Teeth[index]);
      // Digits 6 to 8 have no deciduous tooth, so for them only a byte of 0 strikes anything.
      if (digit >= 6 && b != 0) continue;
      const int quadrant = tooth / 10;
      const int column = (quadrant == 1 || quadrant == 4) ? 8 - digit : digit - 1;
      const bool upper = quadrant <= 2;
      // The deciduous row lies on the outer side: on top in the upper quadrants, at the bottom in
      // the lower ones. The two permanent rows therefore face each other across the middle.
      const int deciduousRow = upper ? 0 : 1;
      const int permanentRow = upper ? 1 : 0;
      const QPointF origin = Origin(quadrant);
      auto strike = [&](int row) {
        // The strike lies 1.25 mm below the top of its row. For permanent tooth 16, column 2 and
        // row 1, it starts at x = 17.5 + 2 * 5 = 27.5 and y = 96.3 + 3 + 1.25 = 100.55 mm.
        painter.Strike(origin.x() + column * ToothPitch, origin.y() + row * TeethRowPitch + 1.25, 3.0);
      };
      // A byte of 0 strikes both the permanent and the deciduous tooth, 3 strikes only the
      // deciduous one, and other values strike only the permanent one.
      if (b != 3) strike(permanentRow);
      if (digit <= 5 && (b == 0 || b == 3)) strike(deciduousRow);
    }
  }
  void DrawOutline(TGP17Painter& painter) override {
    for (int q = 1; q <= 4; ++q) painter.Rectangle(Origin(q).x(), Origin(q).y(), 38, 6);
  }
  QByteArray Teeth;
};

// Up to ten claim rows, each with a four-character code and a grid of four quadrants in which the
// treated teeth are filled in. Add keeps Rows sorted by code with one row per code.
class TClaimDetailsItem : public TTreatmentItem {
public:
  TClaimDetailsItem(QString name, double left, double top, double width, double height)
      : TTreatmentItem(std::move(name), left, top, width, height, ClaimToothPitch) {}
  // The right-hand quadrants start 36 mm after the left-hand ones, 32 mm of width and a gap of 4;
  // the lower ones lie 6.5 mm further down.
  static QPointF Origin(double left, double rowTop, int quadrant) {
    const double dx = (quadrant == 2 || quadrant == 3) ? 57.5 : 21.5;
    const double dy = (quadrant == 3 || quadrant == 4) ? 6.5 : 0;
    return {left + dx, rowTop + dy};
  }
  void DrawValue(TGP17Painter& painter) override {
    for (size_t i = 0; i < Rows.size() && i < static_cast<size_t>(ClaimRowCount); ++i) {
      const double rowTop = Top + static_cast<double>(i) * ClaimRowPitch;
      painter.WriteBoxes(Rows[i].Code, Left, rowTop, RowWidth(4), BoxStyles[0].height, 4, BoxStyles[0].gap);
      for (int tooth : Rows[i].Teeth) {
        int quadrant = 0, column = 0;
        // A number without a cell gets no mark, but the row's code has already been written.
        if (!ToothCell(tooth, quadrant, column)) continue;
        const QPointF origin = Origin(Left, rowTop, quadrant);
        // Tooth 36 in the first row is quadrant 3, column 5, so its mark starts at x = 7.5 + 57.5
        // + 5 * 30 / 7, about 86.4 mm, and y = 124.5 + 6.5 = 131 mm.
        painter.FillRectangle(origin.x() + column * ToothPitch, origin.y(), 2.0, 3.0);
      }
    }
  }
  void DrawOutline(TGP17Painter& painter) override {
    for (int i = 0; i < ClaimRowCount; ++i) {
      const double rowTop = Top + i * ClaimRowPitch;
      painter.Rectangle(Left, rowTop, 19, 5.5);
      for (int q = 1; q <= 4; ++q) painter.Rectangle(Origin(Left, rowTop, q).x(), Origin(Left, rowTop, q).y(), 32, 3);
    }
  }
  void Add(const QString& code, int tooth) {
    // The binary search relies on Rows being sorted already, and inserting at the place it finds
    // keeps them so. The same code on teeth 14 and 15 shares one row with two marks.
    auto at = std::lower_bound(Rows.begin(), Rows.end(), code,
                               [](const TSingleCode& row, const QString& c) { return row.Code < c; });
    if (at == Rows.end() || at->Code != code) at = Rows.insert(at, TSingleCode{code, {}});
    if (tooth >= 0 && tooth <= 87) at->Teeth.insert(tooth);
  }
  std::vector<TSingleCode> Rows;
};

// Rows 7 mm apart, each with a code, a two-digit value and an X for a free replacement. DrawValue
// sets no limit of its own; AddOtherTreatments keeps the list to nine rows, the last starting 56
// mm down.
class TOtherTreatmentsItem : public TLayoutItem {
public:
  TOtherTreatmentsItem(QString name, double left, double top, double width, double height)
      : TLayoutItem(std::move(name), left, top, width, height, Paper, poTreatment) {}
  void DrawValue(TGP17Painter& painter) override {
    const double h = BoxStyles[0].height, g = BoxStyles[0].gap;
    for (size_t i = 0; i < Rows.size(); ++i) {
      const double top = Top + 7.0 * static_cast<double>(i);
      const TOtherTreatment& row = Rows[i];
      painter.WriteBoxes(row.Code, Left, top, RowWidth(4), h, 4, g);
      // The value's boxes stay blank when it needs more than two digits; the code is still
      // written.
      if (row.ValueFits) painter.WriteBoxes(Format(u"%.2d", {row.Value}), Left + 23, top, RowWidth(2), h, 2, g);
      if (row.FreeReplacement) painter.WriteBoxes(QStringLiteral("X"), Left + 41, top, 4.0, h, 1, 0);
    }
  }
  std::vector<TOtherTreatment> Rows;  // sorted by code, equal codes in the order added
};

// The number in the last two characters of a six-character code.
int CodeNumber(const QString& code) {
  bool ok = false;
  const int value = code.mid(4, 2).toInt(&ok);
  // toInt also accepts a sign or leading space, so the first character must be a digit: "07" gives
  // 7, but "-7" is refused. When the text is empty toInt has already failed, so at(0) is not
  // reached.
  if (!ok || !code.mid(4, 2).at(0).isDigit()) throw EConvertError(Format(u"'%s' is not a valid integer value", {code.mid(4, 2)}));
  return value;
}

}  // namespace

namespace gp17 {

TLayoutItem::TLayoutItem(QString name, double left, double top, double width, double height, TGP17Types types,
                         TGP17PrintOption part)
    : Name(std::move(name)), Left(left), Top(top), Width(width), Height(height), Types(types), Part(part) {}

// Both the variant and the part must match. A poNull item therefore reaches DrawValue only when
// the caller includes poNull, as GP17AllParts does.
void TLayoutItem::Print(TGP17Painter& painter, TGP17Type type, TGP17PrintOptions parts) {
  if (Types.Contains(type) && parts.Contains(Part)) DrawValue(painter);
}

void TLayoutItem::DrawOutline(TGP17Painter& painter) { painter.Rectangle(Left, Top, Width, Height); }

}  // namespace gp17

// Creates the items in the order they are later painted; positions are in millimetres from the
// sheet's top-left corner. The names are the keys SetData uses, so a name changed here must change
// there too. Only Surname, Forename and DOB are in both variants, so gp17PR prints nothing else.
TGP17June2013Layout::TGP17June2013Layout() {
  auto text = [this](const char* name, double left, double top, int boxes, int style, TGP17Types types,
                     TGP17PrintOption part) {
    Add(std::make_unique<TStringItem>(QString::fromLatin1(name), left, top, boxes, style, types, part));
  };
  auto check = [this](const char* name, double left, double top) {
    Add(std::make_unique<TCheckBoxItem>(QString::fromLatin1(name), left, top));
  };
  Add(std::make_unique<TBoxItem>(QStringLiteral("BoundingBox"), 3.5, 3.0, 204.3, 291.2, Paper, poNull));
  text("Surname", 28.5, 19.5, 14, 0, Both, poPersonal);
  text("Forename", 28.5, 26.5, 14, 0, Both, poPersonal);
  text("DOB", 19.5, 34.0, 10, 0, Both, poPersonal);
  text("SexMale", 83.5, 34.0, 1, 0, Paper, poPersonal);
  text("SexFemale", 93.5, 34.0, 1, 0, Paper, poPersonal);
  text("ChiNumber", 28.5, 41.5, 10, 0, Paper, poPersonal);
  text("PreviousSurname", 38.5, 49.0, 12, 0, Paper, poPersonal);
  text("Address1", 28.5, 56.0, 14, 0, Paper, poPersonal);
  text("Address2", 28.5, 62.5, 14, 0, Paper, poPersonal);
  text("Address3", 28.5, 69.0, 14, 0, Paper, poPersonal);
  text("Postcode", 28.5, 75.5, 8, 0, Paper, poPersonal);
  Add(std::make_unique<TStampItem>(QStringLiteral("DentistStamp"), 127.0, 21.0, 76.0, 34.5, Paper, poStamp));
  Add(std::make_unique<TDateItem>(QStringLiteral("RegistrationDate"), 156.0, 56.5));
  Add(std::make_unique<TDateItem>(QStringLiteral("CompletionDate"), 156.0, 64.5));
  text("CpitnUpper", 158.5, 75.2, 3, 0, Paper, poTreatment);
  text("CpitnLower", 187.5, 75.2, 3, 0, Paper, poTreatment);
  Add(std::make_unique<TTeethPresentItem>(QStringLiteral("TeethPresent"), 17.5, 96.3, 80.0, 13.0));
  Add(std::make_unique<TClaimDetailsItem>(QStringLiteral("ClaimDetails"), 7.5, 124.5, 90.0, 163.0));
  Add(std::make_unique<TOtherTreatmentsItem>(QStringLiteral("OtherTreatments"), 158.0, 152.0, 45.5, 61.0));
  check("SpecialNeeds", 199.2, 85.0);
  check("Exam", 157.0, 95.0);
  check("ExtensiveExam", 199.2, 95.0);
  check("ScaleAndPolish", 157.0, 101.0);
  check("Periodontal", 199.2, 101.0);
  check("SpecialTraysUpper", 157.0, 107.0);
  check("SpecialTraysLower", 199.2, 107.0);
  text("SmallRadiographs", 151.5, 114.0, 2, 1, Paper, poTreatment);
  check("Assessment", 199.2, 114.0);
  check("RadiographsAvailable", 157.0, 120.5);
  check("ModelsAvailable", 199.2, 120.5);
  text("Referral", 151.5, 126.5, 2, 1, Paper, poTreatment);
  check("Trauma", 199.2, 126.5);
  text("TotalPounds", 171.5, 215.5, 4, 0, Paper, poTreatment);
  text("TotalPence", 194.5, 215.5, 2, 0, Paper, poTreatment);
}

TGP17June2013Layout::~TGP17June2013Layout() = default;

void TGP17June2013Layout::Add(std::unique_ptr<TLayoutItem> item) {
  // The index must be filled before the move, while item still points to the object. m_items owns
  // the items and the index only refers to them; they live on the heap, so the pointers stay valid
  // as the vector grows. Upper-case keys make lookups ignore case.
  m_index.emplace(item->Name.toUpper(), item.get());
  m_items.push_back(std::move(item));
}

TLayoutItem& TGP17June2013Layout::Find(const QString& name) const {
  const auto found = m_index.find(name.toUpper());
  if (found == m_index.end()) throw EArvaleError(QStringLiteral("There is no GP17 item named ") + name);
  return *found->second;
}

// Finds an item and checks its kind, so that a text sent to a tick box raises an error such as
// "GP17 item Exam is not a string" instead of being lost. The argument what serves only that
// message.
template <class T> T& TGP17June2013Layout::FindAs(const QString& name, const char* what) const {
  auto* item = dynamic_cast<T*>(&Find(name));
  if (!item) throw EArvaleError(QStringLiteral("GP17 item %1 is not %2").arg(name, QString::fromLatin1(what)));
  return *item;
}

void TGP17June2013Layout::SetText(const QString& name, const QString& text) {
  FindAs<TStringItem>(name, "a string").Value = text;
}

void TGP17June2013Layout::SetDate(const QString& name, TDateTime date) { FindAs<TDateItem>(name, "a date").Date = date; }

void TGP17June2013Layout::SetChecked(const QString& name) { FindAs<TCheckBoxItem>(name, "a check box").Checked = true; }

void TGP17June2013Layout::SetTeethData(const QByteArray& teeth) {
  FindAs<TTeethPresentItem>(QStringLiteral("TeethPresent"), "teeth present").Teeth = teeth;
}

void TGP17June2013Layout::SetStamp(const QString& name, const QString& address, const QString& lastLine) {
  auto& stamp = FindAs<TStampItem>(QStringLiteral("DentistStamp"), "the dentist stamp");
  stamp.Name_ = name;
  stamp.Address = address;
  stamp.LastLine = lastLine;
}

void TGP17June2013Layout::AddClaimDetails(const std::vector<std::pair<QString, int>>& items) {
  auto& details = FindAs<TClaimDetailsItem>(QStringLiteral("ClaimDetails"), "claim details");
  // Treatments without a tooth and codes with a place of their own are passed over without a note
  // in m_overflows.
  for (const auto& [code, tooth] : items)
    if (tooth > 0 && !NotClaimDetails.contains(code)) details.Add(code, tooth);
}

void TGP17June2013Layout::AddOtherTreatments(const std::vector<TOtherTreatment>& rows) {
  auto& others = FindAs<TOtherTreatmentsItem>(QStringLiteral("OtherTreatments"), "claim details");
  for (const TOtherTreatment& row : rows) {
    // The limit applies before the sort, so the rows that arrive first stay, whatever their codes.
    // Rows cut here are not reported; FillTreatments shortens and reports its list beforehand.
    if (others.Rows.size() >= static_cast<size_t>(OtherRowCount)) break;
    others.Rows.push_back(row);
  }
  std::stable_sort(others.Rows.begin(), others.Rows.end(),
                   [](const TOtherTreatment& a, const TOtherTreatment& b) { return a.Code < b.Code; });
}

QString TGP17June2013Layout::Text(const QString& name) const { return FindAs<TStringItem>(name, "a string").Value; }

// Gives the lines in the order the stamp draws them. The name's line is there even when the name
// is empty, unless the whole stamp is.
QStringList TGP17June2013Layout::StampLines() const {
  const auto& stamp = FindAs<TStampItem>(QStringLiteral("DentistStamp"), "the dentist stamp");
  if (stamp.Empty()) return {};
  return QStringList{stamp.Name_} << stamp.LinesBelowName();
}

bool TGP17June2013Layout::Checked(const QString& name) const {
  return FindAs<TCheckBoxItem>(name, "a check box").Checked;
}

std::vector<TSingleCode> TGP17June2013Layout::ClaimRows() const {
  return FindAs<TClaimDetailsItem>(QStringLiteral("ClaimDetails"), "claim details").Rows;
}

std::vector<TOtherTreatment> TGP17June2013Layout::OtherRows() const {
  return FindAs<TOtherTreatmentsItem>(QStringLiteral("OtherTreatments"), "claim details").Rows;
}

void TGP17June2013Layout::SetCount(const QString& name, int count) {
  // Both count items have two boxes: 3 becomes "03" and 99 still fits, while 100 leaves them blank
  // and is noted as, for example, "Referral 100".
  if (count > 99) {
    SetText(name, {});
    m_overflows.append(Format(u"%s %d", {name, count}));
  } else {
    SetText(name, Format(u"%.*d", {2, count}));
  }
}

// A missing patient, dentist or course leaves its items untouched, while the total is written in
// any case. FillTreatments may throw EConvertError on a malformed code, and the total is then not
// reached.
void TGP17June2013Layout::SetData(const std::shared_ptr<IDentalPatient>& patient,
                                  const std::shared_ptr<ITreatmentCourse>& course, const TDentist* dentist,
                                  double courseTotal) {
  m_overflows.clear();
  if (patient) {
    SetText(QStringLiteral("Surname"), TeDentalUtils::StripCodePrefix(patient->GetSurname()));
    SetText(QStringLiteral("Forename"), patient->GetForename());
    if (patient->GetDOB() != 0) {
      int year = 0, month = 0, day = 0;
      DecodeDate(patient->GetDOB(), year, month, day);
      // Ten characters for ten boxes: the spaces take up the third and the sixth, as in "05 11
      // 1980".
      SetText(QStringLiteral("DOB"), Format(u"%.2d %.2d %.4d", {day, month, year}));
    }
    if (patient->GetSex() == sexFemale)
      SetText(QStringLiteral("SexFemale"), QStringLiteral("F"));
    else
      SetText(QStringLiteral("SexMale"), QStringLiteral("M"));
    SetText(QStringLiteral("ChiNumber"), patient->GetChiNumber());
    SetText(QStringLiteral("PreviousSurname"), patient->GetMaidenName());
    // The address fills three items. Lines after the third are not used, and a missing line clears
    // its item.
    const QStringList lines = GP17Text::PrintableLines(patient->GetAddress());
    for (int i = 0; i < 3; ++i)
      SetText(QStringLiteral("Address%1").arg(i + 1), i < lines.size() ? lines[i] : QString());
    QString outward, inward;
    TeDentalUtils::SplitPostcode(patient->GetPostcode(), outward, inward);
    // Padding the first part to four characters keeps the second in boxes 6 to 8: "G1" and "1AA"
    // become "G1", three spaces, "1AA".
    SetText(QStringLiteral("Postcode"), Format(u"%-4s %-3s", {outward, inward}));
  }
  if (dentist) {
    const auto mediator = Mediator();
    // Without a mediator or preferences the stamp is still set, with an empty address.
    const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
    SetStamp(dentist->Name, prefs ? prefs->GetPracticeAddress().GetText() : QString(), dentist->NHSNumber);
  }
  if (course) {
    SetDate(QStringLiteral("RegistrationDate"), course->GetDate());
    SetDate(QStringLiteral("CompletionDate"), course->GetCompletionDate());
    const TTreatmentArrangements arrangements = course->GetArrangements();
    if (arrangements.Contains(taSpecialNeeds)) SetChecked(QStringLiteral("SpecialNeeds"));
    if (arrangements.Contains(taTrauma)) SetChecked(QStringLiteral("Trauma"));
    if (course->GetXRaysAvailable()) SetChecked(QStringLiteral("RadiographsAvailable"));
    if (course->GetModelsAvailable()) SetChecked(QStringLiteral("ModelsAvailable"));
    SetTeethData(course->GetTeethData());
    // Builds one character for each of three sextants, so each score keeps its own box.
    auto cpitn = [&](int first) {
      QString text;
      for (int sextant = first; sextant < first + 3; ++sextant) {
        const int value = course->GetCpitn(sextant);
        // 0 leaves the box blank, so a printed "0" needs the value 10, and 11 gives "*". The
        // values 0, 10 and 3 give a space, "0" and "3"; values outside the known ones give "-".
        if (value == 0) text += u' ';
        else if (value >= 1 && value <= 5) text += QChar(u'0' + value);
        else if (value == 10) text += u'0';
        else if (value == 11) text += u'*';
        else text += u'-';
      }
      return text;
    };
    SetText(QStringLiteral("CpitnUpper"), cpitn(1));
    SetText(QStringLiteral("CpitnLower"), cpitn(4));
    FillTreatments(*course);
  }
  const PoundsPence total = SplitPoundsPence(courseTotal);
  // The boxes have no room for a sign: a negative total does not fit either.
  const bool negative = total.pounds < 0 || total.pence < 0;
  // Pounds and pence are blanked together, so the form never shows pence without their pounds.
  if (total.pounds > 9999 || negative) {
    SetText(QStringLiteral("TotalPounds"), {});
    SetText(QStringLiteral("TotalPence"), {});
    m_overflows.append(negative ? Format(u"TotalPounds %s", {FormatAmount(courseTotal)})
                                : Format(u"TotalPounds %d", {total.pounds}));
  } else {
    // Pounds are padded with spaces to end in the last of four boxes, and pence have a leading
    // zero: 85 pounds and 5 pence give "  85" and "05".
    SetText(QStringLiteral("TotalPounds"), Format(u"%4d", {static_cast<int>(total.pounds)}));
    SetText(QStringLiteral("TotalPence"), Format(u"%.2d", {total.pence}));
  }
}

// Sorts the treatments into groups in one pass, then fills the tick boxes and counts, the claim
// rows and finally the other-treatment rows. An item that finds no place in an earlier group falls
// through to the other-treatment rows.
void TGP17June2013Layout::FillTreatments(ITreatmentCourse& course) {
  // The sorter: each completed NHS item (adjustments are not claimed on the form) goes
  // to one group, in course order.
  std::map<QString, int> boxed;
  std::vector<std::pair<QString, int>> claimDetails;
  std::vector<TOtherTreatment> toothOthers;
  std::vector<std::pair<QString, int>> freeOthers, plainOthers;  // code, count; first seen first
  // Counts equal codes in a list rather than a map, so the order in which codes were first seen is
  // kept; that order decides which rows are cut when there are too many.
  auto countIn = [](std::vector<std::pair<QString, int>>& group, const QString& code) {
    auto at = std::find_if(group.begin(), group.end(), [&](const auto& entry) { return entry.first == code; });
    if (at == group.end()) group.emplace_back(code, 1);
    else ++at->second;
  };
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    const auto item = course.GetTreatment(i);
    if (!item->GetComplete() || !item->IsNhsItem() || item->IsNhsAdjustment()) continue;
    const QString code = item->GetNhsCode();
    const bool free = item->GetStatus().Contains(TTreatmentState::tsFreeReplacement);
    const int tooth = item->GetTooth();
    // A free replacement does not tick or count in its code's own box; it goes on to the other
    // rows, which have a column for it.
    if (BoxedCodes.contains(code) && !free) {
      ++boxed[code];
    } else if (tooth > 0) {
      // The limit counts treatments, not distinct codes: ten teeth under one code use it up
      // although they share a row, and the eleventh goes to the other rows with its tooth number
      // as the value.
      if (claimDetails.size() < static_cast<size_t>(ClaimRowCount) && !free)
        claimDetails.emplace_back(code, tooth);
      else
        toothOthers.push_back({code, tooth, free});
    } else {
      // Without a tooth, equal codes merge into one row whose value is how often they occur. Free
      // and charged ones are counted apart because the free mark applies to a whole row.
      countIn(free ? freeOthers : plainOthers, code);
    }
  }

  static const std::pair<const char*, const char*> checks[] = {
      {"0101", "Exam"},           {"0111", "ExtensiveExam"},     {"1001", "ScaleAndPolish"}, {"1011", "Periodontal"},
      {"2771", "SpecialTraysUpper"}, {"2772", "SpecialTraysLower"}, {"4701", "Assessment"}};
  // One item or several give the same single tick.
  for (const auto& [code, name] : checks)
    if (boxed.count(QString::fromLatin1(code))) SetChecked(QString::fromLatin1(name));
  if (boxed.count(QStringLiteral("0201"))) SetCount(QStringLiteral("SmallRadiographs"), boxed[QStringLiteral("0201")]);
  if (boxed.count(QStringLiteral("4600"))) SetCount(QStringLiteral("Referral"), boxed[QStringLiteral("4600")]);

  AddClaimDetails(claimDetails);

  // Rows with a tooth come first, then free replacements, then the rest, so the last group is the
  // first to lose rows beyond nine.
  std::vector<TOtherTreatment> rows = toothOthers;
  for (const auto& [code, count] : freeOthers) rows.push_back({code, count, true});
  for (const auto& [code, count] : plainOthers) rows.push_back({code, count, false});
  for (TOtherTreatment& row : rows) {
    // The last two characters of a six-character code replace the tooth or count as the value:
    // "123407" is written as code 1234 with value 07.
    if (row.Code.size() == 6) {
      row.Value = CodeNumber(row.Code);
      row.Code = row.Code.left(4);
    }
    // Checked after the split, since that may have replaced the value. A count of 120 leaves the
    // value's boxes blank and is noted, but the row stays.
    if (row.Value > 99) {
      row.ValueFits = false;
      m_overflows.append(Format(u"OtherTreatments %s %d", {row.Code, row.Value}));
    }
  }
  // Cut here rather than in AddOtherTreatments so that the loss is reported: 11 rows keep nine and
  // note "Other treatments: 2 rows".
  if (rows.size() > static_cast<size_t>(OtherRowCount)) {
    const int dropped = static_cast<int>(rows.size()) - OtherRowCount;
    m_overflows.append(Format(u"Other treatments: %d %s", {dropped, QString::fromLatin1(dropped == 1 ? "row" : "rows")}));
    rows.resize(OtherRowCount);
  }
  AddOtherTreatments(rows);
}

void TGP17June2013Layout::DrawDebug(QPainter& canvas, const TPrinterScaling& scaling, int brushOriginX,
                                    int brushOriginY) {
  TGP17Painter painter(canvas, scaling);
  // The hatch takes its colour from the TGP17Painter, so that must be built first. Variant and
  // parts play no role here: each item draws its outline.
  canvas.setBrush(QBrush(painter.FontColor(), Qt::BDiagPattern));
  canvas.setBrushOrigin(brushOriginX, brushOriginY);
  for (const auto& item : m_items) item->DrawOutline(painter);
}

void TGP17June2013Layout::Draw(QPainter& canvas, TGP17Type type, TGP17PrintOptions parts,
                               const TPrinterScaling& scaling) {
  TGP17Painter painter(canvas, scaling);
  for (const auto& item : m_items) item->Print(painter, type, parts);
}

// Each call gives a new, empty layout, so no ticks or rows from an earlier fill carry over.
std::shared_ptr<IGP17Layout> CreateGP17June2013Layout() { return std::make_shared<TGP17June2013Layout>(); }

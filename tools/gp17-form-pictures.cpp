// Draws the two blank GP17 form pictures the GP17 window previews over: the form used
// before June 2013 (816 x 1123 pixels) and the June 2013 form (782 x 1114), each box,
// grid and the stamp frame at the window's preview scaling, with short captions. The
// tables are typed here from the forms' descriptions, apart from the layouts' code.
//   gp17-form-pictures <folder>     writes GP17Form.jpg and GP17June2013Form.jpg

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Turns millimetres on the form into pixels: scale first, then add the offset, which is itself in
// pixels. On the June 2013 form 28.5 mm across gives 28.5 * 3.76 - 4.74 = 102.42, so pixel 102.
struct Scaling {
  double ox, oy, sx, sy;
  int X(double mm) const { return static_cast<int>(std::nearbyint(mm * sx + ox)); }
  int Y(double mm) const { return static_cast<int>(std::nearbyint(mm * sy + oy)); }
};

// A page being drawn: the painter works on the sheet's own image, and positions are given in
// millimetres. The image is declared before the painter, so the painter is destroyed first and
// never outlives what it paints on. Whoever takes the image calls p.end() beforehand.
class Sheet {
public:
  Sheet(int width, int height, Scaling s) : image(width, height, QImage::Format_RGB32), m_s(s) {
    image.fill(QColor(0xFB, 0xF7, 0xF0));
    p.begin(&image);
    // Keeps the box edges as sharp single-pixel lines instead of blending them into the
    // background.
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont font(QStringLiteral("Arial"));
    // A size in pixels, not points, keeps the captions the same height whatever the screen
    // resolution is.
    font.setPixelSize(9);
    p.setFont(font);
  }
  // Both corners are converted from millimetres, rather than one corner and a size, so an edge
  // lands where its own position rounds to. The white fill covers anything drawn there earlier.
  void Box(double l, double t, double w, double h, QColor colour = QColor(0x40, 0x60, 0x90)) {
    p.setPen(colour);
    p.setBrush(Qt::white);
    p.drawRect(QRect(QPoint(m_s.X(l), m_s.Y(t)), QPoint(m_s.X(l + w), m_s.Y(t + h))));
  }
  // Unlike Box it leaves the inside unpainted, so the page colour and earlier drawing show
  // through.
  void Frame(double l, double t, double w, double h) {
    p.setPen(QPen(QColor(0x40, 0x60, 0x90), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(m_s.X(l), m_s.Y(t)), QPoint(m_s.X(l + w), m_s.Y(t + h))));
  }
  // A row of n boxes of the width and height, the pitch between their left edges.
  void Row(double l, double t, int n, double w, double h, double pitch) {
    // Each left edge is worked out from the start of the row, so rounding does not build up along
    // it. A 5 mm pitch at 3.76 pixels per mm is 18.8 pixels, and the boxes step by 19 or 18.
    for (int i = 0; i < n; ++i) Box(l + i * pitch, t, w, h);
  }
  // A caption ending just left of the point.
  void CaptionLeft(double l, double t, double h, const char* text) {
    p.setPen(QColor(0x20, 0x30, 0x50));
    // Captions here may hold a pound sign, which takes two bytes in UTF-8. CaptionAbove reads
    // Latin-1, so its captions have to stay plain ASCII.
    const QString s = QString::fromUtf8(text);
    const int width = p.fontMetrics().horizontalAdvance(s);
    // drawText takes the baseline, not the top, so the text is lowered by about half its ascent
    // from the middle of the box. Its measured width puts its end 4 pixels left of the box.
    p.drawText(m_s.X(l) - width - 4, m_s.Y(t + h / 2) + p.fontMetrics().ascent() / 2 - 1, s);
  }
  void CaptionAbove(double l, double t, const char* text) {
    p.setPen(QColor(0x20, 0x30, 0x50));
    p.drawText(m_s.X(l), m_s.Y(t) - 3, QString::fromLatin1(text));
  }
  QImage image;
  QPainter p;

private:
  Scaling m_s;
};

// ---- the June 2013 form ---------------------------------------------------------------

QImage June2013() {
  // With this scaling the outer frame's right edge, 207.8 mm, falls on pixel 777 of 782, and its
  // bottom, 294.2 mm, on 1108 of 1114.
  Sheet sheet(782, 1114, {-4.74, -4.0, 3.76, 3.78});
  sheet.Frame(3.5, 3.0, 204.3, 291.2);
  struct Boxes {
    const char* caption;
    double l, t;
    int n;
    double h;
  };
  const Boxes rows[] = {
      {"Surname", 28.5, 19.5, 14, 5.25},       {"Forename", 28.5, 26.5, 14, 5.25},   {"Date of birth", 19.5, 34.0, 10, 5.25},
      {"M", 83.5, 34.0, 1, 5.25},              {"F", 93.5, 34.0, 1, 5.25},           {"CHI", 28.5, 41.5, 10, 5.25},
      {"Previous surname", 38.5, 49.0, 12, 5.25}, {"Address", 28.5, 56.0, 14, 5.25}, {"", 28.5, 62.5, 14, 5.25},
      {"", 28.5, 69.0, 14, 5.25},              {"Postcode", 28.5, 75.5, 8, 5.25},    {"CPITN upper", 158.5, 75.2, 3, 5.25},
      {"lower", 187.5, 75.2, 3, 5.25},         {"Small x-rays", 151.5, 114.0, 2, 4.5}, {"Referral", 151.5, 126.5, 2, 4.5},
      {"Total £", 171.5, 215.5, 4, 5.25},      {"p", 194.5, 215.5, 2, 5.25},
  };
  for (const Boxes& b : rows) {
    sheet.Row(b.l, b.t, b.n, 4.0, b.h, 5.0);
    // An empty caption marks a row that continues the one before it, such as the second and third
    // address lines.
    if (*b.caption) sheet.CaptionLeft(b.l, b.t, b.h, b.caption);
  }
  // Two lines of boxes in groups of two, two and four, one line for each of the captions below.
  for (double top : {56.5, 64.5}) {
    sheet.Row(156.0, top, 2, 4.0, 5.25, 5.0);
    sheet.Row(170.0, top, 2, 4.0, 5.25, 5.0);
    sheet.Row(184.0, top, 4, 4.0, 5.25, 5.0);
  }
  sheet.CaptionLeft(156.0, 56.5, 5.25, "Registration");
  sheet.CaptionLeft(156.0, 64.5, 5.25, "Completion");
  struct Check {
    const char* caption;
    double l, t;
  };
  const Check checks[] = {{"Special needs", 199.2, 85.0}, {"Exam", 157.0, 95.0},          {"Extensive exam", 199.2, 95.0},
                          {"Scale & polish", 157.0, 101.0}, {"Periodontal", 199.2, 101.0}, {"Trays upper", 157.0, 107.0},
                          {"Trays lower", 199.2, 107.0},  {"Assessment", 199.2, 114.0},   {"X-rays", 157.0, 120.5},
                          {"Models", 199.2, 120.5},       {"Trauma", 199.2, 126.5}};
  for (const Check& c : checks) {
    sheet.Box(c.l, c.t, 4.0, 4.5);
    sheet.CaptionLeft(c.l, c.t, 4.5, c.caption);
  }
  sheet.Frame(127.0, 21.0, 76.0, 34.5);
  sheet.CaptionAbove(127.0, 21.0, "Dentist's stamp");
  // Teeth present: four quadrants of two rows of eight cells.
  sheet.CaptionAbove(17.5, 96.3, "Teeth present");
  for (int q = 0; q < 4; ++q) {
    // The quadrants run clockwise from the top left: 1 and 2 are moved 42 mm right, 2 and 3 are
    // moved 7 mm down. Quadrant 2 therefore starts at 59.5, 103.3.
    const double ql = 17.5 + (q == 1 || q == 2 ? 42 : 0), qt = 96.3 + (q >= 2 ? 7 : 0);
    for (int row = 0; row < 2; ++row) sheet.Row(ql, qt + row * 3.0, 8, 4.0, 2.5, 5.0);
  }
  // Claim details: ten rows of a code and four quadrant grids.
  sheet.CaptionAbove(7.5, 124.5, "Claim details");
  for (int i = 0; i < 10; ++i) {
    // A twelfth of 205 mm is about 17.08 mm, so the tenth row starts at 278.25 mm.
    const double top = 124.5 + i * 205.0 / 12.0;
    sheet.Row(7.5, top, 4, 4.0, 5.25, 5.0);
    for (int q = 0; q < 4; ++q) {
      const double ql = 7.5 + (q == 1 || q == 2 ? 57.5 : 21.5), qt = top + (q >= 2 ? 6.5 : 0);
      // Seven pitches of 30/7 mm put the eighth cell's left edge exactly 30 mm from the first's;
      // the 0.6 taken off the width is the gap between cells.
      sheet.Row(ql, qt, 8, 30.0 / 7.0 - 0.6, 3.0, 30.0 / 7.0);
    }
  }
  // Other treatments: nine rows of a code, a value and a free-replacement box.
  sheet.CaptionAbove(158.0, 152.0, "Other treatments");
  for (int i = 0; i < 9; ++i) {
    const double top = 152.0 + 7.0 * i;
    sheet.Row(158.0, top, 4, 4.0, 5.25, 5.0);
    sheet.Row(181.0, top, 2, 4.0, 5.25, 5.0);
    sheet.Box(199.0, top, 4.0, 5.25);
  }
  // Painting is finished before the image is copied out to the caller.
  sheet.p.end();
  return sheet.image;
}

// ---- the form used before June 2013 ---------------------------------------------------

QImage Older() {
  Sheet sheet(816, 1123, {13.0, -2.0, 3.78, 3.8});
  sheet.Frame(9.5, 10.5, 191.7, 278.2);
  struct Cells {
    const char* caption;
    double l, t;
    int across, down;
    bool code;  // code cells 3.25 mm apart down, personal 2.0
  };
  const Cells items[] = {
      {"Surname", 33.2, 15.5, 14, 1, false},     {"Forename", 33.2, 24.0, 14, 1, false}, {"M", 88.0, 32.5, 1, 1, false},
      {"F", 98.0, 32.5, 1, 1, false},            {"Patient ID", 43.6, 41.0, 3, 1, false}, {"", 60.5, 41.0, 7, 1, false},
      {"Previous surname", 43.6, 49.5, 12, 1, false}, {"Address", 12.5, 65.0, 18, 3, false}, {"Postcode", 32.5, 88.5, 4, 1, false},
      {"", 58.0, 88.5, 3, 1, false},             {"Referral", 187.2, 75.0, 2, 1, false}, {"41B", 192.0, 83.5, 1, 1, false},
      {"", 192.0, 90.2, 1, 1, false},            {"", 125.2, 190.5, 4, 10, true}, {"", 149.5, 190.5, 2, 10, true},
      {"", 166.5, 190.5, 1, 10, true},           {"Radiographs", 69.0, 279.0, 1, 1, true}, {"Models", 104.0, 279.0, 1, 1, true},
      {"Trauma", 130.0, 279.0, 1, 1, true},      {"Total £", 167.5, 278.5, 4, 1, true},   {"", 189.0, 278.5, 2, 1, true},
  };
  for (const Cells& c : items) {
    // Lines are 8.75 mm apart for code cells and 7.5 mm for personal ones, so the address lines
    // start at 65, 72.5 and 80 mm. The caption stands beside the first line alone.
    for (int line = 0; line < c.down; ++line)
      sheet.Row(c.l, c.t + line * (5.5 + (c.code ? 3.25 : 2.0)), c.across, 4.0, 5.5, 5.0);
    if (*c.caption) sheet.CaptionLeft(c.l, c.t, 5.5, c.caption);
  }
  struct Date {
    const char* caption;
    double l, t, w;
  };
  const Date dates[] = {{"Date of birth", 25.6, 32.5, 49.0}, {"Registration", 151.0, 56.3, 45.0}, {"Completion", 151.0, 65.5, 45.0}};
  for (const Date& d : dates) {
    sheet.Row(d.l, d.t, 2, 4.0, 5.5, 5.0);
    // The middle pair is placed from the centre of the width and the last four from its right end.
    // Registration, at 151 and 45 wide, has groups at 151, 164.5 and 177, and its last box ends at
    // 196, which is 151 + 45.
    sheet.Row(d.l + d.w / 2 - 10.0 + 1.0, d.t, 2, 4.0, 5.5, 5.0);
    sheet.Row(d.l + d.w - 20.0 + 1.0, d.t, 4, 4.0, 5.5, 5.0);
    sheet.CaptionLeft(d.l, d.t, 5.5, d.caption);
  }
  sheet.CaptionAbove(125.2, 190.5, "Other codes");
  sheet.Frame(120.5, 19.0, 76.0, 35.0);
  sheet.CaptionAbove(120.5, 19.0, "Dentist's stamp");
  // The four charts of three rows of eight cells, and the teeth strike rows between.
  for (double l : {22.5, 112.0})
    for (double t : {103.0, 137.5})
      for (int row = 0; row < 3; ++row) sheet.Row(l, t + row * 7.0, 8, 8.0, 4.0, 11.0);
  // Four rows share the 11.3 mm from 122.5 on, between the upper charts, which end at 121, and the
  // lower ones, which start at 137.5. The columns line up with the charts' cells.
  for (double l : {22.5, 112.0})
    for (int row = 0; row < 4; ++row) sheet.Row(l, 122.5 + row * 11.3 / 4, 8, 8.0, 11.3 / 4 - 0.3, 11.0);
  // The code grids: each code's cells, a check box for the one-box codes.
  struct Grid {
    double l;
    // The code printed beside the row and how many boxes it has.
    std::vector<std::pair<const char*, int>> rows;  // nullptr: an empty row
  };
  const Grid grids[] = {
      {30.0, {{"0101", 1}, {"0111", 1}, {"0121", 1}, {nullptr, 0}, {"2730", 1}, {"2731", 1}, {"2732", 1}, {"2733", 2},
              {"2735", 2}, {"2801", 1}, {"2802", 1}, {"2771", 1}, {"2772", 1}, {"2738", 1}}},
      {55.0, {{"0201", 2}, {"0204", 2}, {"0211", 1}, {nullptr, 0}, {"1700", 1}, {"1716", 2}, {"1721", 2}, {"1732", 2},
              {"1734", 2}, {"1782", 2}, {nullptr, 0}, {"1600", 1}, {"1601", 1}}},
      {86.0, {{"1001", 1}, {"1011", 1}, {"1021", 2}, {"1022", 1}, {nullptr, 0}, {"1501", 2}, {"1502", 1}, {"1503", 1},
              {"1504", 2}, {nullptr, 0}, {"3611", 2}, {"3631", 1}, {"3701", 1}}},
      {110.0, {{"1401", 2}, {"1402", 2}, {"1403", 2}, {"1404", 2}, {"1421", 2}, {"1420", 2}, {"1422", 2}, {"1423", 2},
               {"1426", 2}, {"1431", 2}, {nullptr, 0}, {"2101", 2}, {"2121", 2}}},
      {136.0, {{"4401", 2}, {"4402", 2}}},
      {161.5, {{"4403", 2}, {"4404", 2}}},
  };
  for (const Grid& g : grids)
    for (size_t i = 0; i < g.rows.size(); ++i)
      if (g.rows[i].first) {
        // The position comes from the index, so an empty row draws nothing but still takes its
        // space. In the first column "2730" has index 4 and stands at 164.5 + 35 = 199.5 mm.
        const double t = 164.5 + 8.75 * static_cast<double>(i);
        sheet.Row(g.l, t, g.rows[i].second, 4.0, 5.5, 5.0);
        sheet.CaptionLeft(g.l, t, 5.5, g.rows[i].first);
      }
  sheet.p.end();
  return sheet.image;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before a Sheet is made, because drawing text needs Qt's fonts. It also takes Qt's
  // own options, such as -platform, out of argv, so the count below sees what is left.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: gp17-form-pictures <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // The second picture is not drawn when the first cannot be saved. save() does not create the
  // folder; a missing one ends in exit status 1, while wrong usage gives 2.
  const bool ok = Older().save(folder + QStringLiteral("/GP17Form.jpg"), "JPEG", 90) &&
                  June2013().save(folder + QStringLiteral("/GP17June2013Form.jpg"), "JPEG", 90);
  if (!ok) std::fprintf(stderr, "gp17-form-pictures: the pictures could not be written\n");
  return ok ? 0 : 1;
}

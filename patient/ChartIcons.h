#pragma once
// The charting page's pictures: the three images of the chart and its buttons, the
// sheet of chart icons (tiles of 32x32, ten a row, read row by row) with the drawing of
// one icon under its caption, and the owner-drawn list of icons the design panel and
// the treatment editor choose from.

#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

// The images the chart and the buttons are drawn with, 32x32 each: 0 a front tooth,
// 1 a back tooth (the chart model's tooth pictures), 2 the face of a treatment button.
std::vector<QImage> ChartingImages();
inline constexpr int ButtonFaceImage = 2;

class TChartIcons {
public:
  static constexpr int TileSize = 32;
  static constexpr int TilesPerRow = 10;
  // The IDs the design panel offers: one per tile of the sheet.
  static constexpr int32_t FirstSheetID = 9001;
  static constexpr int32_t SheetTileCount = 240;
  // A button glyph is one pixel higher than a tile.
  static constexpr int GlyphHeight = 33;
  // Pixels of this colour are not drawn.
  static constexpr QRgb TransparentColour = 0xFFFF00FF;

  // Loads the sheet; a null image when it cannot.
  using TSheetLoader = std::function<QImage()>;

  // The sheet from the resource ":/chart/AllIcons.png" unless another loader is given.
  explicit TChartIcons(TSheetLoader loader = {}, QImage buttonFace = {});

  // The tile an icon ID names, before the sheet is looked at: -1 for 0 or less, ID -
  // 9001 above 9000, else the ID itself.
  static int TileOfID(int32_t iconID);
  // Where the ID's tile lies on the sheet; an empty rectangle when the ID names none or
  // the tile would lie (partly) outside the sheet. The first call loads the sheet;
  // a sheet that cannot be loaded is reported once and names no tile afterwards.
  QRect TileRect(int32_t iconID);
  bool NamesTile(int32_t iconID) { return !TileRect(iconID).isNull(); }
  // True once loading the sheet has failed.
  bool SheetFailed() const { return m_failed; }

  // The icon with the caption over it, on 32x32 with the transparent colour where
  // nothing is drawn: the tile (nothing for an ID that names none), then, for a
  // caption, a white box as wide as the caption and as high as "A" in the bold font,
  // grown by 1 on every side, centred (kept 1 inside the edges), and the caption in it.
  const QImage& DrawIcon(int32_t iconID, const QString& caption, const QFont& font);
  // A button's glyph, 32x33: the button face, then the icon with its caption.
  const QImage& DrawGlyph(int32_t iconID, const QString& caption, const QFont& font);

private:
  const QImage& sheet();

  TSheetLoader m_loader;
  QImage m_face;
  QImage m_sheet;
  bool m_loaded = false;
  bool m_failed = false;
  QImage m_scratch;
  QImage m_glyph;
};

// An owner-drawn list of icons: each item carries its icon ID (0 "None"), is 40 pixels
// high and is drawn by the drawer, the closed box too.
class TIconCombo : public QComboBox {
  Q_OBJECT
public:
  using TItems = QList<QPair<QString, int32_t>>;
  // Draws the item of the ID into the rectangle.
  using TItemDrawer = std::function<void(QPainter& canvas, const QRect& rect, int32_t iconID, bool selected)>;
  static constexpr int ItemHeight = 40;

  explicit TIconCombo(QWidget* parent = nullptr);
  void SetItems(const TItems& items);
  void SetDrawer(TItemDrawer drawer);
  const TItemDrawer& Drawer() const { return m_drawer; }
  // The ID of the chosen item; `none` when nothing is chosen.
  int32_t SelectedID(int32_t none) const;
  // Chooses the first item with the ID; nothing chosen when none has it.
  void SelectID(int32_t iconID);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TItemDrawer m_drawer;
};

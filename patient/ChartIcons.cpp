/*
 * Cuts chart icons out of one sheet of tiles, adds captions, and shows icons in a combo box.
 * TChartIcons loads the sheet on first need; DrawIcon composes a tile and caption in a scratch
 * image, and DrawGlyph lays that over a button face. Both return references to images the object
 * reuses, so a caller must use or copy a result before the next draw. TIconCombo passes item IDs
 * to one drawer for the popup list, through its delegate, and for the closed field.
 */
#include "patient/ChartIcons.h"

#include "model/Teeth.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace {

QImage loadResourceSheet() { return QImage(QStringLiteral(":/chart/AllIcons.png")); }

// Pixels of the transparent colour become fully transparent.
void clearTransparentPixels(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    // Treats each pixel as one 32-bit value, so the image must have a 32-bit format, as the
    // scratch and glyph images do.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (line[x] == TChartIcons::TransparentColour) line[x] = 0;
  }
}

class TIconItemDelegate : public QStyledItemDelegate {
public:
  explicit TIconItemDelegate(TIconCombo& combo) : QStyledItemDelegate(&combo), m_combo(combo) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (m_combo.Drawer()) {
      painter->save();
      m_combo.Drawer()(*painter, option.rect, index.data(Qt::UserRole).toInt(), selected);
      painter->restore();
    } else {
      QStyledItemDelegate::paint(painter, option, index);
    }
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), TIconCombo::ItemHeight);
  }

private:
  TIconCombo& m_combo;
};

}  // namespace

std::vector<QImage> ChartingImages() {
  std::vector<QImage> images = TTeeth::ToothPictures();
  // The face follows the tooth pictures, and the TChartIcons constructor finds it by the fixed
  // index ButtonFaceImage, so a change in their number must be matched there.
  images.push_back(QImage(QStringLiteral(":/chart/ButtonFace.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return images;
}

// --- TChartIcons -------------------------------------------------------------------

TChartIcons::TChartIcons(TSheetLoader loader, QImage buttonFace)
    : m_loader(loader ? std::move(loader) : TSheetLoader(loadResourceSheet)),
      m_face(std::move(buttonFace)),
      m_scratch(TileSize, TileSize, QImage::Format_ARGB32),
      m_glyph(TileSize, GlyphHeight, QImage::Format_ARGB32) {
  if (m_face.isNull()) m_face = ChartingImages()[ButtonFaceImage];
}

const QImage& TChartIcons::sheet() {
  if (!m_loaded) {
    // Set before loading, so a failed load is not repeated, and a call arriving while the failure
    // is being reported gets the empty sheet.
    m_loaded = true;
    QImage image = m_loader();
    if (image.isNull()) {
      // Reported once; afterwards the sheet names no tile and the page draws no icons.
      m_failed = true;
      HandleApplicationException(EResNotFound(QStringLiteral("Resource AllIcons not found")));
    } else {
      m_sheet = image.convertToFormat(QImage::Format_ARGB32);
    }
  }
  return m_sheet;
}

// IDs from 1 to 9000 are tile numbers themselves, while 9001 becomes 9001 - FirstSheetID. Zero and
// negative IDs give -1, meaning no tile.
int TChartIcons::TileOfID(int32_t iconID) {
  if (iconID <= 0) return -1;
  if (iconID > 9000) return iconID - FirstSheetID;
  return iconID;
}

QRect TChartIcons::TileRect(int32_t iconID) {
  const int tile = TileOfID(iconID);
  if (tile < 0) return {};
  const QImage& icons = sheet();
  const QRect rect((tile % TilesPerRow) * TileSize, (tile / TilesPerRow) * TileSize, TileSize, TileSize);
  // A tile beyond the sheet gives a null rectangle, and so does every tile of a sheet that failed
  // to load.
  if (!icons.rect().contains(rect)) return {};
  return rect;
}

const QImage& TChartIcons::DrawIcon(int32_t iconID, const QString& caption, const QFont& font) {
  const QRect tile = TileRect(iconID);
  if (tile.isNull()) {
    m_scratch.fill(TransparentColour);
  } else {
    QPainter copy(&m_scratch);
    // Source mode replaces the old pixels, alpha included; blending would let the previous icon
    // show through transparent parts.
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    // Reading m_sheet directly works because TileRect has already loaded it through sheet().
    copy.drawImage(QPoint(0, 0), m_sheet, tile);
  }
  if (!caption.isEmpty()) {
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The box as the class library works it out: right and bottom one past the edge.
    int left = -1, top = -1, right = metrics.horizontalAdvance(caption) + 1, bottom = metrics.height() + 1;
    const int dx = (TileSize - right) / 2, dy = (TileSize - bottom) / 2 + 1;
    // Centres the box but keeps a one-pixel margin. A caption TileSize - 1 wide gives right =
    // TileSize and dx = 0, so left is raised from -1 to 1 and right lowered to TileSize - 1.
    left = std::max(left + dx, 1);
    top = std::max(top + dy, 1);
    right = std::min(right + dx, TileSize - 1);
    bottom = std::min(bottom + dy, TileSize - 1);
    QPainter canvas(&m_scratch);
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    canvas.fillRect(QRect(left, top, std::max(0, right - left), std::max(0, bottom - top)), Qt::white);
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas.setFont(bold);
    canvas.setPen(Qt::black);
    canvas.drawText(left + 1, top + 1 + metrics.ascent(), caption);
  }
  clearTransparentPixels(m_scratch);
  return m_scratch;
}

const QImage& TChartIcons::DrawGlyph(int32_t iconID, const QString& caption, const QFont& font) {
  m_glyph.fill(TransparentColour);
  const QImage& icon = DrawIcon(iconID, caption, font);
  QPainter canvas(&m_glyph);
  canvas.drawImage(QPoint(0, 0), m_face);
  canvas.drawImage(QPoint(0, 0), icon);
  // Painting must end before the pixels are edited directly and the image is handed out.
  canvas.end();
  clearTransparentPixels(m_glyph);
  return m_glyph;
}

// --- TIconCombo --------------------------------------------------------------------

TIconCombo::TIconCombo(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new TIconItemDelegate(*this));
  setMinimumHeight(ItemHeight + 4);
}

void TIconCombo::SetItems(const TItems& items) {
  clear();
  for (const auto& [text, id] : items) addItem(text, id);
  // Adding to an empty combo box selects the first item by itself; this undoes it, so nothing is
  // chosen until the user or SelectID does so.
  setCurrentIndex(-1);
}

void TIconCombo::SetDrawer(TItemDrawer drawer) {
  m_drawer = std::move(drawer);
  update();
}

int32_t TIconCombo::SelectedID(int32_t none) const {
  return currentIndex() < 0 ? none : itemData(currentIndex()).toInt();
}

// An unknown ID clears the selection, as findData returns -1 for it.
void TIconCombo::SelectID(int32_t iconID) { setCurrentIndex(findData(iconID)); }

void TIconCombo::paintEvent(QPaintEvent* event) {
  if (!m_drawer) {
    QComboBox::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // Text and icon are blanked so the style draws only the control itself; the drawer supplies the
  // content.
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() < 0) return;
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  painter.save();
  // Keeps the drawer inside the edit field, off the frame and the arrow.
  painter.setClipRect(field);
  m_drawer(painter, field, itemData(currentIndex()).toInt(), false);
  painter.restore();
}

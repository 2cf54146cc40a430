/*
 * Caps how wide a text may make its control and elides what does not fit. The label and the combo
 * box follow the same plan: their size hints are cut to a limit measured in the control's own
 * font, and their paint events draw an elided copy. The stored text is not changed by this, so
 * text() and currentText() still answer the whole name. Cutting a very long name before it is laid
 * out is a separate step that the caller takes with ShownName.
 */
#include "ui/NameControls.h"

#include <QListWidget>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int NameChars = 40;

}  // namespace

QString ShownName(const QString& name) {
  // A name of 1000 characters comes back unchanged; one of 1001 becomes its first 1000 and the
  // ellipsis.
  return name.size() <= MaxShownName ? name : name.left(MaxShownName) + QChar(0x2026);
}

int NameWidthLimit(const QFontMetrics& metrics) { return metrics.averageCharWidth() * NameChars; }

int NameWidthLimit(const QWidget* control) { return NameWidthLimit(control->fontMetrics()); }

QString ElideText(const QFontMetrics& metrics, const QString& text, int width, qsizetype keptEnd) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // A negative count, or one longer than the text, would otherwise make the lengths below wrong.
  keptEnd = std::clamp<qsizetype>(keptEnd, 0, text.size());
  const QString end = text.right(keptEnd);
  const int endWidth = metrics.horizontalAdvance(end);
  // The end is measured first and what comes before it gets the remaining width: with 100 pixels
  // and an end of 30, the front is elided to 70. An end that fills the width leaves nothing for
  // the front, so the whole text is elided instead.
  if (keptEnd > 0 && endWidth < width)
    return metrics.elidedText(text.left(text.size() - keptEnd), Qt::ElideRight, width - endWidth) + end;
  return metrics.elidedText(text, Qt::ElideRight, width);
}

// ---------------------------------------------------------------------------------

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  // QLabel would otherwise take a text that looks like markup for rich text, while paintEvent
  // draws the plain characters.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void TElidedLabel::SetKeptEnd(qsizetype chars) {
  if (chars == m_keptEnd) return;
  m_keptEnd = chars;
  // Both size hints depend on the kept end, so the layout has to ask for them again.
  updateGeometry();
  update();
}

int TElidedLabel::textWidth() const {
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // QLabel's indent is negative when none was set; it then takes no room.
  return std::max(0, area.width() - std::max(0, indent()));
}

QString TElidedLabel::ShownText() const { return ElideText(fontMetrics(), text(), textWidth(), m_keptEnd); }

QSize TElidedLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  // What the label adds around its text, such as frame and margin. With 10 pixels of it, a kept
  // end of 30 and a limit of 240, a text 900 wide asks for 280, while a short text keeps QLabel's
  // own hint.
  const int chrome = size.width() - fontMetrics().horizontalAdvance(text());
  const int keptEnd = fontMetrics().horizontalAdvance(text().right(m_keptEnd));
  size.setWidth(std::min(size.width(), chrome + keptEnd + NameWidthLimit(this)));
  return size;
}

QSize TElidedLabel::minimumSizeHint() const {
  QSize size = QLabel::minimumSizeHint();
  const int chrome = std::max(0, size.width() - fontMetrics().horizontalAdvance(text()));
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("\u2026") + text().right(m_keptEnd));
  // An ellipsis can make a very short text wider than it is whole, so the minimum is held to the
  // preferred width.
  size.setWidth(std::min(sizeHint().width(), chrome + least));
  return size;
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // Mirrors left and right in a right-to-left layout, so that the indent falls on the side where
  // the text starts.
  const int align = QStyle::visualAlignment(layoutDirection(), alignment());
  if (indent() > 0) {
    if (align & Qt::AlignLeft) area.setLeft(area.left() + indent());
    if (align & Qt::AlignRight) area.setRight(area.right() - indent());
  }
  style()->drawItemText(&painter, area, align | Qt::TextSingleLine, palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

// ---------------------------------------------------------------------------------

TNameComboBox::TNameComboBox(QWidget* parent) : QComboBox(parent) {}

int TNameComboBox::widthLimit() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  int text = NameWidthLimit(this);
  // The 4 pixels between icon and text are the same as in paintEvent; change both together.
  if (!iconSize().isEmpty()) text += iconSize().width() + 4;
  const QSize contents(text, fontMetrics().height());
  return style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this).width();
}

QSize TNameComboBox::sizeHint() const {
  QSize size = QComboBox::sizeHint();
  size.setWidth(std::min(size.width(), widthLimit()));
  return size;
}

QSize TNameComboBox::minimumSizeHint() const {
  QSize size = QComboBox::minimumSizeHint();
  size.setWidth(std::min(size.width(), widthLimit()));
  return size;
}

void TNameComboBox::paintEvent(QPaintEvent*) {
  // As the combo box paints itself, with the chosen text elided to its field.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() < 0 && !placeholderText().isEmpty()) {
    option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    option.currentText = placeholderText();
  }
  QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // The icon is drawn inside the edit field, so the text has only what is left beside it.
  if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width()));
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ---------------------------------------------------------------------------------

void FitNameList(QListWidget* list, int extra, int minimumChars) {
  list->setTextElideMode(Qt::ElideRight);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With a limit of 240 and 30 extra, an entry 600 wide gives 270; the character minimum keeps an
  // empty or short list from becoming too narrow.
  const int longest = std::min(list->sizeHintForColumn(0), NameWidthLimit(list));
  list->setMinimumWidth(std::max(longest + extra, list->fontMetrics().averageCharWidth() * minimumChars));
}

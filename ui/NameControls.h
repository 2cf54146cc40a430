#pragma once
// Controls that show stored names: a staff member's name takes about 200 characters,
// which whole would widen a window past the screen. These show a name whole up to a
// width (NameWidthLimit) and elide the rest ("..." at the right), so that no window
// grows for a long name.

#include <QComboBox>
#include <QLabel>

class QListWidget;

// The most characters of a name that a control lays out: more than any screen shows.
// Laying text out takes time in its whole length, elided or not, so a longer name (a
// pasted text, one the automation harness sent) is cut before it reaches a control.
inline constexpr qsizetype MaxShownName = 1000;
// The name as a control takes it: whole up to MaxShownName characters, else its first
// MaxShownName characters and "\u2026" in place of the rest.
QString ShownName(const QString& name);

// The widest a control asks to be for one name: 40 average characters of its font.
int NameWidthLimit(const QFontMetrics& metrics);
int NameWidthLimit(const QWidget* control);

// The text elided at the right to the width; with `keptEnd` the last characters stay
// whole and the elision falls in what comes before them (all of it elided when even
// the kept end does not fit).
QString ElideText(const QFontMetrics& metrics, const QString& text, int width, qsizetype keptEnd = 0);

// A one-line label of plain text that paints as much of its text as its width allows
// (ElideText) and asks for no more than NameWidthLimit beyond its kept end; text()
// stays the whole text.
class TElidedLabel : public QLabel {
  Q_OBJECT
public:
  explicit TElidedLabel(QWidget* parent = nullptr);
  // The number of characters at the text's end that are never elided while they fit.
  void SetKeptEnd(qsizetype chars);
  // What the label paints at its present width.
  QString ShownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int textWidth() const;
  qsizetype m_keptEnd = 0;
};

// A combo box of names: asks for no more than NameWidthLimit for its text, and elides
// the chosen name to the room it has. Its drop-down list elides too.
class TNameComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit TNameComboBox(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int widthLimit() const;
};

// A list of names (ticks or not) as wide as its longest entry plus `extra` pixels, at
// least `minimumChars` average characters and at most NameWidthLimit plus `extra`;
// longer entries are elided instead of scrolling sideways. Call after filling it.
void FitNameList(QListWidget* list, int extra, int minimumChars);

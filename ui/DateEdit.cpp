#include "ui/DateEdit.h"

#include "platform/Exceptions.h"
#include "platform/DateParts.h"
#include "platform/SysUtils.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

namespace {

bool isTypingKey(const QKeyEvent& event) {
  if (event.matches(QKeySequence::SelectAll)) return true;
  if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) return true;
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

TDateEdit::TDateEdit(QWidget* parent) : TDateEdit(QDate(), parent) {}

TDateEdit::TDateEdit(const QDate& date, QWidget* parent) : QDateEdit(parent) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  setMinimumDate(QDate(1899, 12, 30));
  if (date.isValid()) setDate(date);
  m_typed = Text();
  // Connected after the box's own handling, so heard after it: the text as the
  // user changed it, and any date the box takes.
  connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) { m_typed = text; });
  connect(this, &QDateTimeEdit::dateChanged, this, [this] { m_typed = Text(); });
  // Moving the cursor to another part of the date makes the box read the text again
  // and show the last date in place of a text that is no date: the text comes back.
  connect(lineEdit(), &QLineEdit::cursorPositionChanged, this, [this] { keepTyped(); });
}

QString TDateEdit::Text() const { return lineEdit()->text(); }

QDate TDateEdit::readDate(const QString& text) const {
  const QString trimmed = text.trimmed();
  QDate date = QDate::fromString(trimmed, displayFormat());
  if (!date.isValid()) {
    TDateTime value = 0;
    if (TryStrToDate(trimmed, value)) date = DateTimeToQDate(value);
  }
  if (!date.isValid() || date < minimumDate() || date > maximumDate()) return {};
  return date;
}

QDate TDateEdit::TextDate() const { return readDate(Text()); }

QString TDateEdit::Refusal() const {
  const QString text = Text();
  if (readDate(text).isValid()) return QString();
  int year = 0, month = 0, day = 0;
  TDateTime value = 0;
  if (TryReadDateParts(text, year, month, day) && !TryEncodeDate(year, month, day, value))
    return Format(u"\"%s\" is not a date that exists", {text});
  return Format(u"\"%s\" is not a valid date format", {text});
}

QDate TDateEdit::CheckedDate() {
  const QDate typed = TextDate();
  if (!typed.isValid()) {
    const QString refusal = Refusal();
    setFocus(Qt::OtherFocusReason);
    throw EConvertError(refusal);
  }
  if (typed != date()) setDate(typed);
  return typed;
}

QValidator::State TDateEdit::validate(QString& input, int& pos) const {
  // A date in the display format goes the box's own way (it becomes the date).
  if (QDate::fromString(input, displayFormat()).isValid()) {
    const QValidator::State state = QDateEdit::validate(input, pos);
    if (state == QValidator::Acceptable) return state;
  }
  // Anything else that may be part of a date stays as typed.
  for (const QChar c : input)
    if (!c.isDigit() && c != u'/' && c != u'-' && c != u'.' && c != u' ') return QValidator::Invalid;
  return QValidator::Intermediate;
}

void TDateEdit::fixup(QString&) const {
  // Nothing is put in the place of what was typed.
}

void TDateEdit::takeTypedDate() {
  const QDate typed = TextDate();
  if (typed.isValid() && typed != date()) setDate(typed);
}

void TDateEdit::putBack(const QString& text) {
  if (Text() == text) return;
  const int cursor = lineEdit()->cursorPosition();
  // Unheard by the box's own handling, which would read it again.
  const QSignalBlocker quiet(lineEdit());
  lineEdit()->setText(text);
  lineEdit()->setCursorPosition(std::min<int>(cursor, int(text.size())));
}

void TDateEdit::keepTyped() {
  if (Text() != m_typed && !readDate(m_typed).isValid()) putBack(m_typed);
}

void TDateEdit::keyPressEvent(QKeyEvent* event) {
  // The keys that write the text go to the text itself, not to the sections of the
  // date, which drop the digits a section cannot take.
  if (isTypingKey(*event)) {
    static_cast<QObject*>(lineEdit())->event(event);
    keepTyped();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    takeTypedDate();
    // A text that is no date stays for the window's check (its default button).
    if (!TextDate().isValid()) {
      event->ignore();
      return;
    }
  }
  QDateEdit::keyPressEvent(event);
}

void TDateEdit::focusInEvent(QFocusEvent* event) {
  // The box's own handling shows the last date again: a text that is no date stays.
  const QString text = Text();
  const bool keep = !TextDate().isValid();
  QDateEdit::focusInEvent(event);
  if (keep) putBack(text);
}

void TDateEdit::focusOutEvent(QFocusEvent* event) {
  takeTypedDate();
  if (TextDate().isValid()) {
    QDateEdit::focusOutEvent(event);
    return;
  }
  // The box's own handling would put the last date back in place of the text.
  QWidget::focusOutEvent(event);
}

void TDateEdit::changeEvent(QEvent* event) {
  // When the window loses the activation (to a message box about this very text,
  // say), the box's own handling puts the last date back in place of a text that is
  // no date: the text stays, so that the user sees and corrects what was typed.
  const bool deactivated = event->type() == QEvent::ActivationChange && !isActiveWindow();
  const QString text = Text();
  const bool keep = deactivated && !TextDate().isValid();
  QDateEdit::changeEvent(event);
  if (keep) putBack(text);
}

#include "ui/DateEdit.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QKeyEvent>
#include <QLineEdit>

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

QDate TDateEdit::CheckedDate() {
  const QDate typed = TextDate();
  if (!typed.isValid()) {
    const QString text = Text();
    setFocus(Qt::OtherFocusReason);
    throw EConvertError(Format(u"\"%s\" is not a valid date format", {text}));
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

void TDateEdit::keyPressEvent(QKeyEvent* event) {
  // The keys that write the text go to the text itself, not to the sections of the
  // date, which drop the digits a section cannot take.
  if (isTypingKey(*event)) {
    static_cast<QObject*>(lineEdit())->event(event);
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
  if (keep && Text() != text) lineEdit()->setText(text);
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

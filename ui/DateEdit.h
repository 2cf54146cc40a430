#pragma once
// The date box of the windows where a date is typed: a QDateEdit with its calendar
// popup that keeps what the user types. A text becomes the box's date only when it
// reads as a date that exists and that the box allows (in the box's display format,
// or as day/month/year the way typed dates are read elsewhere, StrToDate); any other
// text stays as typed, the date keeps its last value, and CheckedDate refuses it. (A
// plain QDateEdit drops the keys it cannot take and so turns "32/13/2026" into
// another date without a word.)

#include <QDate>
#include <QDateEdit>

class TDateEdit : public QDateEdit {
  Q_OBJECT
public:
  // "dd/MM/yyyy", from 30/12/1899 (day 0 of the program's dates), calendar popup.
  explicit TDateEdit(QWidget* parent = nullptr);
  TDateEdit(const QDate& date, QWidget* parent = nullptr);

  // The text as the box shows it (and as the user typed it).
  QString Text() const;
  // The date the text reads as; an invalid QDate for a text that is no date the box
  // allows.
  QDate TextDate() const;
  // Why the text is refused: "\"%s\" is not a date that exists" for a day, month and
  // year that make no day (31/02/2024), else "\"%s\" is not a valid date format";
  // empty for a text the box takes.
  QString Refusal() const;
  // The date shown. A text that is no date puts the focus on the box and raises
  // EConvertError with its Refusal.
  QDate CheckedDate();

protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  QDate readDate(const QString& text) const;
  // A text that reads in another form than the display format is shown in it.
  void takeTypedDate();
  // Shows the text again where the box's own handling replaced it by the last date.
  void putBack(const QString& text);
  // Puts back the text last typed when it is no date and the box replaced it.
  void keepTyped();

  QString m_typed;  // the text as last typed, or as the last date taken shows it
};

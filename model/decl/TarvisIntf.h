#pragma once
// Shared declarations of the practice: small classes that the model, the shell and
// the importers build on.

#include <QString>
#include <QStringList>

// A string list read from and written to one line of comma-separated fields.
class TCommaStrings : public QStringList {
public:
  using QStringList::QStringList;
  TCommaStrings() = default;
  explicit TCommaStrings(const QStringList& lines) : QStringList(lines) {}

  // The comma text as the class library writes it: a field holding a blank, a
  // control character, a double quote or a comma is quoted (inner quotes doubled);
  // a list of one empty line gives "".
  QString GetCommaText() const;

  // Replaces the lines by the fields of the text. A field is either a quoted string
  // (a doubled quote stands for one; an unterminated one runs to the end) or every
  // character up to the next comma or control character: blanks inside a field,
  // trailing ones included, belong to it. Blanks and control characters between
  // fields are skipped, a comma at the very end adds nothing, and a NUL ends the text.
  void SetCommaText(const QString& text);
};

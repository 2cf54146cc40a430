#pragma once
// Shared declarations of the practice: small classes that the model, the shell and
// the importers build on.

#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

// A date in the short date format; empty for 0.
QString DateToText(TDateTime date);
// 0 for an empty text, else the date read in the short date format (EConvertError
// for a text that is not a date).
TDateTime TextToDate(const QString& text);

// One past treatment reported by a patient search.
class TSearchTreatment {
public:
  QString Item;  // the item code
  QString Description;
  QString Tooth;
  TDateTime Date = 0;

  void SetValues(const QString& item, const QString& description, const QString& tooth,
                 TDateTime date);
};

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

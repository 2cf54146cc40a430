#include "model/decl/TarvisIntf.h"

namespace {

bool needsQuotes(const QString& field) {
  for (QChar c : field)
    if (c.unicode() <= u' ' || c == u'"' || c == u',') return true;
  return false;
}

bool isBlankOrControl(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

}  // namespace

QString DateToText(TDateTime date) {
  return date == 0 ? QString() : FormatDateTime(ShortDateFormat, date);
}

TDateTime TextToDate(const QString& text) { return text.isEmpty() ? 0 : StrToDate(text); }

void TSearchTreatment::SetValues(const QString& item, const QString& description,
                                 const QString& tooth, TDateTime date) {
  Item = item;
  Description = description;
  Tooth = tooth;
  Date = date;
}

QString TCommaStrings::GetCommaText() const {
  if (size() == 1 && first().isEmpty()) return QStringLiteral("\"\"");
  QString result;
  for (qsizetype i = 0; i < size(); ++i) {
    const QString& field = at(i);
    if (i > 0) result += u',';
    if (needsQuotes(field)) {
      result += u'"';
      result += QString(field).replace(u'"', QStringLiteral("\"\""));
      result += u'"';
    } else {
      result += field;
    }
  }
  return result;
}

void TCommaStrings::SetCommaText(const QString& text) {
  clear();
  // The text ends at its first NUL, as a character pointer would.
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  const QStringView s = nul < 0 ? QStringView(text) : QStringView(text).left(nul);
  const qsizetype n = s.size();

  qsizetype p = 0;
  while (p < n && isBlankOrControl(s[p])) ++p;
  while (p < n) {
    QString field;
    if (s[p] == u'"') {
      ++p;
      for (;;) {
        if (p >= n) break;  // no closing quote: the field runs to the end
        if (s[p] == u'"') {
          if (p + 1 < n && s[p + 1] == u'"') {
            field += u'"';
            p += 2;
            continue;
          }
          ++p;  // past the closing quote
          break;
        }
        field += s[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < n && s[p] != u',' && s[p].unicode() >= 32) ++p;
      field = s.mid(start, p - start).toString();
    }
    append(field);
    while (p < n && isBlankOrControl(s[p])) ++p;
    if (p < n && s[p] == u',') {
      ++p;
      while (p < n && isBlankOrControl(s[p])) ++p;
    }
  }
}

/*
 * Turns INI text into a list of sections, each holding its entries in file order, and answers
 * lookups by scanning that list. The constructor and FromBytes both fill it through parse, and
 * nothing here changes it afterwards. Lookups go through find and stop at the first match, so
 * duplicates are stored and the earliest one wins. ReadInteger is ReadString followed by
 * TryToInteger.
 */
#include "platform/IniFile.h"

#include "platform/SharedRoutines.h"

#include <QFileInfo>

#include <limits>

namespace {

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString unquoted(QString value) {
  // The size test keeps a value that is a single quote mark from serving as its own opening and
  // closing quote.
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    return value.mid(1, value.size() - 2);
  return value;
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {
  if (!QFileInfo(fileName).isFile()) return;
  parse(ReadFileText(fileName));
}

TIniFile TIniFile::FromBytes(const QByteArray& bytes) {
  TIniFile ini;
  ini.parse(DecodeText(bytes));
  return ini;
}

void TIniFile::parse(const QString& text) {
  // Points into m_sections, whose push_back may move the elements, so it is set anew at each
  // heading.
  Section* current = nullptr;
  for (QStringView raw : QStringView(text).split(u'\n')) {
    const QString line = raw.trimmed().toString();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      const qsizetype end = line.indexOf(u']');
      // "[Main]" has end 5, so mid(1, 4) gives "Main"; without a closing bracket the length -1
      // takes the rest of the line.
      const QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
      current = nullptr;
      // A heading that repeats a name reopens the earlier section, so section names stay unique
      // and later entries are added behind the first ones.
      for (Section& s : m_sections)
        if (sameName(s.name, name)) current = &s;
      if (!current) {
        m_sections.push_back({name, {}});
        current = &m_sections.back();
      }
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (!current || equals < 0) continue;
    // The split is at the first '=', so "a=b=c" gives the value "b=c". Trimming comes before
    // unquoting, which keeps blanks inside the quotes.
    current->entries.push_back({line.left(equals).trimmed(), unquoted(line.mid(equals + 1).trimmed())});
  }
}

const TIniFile::Section* TIniFile::find(const QString& section) const {
  const QString name = section.trimmed();
  for (const Section& s : m_sections)
    if (sameName(s.name, name)) return &s;
  return nullptr;
}

QStringList TIniFile::ValueNames(const QString& section) const {
  QStringList names;
  const Section* s = find(section);
  if (!s) return names;
  for (const Entry& e : s->entries) {
    bool seen = false;
    for (const QString& name : std::as_const(names))
      if (sameName(name, e.name)) seen = true;
    if (!seen) names << e.name;
  }
  return names;
}

bool TIniFile::SectionExists(const QString& section) const { return find(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& name) const {
  const Section* s = find(section);
  if (!s) return false;
  const QString key = name.trimmed();
  for (const Entry& e : s->entries)
    if (sameName(e.name, key)) return true;
  return false;
}

QString TIniFile::ReadString(const QString& section, const QString& name, const QString& defaultValue) const {
  const Section* s = find(section);
  if (!s) return defaultValue;
  const QString key = name.trimmed();
  for (const Entry& e : s->entries)
    if (sameName(e.name, key)) return e.value;
  return defaultValue;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& name, int32_t defaultValue) const {
  int32_t value = 0;
  // A missing value reads as an empty text, which TryToInteger refuses, so it ends in the default
  // as malformed text does.
  return TryToInteger(ReadString(section, name, QString()), value) ? value : defaultValue;
}

bool TIniFile::TryToInteger(const QString& text, int32_t& value) {
  QStringView t = QStringView(text).trimmed();
  bool negative = false;
  if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
    negative = t.front() == u'-';
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(u'$')) {
    base = 16;
    t = t.mid(1);
  } else if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return false;
  int64_t result = 0;
  for (QChar c : t) {
    const char16_t u = c.toLower().unicode();
    const int digit = (u >= u'0' && u <= u'9') ? u - u'0' : (u >= u'a' && u <= u'f') ? u - u'a' + 10 : -1;
    if (digit < 0 || digit >= base) return false;
    result = result * base + digit;
    // Checked after each digit, so the 64-bit result cannot overflow however long the text is. One
    // more than the 32-bit maximum passes here because "-2147483648" needs it; without the sign,
    // the range test below refuses it.
    if (result > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) result = -result;
  if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return false;
  value = static_cast<int32_t>(result);
  return true;
}

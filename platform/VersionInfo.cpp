#include "platform/VersionInfo.h"

#include "platform/MappedFile.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The marker that opens a version block. Built at run time from two pieces so that
// this program's own code never contains it whole.
QByteArray marker() { return QByteArray("\x7F" "Arvale") + QByteArray("VersionBlock\x7F"); }

constexpr qsizetype kMaxBlock = 4096;

// Reads the "Name=value" texts after a marker; false when they do not form a block.
bool parseBlock(const char* begin, const char* end, std::vector<std::pair<QString, QString>>& values) {
  values.clear();
  const char* p = begin;
  const char* limit = end - begin > kMaxBlock ? begin + kMaxBlock : end;
  while (p < limit) {
    const char* nul = static_cast<const char*>(std::memchr(p, 0, size_t(limit - p)));
    if (!nul) return false;
    if (nul == p) return !values.empty();  // the empty text ends the block
    const QByteArray entry(p, nul - p);
    const qsizetype eq = entry.indexOf('=');
    if (eq <= 0) return false;
    values.emplace_back(QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1)));
    p = nul + 1;
  }
  return false;
}

}  // namespace

const QStringList& TVersionInfo::StandardValueNames() {
  static const QStringList names = {"CompanyName",    "FileDescription", "FileVersion",      "InternalName",
                                    "LegalCopyright", "LegalTradeMarks", "OriginalFilename", "ProductName",
                                    "ProductVersion", "Comments"};
  return names;
}

TVersionInfo::TVersionInfo(const QString& fileName) {
  const QString path = fileName.isEmpty() ? QStringLiteral("/proc/self/exe") : fileName;
  try {
    TMappedFile file(path);
    const char* data = static_cast<const char*>(file.Address());
    const char* end = data + file.Size();
    const QByteArray mark = marker();
    for (const char* p = data; p < end;) {
      const void* hit = ::memmem(p, size_t(end - p), mark.constData(), size_t(mark.size()));
      if (!hit) break;
      const char* block = static_cast<const char*>(hit) + mark.size();
      if (parseBlock(block, end, m_values)) {
        m_found = true;
        break;
      }
      p = static_cast<const char*>(hit) + 1;
    }
    if (!m_found) m_values.clear();
  } catch (const Exception&) {
    // No file, an empty one, or one that cannot be mapped: no version information.
  }
}

QString TVersionInfo::GetStandardValue(int index) const {
  if (index < 0 || index >= StandardValueNames().size()) return QString();
  return GetValue(StandardValueNames().at(index));
}

QString TVersionInfo::GetValue(const QString& name) const {
  for (const auto& [key, value] : m_values)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return QString();
}

namespace {

// Cuts the next part off text: up to the first '.', trimmed; the rest stays.
QString cutPart(QString& text) {
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  QString part;
  if (dot < 0) {
    part = text.trimmed();
    text.clear();
  } else {
    part = text.left(dot).trimmed();
    text = text.mid(dot + 1);
  }
  return part;
}

bool wholeNumber(const QString& part, qint64& value) {
  bool ok = false;
  value = part.toLongLong(&ok, 10);
  return ok && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

}  // namespace

int CompareVersionStrings(const QString& a, const QString& b) {
  QString restA = a, restB = b;
  do {
    // A text that has nothing left, or only an empty part, gives no part.
    const QString partA = cutPart(restA);
    const QString partB = cutPart(restB);
    int answer = 0;
    if (partA.isEmpty() && !partB.isEmpty()) answer = -1;
    else if (!partA.isEmpty() && partB.isEmpty()) answer = 1;
    else if (!partA.isEmpty()) {
      qint64 numberA = 0, numberB = 0;
      const bool isNumberA = wholeNumber(partA, numberA);
      const bool isNumberB = wholeNumber(partB, numberB);
      if (isNumberA && isNumberB) {
        const qint64 difference = numberA - numberB;
        answer = int(std::clamp<qint64>(difference, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
      } else if (isNumberA) answer = 1;
      else if (isNumberB) answer = -1;
    }
    if (answer != 0) return answer;
  } while (!restA.isEmpty() || !restB.isEmpty());
  return 0;
}

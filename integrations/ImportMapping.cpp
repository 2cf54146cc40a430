/*
 * Reads a key=value file into two forms: the lines as they stood, which Write puts back, and a
 * lookup by upper-case key. Take adds to both, so they stay in step, but a new entry reaches the
 * disk only when Write is called.
 */
#include "integrations/ImportMapping.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/Windows1252.h"
#include "store/KeyTexts.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

TImportMapping::TImportMapping(QString path) : m_path(std::move(path)) {
  if (!QFileInfo::exists(m_path)) return;
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
  for (const QString& line : ReadFileText(m_path).split(lineEnd)) {
    if (line.isEmpty()) continue;
    m_lines.append(line);
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) continue;
    // The first equals sign divides the line: AB=1=2 gives the key AB and the value 1=2.
    const QString key = line.left(equals).toUpper();
    // With AB=3 followed by ab=7 the lookup keeps 3, while both lines stay in m_lines and are
    // written back.
    if (!m_values.contains(key)) m_values.insert(key, line.mid(equals + 1));
  }
}

std::optional<QString> TImportMapping::Value(const QString& key) const {
  const auto found = m_values.constFind(key.toUpper());
  if (found == m_values.constEnd()) return std::nullopt;
  return *found;
}

QString TImportMapping::Take(const QString& key, const QString& newValue) {
  if (const auto value = Value(key)) return *value;
  m_lines.append(key + u'=' + newValue);
  m_values.insert(key.toUpper(), newValue);
  return newValue;
}

void TImportMapping::Write() const {
  // Sorts a copy, so Lines() keeps the order read and added.
  QStringList lines = m_lines;
  std::stable_sort(lines.begin(), lines.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  AtomicFile::write(m_path, Windows1252::encode(text));
}

uint8_t StaffIDFromText(const QString& text) {
  const int32_t value = keytexts::TextToInteger(text);
  if (value < 0 || value > 255) throw EConvertError(Format(u"'%s' is not a valid staff ID", {text}));
  return static_cast<uint8_t>(value);
}

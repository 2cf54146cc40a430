#pragma once
// A mapping file of the line importers: plain text beside the source, one "key=value"
// line per entry, that a first run fills with the keys it meets and the practice then
// completes for the next run (dentist initials to staff IDs, exemption texts to
// exemption types). Keys are compared without regard to case; a key met twice keeps
// its first value; a line without "=" names nothing and is kept as it is. The file is
// written whole, its lines sorted (FORMAT.md).

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class TImportMapping {
public:
  // Reads the file when it is there (EFileError when it is there and cannot be read).
  explicit TImportMapping(QString path);

  // The value of the key, or none.
  std::optional<QString> Value(const QString& key) const;
  // The value of the key; a key not yet in the file is added with `newValue`, which
  // is answered.
  QString Take(const QString& key, const QString& newValue);
  // Writes the file whole (temporary name, sync, rename): every line, sorted, CR LF
  // after each, Windows-1252.
  void Write() const;

  const QString& Path() const { return m_path; }
  const QStringList& Lines() const { return m_lines; }

private:
  QString m_path;
  QStringList m_lines;
  QHash<QString, QString> m_values;  // upper-case key -> its first value
};

// A staff ID read from a mapping file or a field: a decimal integer within 0-255 (the
// patient holds its dentist in one byte), never cut to a byte. Raises EConvertError:
// "'%s' is not a valid integer value", or "'%s' is not a valid staff ID" outside 0-255.
uint8_t StaffIDFromText(const QString& text);

#pragma once
// A small reader of INI files as Windows reads them (the private profile routines):
// "[Section]" lines and "Name=Value" lines; section and value names compared without
// regard to case and with blanks around them ignored; the first section of a name and
// the first value of a name in it count; blanks around a value are dropped, and so is
// one pair of matching quotes around it; lines starting with ';' are comments. The
// file is read once, when the reader is made.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TIniFile {
public:
  // A missing file reads as an empty one; one that exists but cannot be read raises
  // EFileError. The text is UTF-8 when its bytes are valid UTF-8, else Windows-1252.
  explicit TIniFile(const QString& fileName);
  // The INI text held in memory (an answer fetched from a server), read by the same
  // rules; FileName() is empty.
  static TIniFile FromBytes(const QByteArray& bytes);

  const QString& FileName() const { return m_fileName; }
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& name) const;
  QString ReadString(const QString& section, const QString& name, const QString& defaultValue) const;
  // The value as a 32-bit integer (decimal with an optional sign, or hexadecimal
  // after "$" or "0x"); the default when the value is missing, empty, not a number or
  // out of range.
  int32_t ReadInteger(const QString& section, const QString& name, int32_t defaultValue) const;
  // The value names of the section in file order, each once (the first spelling); empty
  // for a missing section.
  QStringList ValueNames(const QString& section) const;

  // The text as an integer by the rules of ReadInteger; false when it is none.
  static bool TryToInteger(const QString& text, int32_t& value);

private:
  TIniFile() = default;
  void parse(const QString& text);

  struct Entry {
    QString name;
    QString value;
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;
  };
  const Section* find(const QString& section) const;

  QString m_fileName;
  std::vector<Section> m_sections;
};

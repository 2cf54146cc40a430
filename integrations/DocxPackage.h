#pragma once
// A word-processing package (.docx, .dotx, .docm, .dotm) held in memory: its zip entries
// in the order they were read, each inflated whole. Reading checks what a template
// chosen by the user may get wrong (not a zip, a binary Word 97-2003 file, a part past
// the size cap, a bad checksum) and raises EComError naming the file; writing gives a
// new zip of the same entries in the same order. The format: FORMAT-Docx.md.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct TDocxPart {
  QString name;     // the entry's name inside the zip, as stored ("word/document.xml")
  QByteArray data;  // its inflated bytes
};

class TDocxPackage {
public:
  // The largest part and the largest whole package, inflated; counted while inflating,
  // not taken from what the zip's directory claims.
  static constexpr int64_t MaxPartSize = 64 * 1024 * 1024;
  static constexpr int64_t MaxTotalSize = 256 * 1024 * 1024;
  static constexpr int MaxParts = 10000;

  // Reads the package in bytes; fileName names it in the messages.
  static TDocxPackage Read(const QByteArray& bytes, const QString& fileName);
  // Reads the file at path (EComError naming it when it cannot be read).
  static TDocxPackage ReadFile(const QString& path);

  // The zip of every part in order, deflated.
  QByteArray Write() const;

  const std::vector<TDocxPart>& Parts() const { return m_parts; }
  // The part of that name (compared without case, a leading "/" ignored), or nullptr.
  const TDocxPart* Find(const QString& name) const;
  // Replaces the data of an existing part (compared as Find does); EComError when absent.
  void Replace(const QString& name, const QByteArray& data);

  const QString& FileName() const { return m_fileName; }

private:
  QString m_fileName;
  std::vector<TDocxPart> m_parts;
};

// The message of an EComError about a chosen file: "The file \"%s\" cannot be used: %s".
QString DocxFileError(const QString& fileName, const QString& reason);

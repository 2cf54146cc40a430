#pragma once
// The version texts of a program file, and the comparison of dotted versions.
//
// Our executables carry a version block that the build links into each of them
// (platform/VersionBlock.cpp.in; FORMAT.md describes it). TVersionInfo finds that
// block in the bytes of any file; a file without one, or one that cannot be read,
// answers empty texts and never raises.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class TVersionInfo {
public:
  // The standard value names, by index.
  static const QStringList& StandardValueNames();

  // fileName empty: the running program.
  explicit TVersionInfo(const QString& fileName = QString());

  // The value of the standard name at index (0 "CompanyName" ... 2 "FileVersion" ...
  // 9 "Comments"); empty for an index outside 0 to 9, a missing value or a file
  // without a version block.
  QString GetStandardValue(int index) const;
  // The value of any name (compared without regard to case); empty when missing.
  QString GetValue(const QString& name) const;
  bool HasVersionBlock() const { return m_found; }

private:
  bool m_found = false;
  std::vector<std::pair<QString, QString>> m_values;
};

// Compares two dotted version texts part by part ("1.2.10" against "1.2.9"): a
// positive answer when a is later, negative when earlier, 0 when they are equal.
// Two numeric parts compare by value (the answer is their difference), a numeric part
// is later than a non-numeric one, two non-numeric parts are equal, and a text with
// parts left is later than one without ("1.2.0" is later than "1.2").
int CompareVersionStrings(const QString& a, const QString& b);

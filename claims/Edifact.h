#pragma once
// The EDIFACT layer of the claim builders: segments with their count, the text
// treatment that keeps every written value inside the level A character set (UNOA),
// amounts in pence and the date and time formats. claims/FORMAT.md gives the syntax.

#include "claims/EdiBuilder.h"

#include <QString>

#include <cstdint>
#include <initializer_list>

class TEdifactBuilder : public TEdiBuilder {
public:
  using TEdiBuilder::TEdiBuilder;

  // The text treatment: a-z upper-cased (ASCII only); blank ! " % & ( ) * , - . / 0-9
  // ; < = > A-Z kept; ' + : ? written after the release character "?"; every other
  // character dropped. A text of kept characters only comes back as it is.
  static QString Escape(QStringView text);
  // Pence of an amount in pounds, halves to the even penny.
  static int64_t Pence(double amount);
  // "yyyymmdd", "yymmdd"; empty for a zero date.
  static QString LongDate(TDateTime date);
  static QString ShortDate(TDateTime date);
  // "hhnn" of the time of day (midnight gives "0000").
  static QString TimeText(TDateTime time);

  // Segments begun since the count was last reset.
  int32_t SegmentCount() const { return m_segmentCount; }

protected:
  // Writes the tag, treated, and "+", and counts one segment.
  void BeginSegment(const QString& tag);
  void ResetSegmentCount() { m_segmentCount = 0; }
  // Formats the arguments into the format with Format, every text argument treated
  // first; numbers are formatted as given and the format is written as it stands.
  void WriteFmt(QStringView format, std::initializer_list<FormatArg> args);
  // Writes the text as it is, one byte per character.
  void Write(QStringView text);
  // Writes the text treated.
  void WriteEscaped(QStringView text);
  void ElementSeparator();  // "+"
  void EndSegment();        // "'"

private:
  int32_t m_segmentCount = 0;
};

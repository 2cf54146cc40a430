#pragma once
// Reads an EDIFACT interchange (a response file of the Dental Practice Division): the
// file is mapped read-only and split into segments once; the text of any element and
// component of the current segment is copied out only when asked for. The syntax is
// the one written (claims/FORMAT.md): terminator "'", separators "+" and ":", release
// character "?", one byte per character (Windows-1252).

#include "platform/MappedFile.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

class IEdifactParser {
public:
  virtual ~IEdifactParser() = default;
  virtual int SegmentCount() const = 0;
  virtual int SegmentIndex() const = 0;
  // Moves to a segment and puts the cursor at its start; the current index again
  // changes nothing. Outside 0 to count - 1: EListError "List index out of bounds (%d)".
  virtual void SetSegmentIndex(int index) = 0;
  // Whether the last request asked for an element beyond the segment's last one.
  virtual bool ElementMissing() const = 0;
  // Whether the last request asked for a component beyond its element's last one.
  virtual bool ComponentMissing() const = 0;
  // The text of an element's component of the current segment, release characters
  // undone; element 0, component 0 is the tag. A missing one gives an empty text with
  // its flag set; so does a negative number (the cursor then goes back to the
  // segment's start). Reading a segment's elements in rising order scans it once.
  virtual QString GetValue(int element, int component) = 0;
  // From the current segment on, the first whose tag equals the tag without regard to
  // case: true, standing there; none: false, standing on the last segment.
  virtual bool FindSegment(const QString& tag) = 0;
};

// One segment: its first byte and its length, the terminator included.
struct TSegmentInfo {
  const char* Start = nullptr;
  qsizetype Length = 0;
};

class TEdifactParser : public IEdifactParser {
public:
  // The largest file read (4 MiB, claims/FORMAT.md): a segment's entry costs more
  // than its bytes, and no answer of the Division comes near it.
  static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

  // Maps the file and splits it; the file stays open until the parser goes. A file
  // without a segment terminator (an empty one included) raises Exception
  // "%s does not contain valid EDIFACT data" with the path; a file larger than
  // MaxFileSize, Exception "%s is larger than %d bytes, the most an EDIFACT file may
  // hold" before it is mapped; a file that cannot be opened, TMappedFile's EOSError.
  explicit TEdifactParser(const QString& path);
  // Splits bytes the caller keeps alive as long as the parser; `name` stands for the
  // path in the error.
  TEdifactParser(QByteArrayView bytes, const QString& name);
  ~TEdifactParser() override;
  TEdifactParser(const TEdifactParser&) = delete;
  TEdifactParser& operator=(const TEdifactParser&) = delete;

  int SegmentCount() const override;
  int SegmentIndex() const override;
  void SetSegmentIndex(int index) override;
  bool ElementMissing() const override;
  bool ComponentMissing() const override;
  QString GetValue(int element, int component) override;
  bool FindSegment(const QString& tag) override;

  const TSegmentInfo& Segment(int index) const { return m_segments[size_t(index)]; }

private:
  void Split(const QString& name);
  void ResetCursor();

  std::unique_ptr<TMappedFile> m_mapped;
  const char* m_data = nullptr;
  const char* m_dataEnd = nullptr;
  std::vector<TSegmentInfo> m_segments;
  int m_segmentIndex = 0;
  // The cursor within the current segment.
  const char* m_valueStart = nullptr;
  const char* m_valueEnd = nullptr;
  int m_elementIndex = 0;
  int m_componentIndex = 0;
  bool m_elementMissing = false;
  bool m_componentMissing = false;
};

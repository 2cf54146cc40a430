#include "claims/EdifactParser.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

#include <QFileInfo>

namespace {

constexpr char Terminator = '\'';
constexpr char ElementSeparator = '+';
constexpr char ComponentSeparator = ':';
constexpr char Release = '?';

[[noreturn]] void NotEdifact(const QString& name) {
  throw Exception(Format(u"%s does not contain valid EDIFACT data", {name}));
}

// The segment's terminator: its last byte.
const char* TerminatorOf(const TSegmentInfo& segment) { return segment.Start + segment.Length - 1; }

}  // namespace

TEdifactParser::TEdifactParser(const QString& path) {
  // An empty file cannot be mapped; it holds no segment either, which says more.
  const QFileInfo info(path);
  if (info.exists() && info.isFile() && info.size() == 0) NotEdifact(path);
  if (info.size() > MaxFileSize)
    throw Exception(Format(u"%s is larger than %d bytes, the most an EDIFACT file may hold", {path, int(MaxFileSize)}));
  m_mapped = std::make_unique<TMappedFile>(path, TMappedFile::ReadOnly);
  m_data = static_cast<const char*>(m_mapped->Address());
  m_dataEnd = m_data + m_mapped->Size();
  Split(path);
}

TEdifactParser::TEdifactParser(QByteArrayView bytes, const QString& name) {
  m_data = bytes.data();
  m_dataEnd = m_data + bytes.size();
  Split(name);
}

TEdifactParser::~TEdifactParser() = default;

void TEdifactParser::Split(const QString& name) {
  // A segment starts after the previous terminator; line breaks there (files written
  // with a line per segment) belong to no segment.
  const char* p = m_data;
  const char* start = nullptr;
  while (p < m_dataEnd) {
    if (!start) {
      if (*p == '\r' || *p == '\n') {
        ++p;
        continue;
      }
      start = p;
    }
    if (*p == Release) {
      p += 2;  // may step past the end: the loop then stops, the bytes in no segment
    } else if (*p == Terminator) {
      ++p;
      m_segments.push_back({start, p - start});
      start = nullptr;
    } else {
      ++p;
    }
  }
  if (m_segments.empty()) NotEdifact(name);
  m_segmentIndex = 0;
  ResetCursor();
}

void TEdifactParser::ResetCursor() {
  m_valueStart = m_valueEnd = m_segments[size_t(m_segmentIndex)].Start;
  m_elementIndex = 0;
  m_componentIndex = 0;
  m_elementMissing = false;
  m_componentMissing = false;
}

int TEdifactParser::SegmentCount() const { return int(m_segments.size()); }

int TEdifactParser::SegmentIndex() const { return m_segmentIndex; }

void TEdifactParser::SetSegmentIndex(int index) {
  if (index < 0 || size_t(index) >= m_segments.size())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  if (index == m_segmentIndex) return;
  m_segmentIndex = index;
  ResetCursor();
}

bool TEdifactParser::ElementMissing() const { return m_elementMissing; }

bool TEdifactParser::ComponentMissing() const { return m_componentMissing; }

QString TEdifactParser::GetValue(int element, int component) {
  const TSegmentInfo& segment = m_segments[size_t(m_segmentIndex)];
  // Every scan below stops on the terminator, the segment's last byte: a release
  // character never stands before it (it would have released it).
  const char* const end = TerminatorOf(segment);

  if (element < 0 || component < 0) {
    ResetCursor();
    m_elementMissing = element < 0;
    m_componentMissing = element >= 0;
    return QString();
  }
  if (element < m_elementIndex || (element == m_elementIndex && component < m_componentIndex)) ResetCursor();

  if (element > m_elementIndex) {
    const char* p = m_valueEnd;
    int remaining = element - m_elementIndex;
    while (remaining > 0 && p < end) {
      if (*p == Release)
        p += 2;
      else if (*p++ == ElementSeparator)
        --remaining;
    }
    if (p > end) p = end;
    m_elementMissing = remaining > 0;
    m_valueStart = m_valueEnd = p;
    m_elementIndex = element;
    m_componentIndex = 0;
    m_componentMissing = false;
  }

  if (component > m_componentIndex) {
    const char* p = m_valueEnd;
    int remaining = component - m_componentIndex;
    while (remaining > 0 && p < end && *p != ElementSeparator) {
      if (*p == Release)
        p += 2;
      else if (*p++ == ComponentSeparator)
        --remaining;
    }
    if (p > end) p = end;
    m_componentMissing = remaining > 0;
    m_valueStart = m_valueEnd = p;
    m_componentIndex = component;
  }

  // The value runs to the next unreleased separator or the terminator; its bytes are
  // copied with the release characters dropped.
  const char* p = m_valueStart;
  bool released = false;
  while (p < end && *p != ElementSeparator && *p != ComponentSeparator) {
    if (*p == Release) {
      released = true;
      ++p;
    }
    ++p;
  }
  if (p > end) p = end;
  m_valueEnd = p;
  if (!released) return Windows1252::decode(QByteArrayView(m_valueStart, p - m_valueStart));
  QString value;
  value.reserve(p - m_valueStart);
  for (const char* q = m_valueStart; q < p; ++q) {
    if (*q == Release && ++q >= p) break;
    value.append(QChar(Windows1252::toUnicode(static_cast<unsigned char>(*q))));
  }
  return value;
}

bool TEdifactParser::FindSegment(const QString& tag) {
  for (;;) {
    if (GetValue(0, 0).compare(tag, Qt::CaseInsensitive) == 0) return true;
    if (m_segmentIndex + 1 >= SegmentCount()) return false;
    SetSegmentIndex(m_segmentIndex + 1);
  }
}

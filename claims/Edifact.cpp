/*
 * Turns text, amounts and dates into the pieces of EDIFACT segments and writes them to the
 * builder's stream. A segment is opened by BeginSegment, filled with WriteFmt or with WriteEscaped
 * and ElementSeparator, and closed by EndSegment. Text values go through Escape before Write
 * encodes them, whereas separators go to Write directly so that they keep their meaning.
 */
#include "claims/Edifact.h"

#include "platform/SharedRoutines.h"
#include "platform/Windows1252.h"

#include <vector>

namespace {

constexpr char16_t ReleaseCharacter = u'?';

// Written as they are: the level A characters that are not service characters.
bool InRepertoire(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  switch (c) {
    case u' ': case u'!': case u'"': case u'%': case u'&': case u'(': case u')': case u'*':
    case u',': case u'-': case u'.': case u'/': case u';': case u'<': case u'=': case u'>':
      return true;
    default:
      return false;
  }
}

// The separators, the segment terminator and the release character itself.
bool IsServiceCharacter(char16_t c) { return c == u'\'' || c == u'+' || c == u':' || c == u'?'; }

}  // namespace

QString TEdifactBuilder::Escape(QStringView text) {
  // Text that needs no change is returned whole; otherwise the unchanged prefix is copied and only
  // the rest is treated: "O'Neil" keeps its "O" and becomes "O?'NEIL".
  qsizetype first = 0;
  while (first < text.size() && InRepertoire(text[first].unicode())) ++first;
  if (first == text.size()) return text.toString();
  QString out;
  out.reserve(text.size() + 8);
  out.append(text.left(first));
  for (qsizetype i = first; i < text.size(); ++i) {
    char16_t c = text[i].unicode();
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (InRepertoire(c)) {
      out.append(QChar(c));
    } else if (IsServiceCharacter(c)) {
      out.append(QChar(ReleaseCharacter));
      out.append(QChar(c));
    }
  }
  return out;
}

int64_t TEdifactBuilder::Pence(double amount) { return AmountToPence(amount); }

QString TEdifactBuilder::LongDate(TDateTime date) { return date == 0 ? QString() : FormatDateTime(u"yyyymmdd", date); }

QString TEdifactBuilder::ShortDate(TDateTime date) { return date == 0 ? QString() : FormatDateTime(u"yymmdd", date); }

// Zero is midnight here, a valid time, so it does not become an empty text as a zero date does.
QString TEdifactBuilder::TimeText(TDateTime time) { return FormatDateTime(u"hhnn", time); }

void TEdifactBuilder::BeginSegment(const QString& tag) {
  WriteEscaped(tag);
  ElementSeparator();
  ++m_segmentCount;
}

void TEdifactBuilder::WriteFmt(QStringView format, std::initializer_list<FormatArg> args) {
  std::vector<FormatArg> treated;
  treated.reserve(args.size());
  // Separators in the format stay active while those inside an argument are released: "%s:%s" with
  // "A+B" and "C" writes "A?+B:C".
  for (const FormatArg& arg : args)
    treated.push_back(arg.kind() == FormatArg::Kind::String ? FormatArg(Escape(arg.text())) : arg);
  Write(Format(format, FormatArgs(treated)));
}

void TEdifactBuilder::Write(QStringView text) { GetStream().write(Windows1252::encode(text)); }

void TEdifactBuilder::WriteEscaped(QStringView text) { Write(Escape(text)); }

void TEdifactBuilder::ElementSeparator() { Write(u"+"); }

void TEdifactBuilder::EndSegment() { Write(u"'"); }

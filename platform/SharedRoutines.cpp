/*
 * Offers independent helpers for logging, dates, money, text, files, stored settings, network
 * addresses and checksums, which keep no changing state of their own between calls. Some build on
 * others: pence arithmetic goes through AmountToPence, line joining and HTML escaping through
 * ReplaceAllText, and many folder arguments through nativeFolder, so callers may pass backslashes.
 * The local address is chosen in two steps, first collecting candidates in host byte order and
 * then picking one. Lookups that find nothing answer with empty text or false, while files that
 * cannot be opened and unusable file names raise exceptions.
 */
#include "platform/SharedRoutines.h"

#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <zlib.h>

#include <cmath>

namespace {

// A backslash is an ordinary file name character on this platform, so paths written with it must
// be converted before they reach the file system.
QString nativeFolder(QString folder) {
  folder.replace(u'\\', u'/');
  return folder;
}

// An empty folder leaves the name relative instead of turning it into "/name".
QString joinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Plain ASCII only: an accented letter fails here, although QChar::isLetter, used by
// CapitaliseWords, accepts it.
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// ---------------------------------------------------------------------------------
// The debug log

void LogByLevel(const QString& text, int level) {
  // Level 0 stays plain. Values beyond the known ones fall to the outermost kind on their side: 5
  // logs as csmLevel2 and -7 as csmError.
  int kind = csmPlain;
  if (level == 1) kind = csmLevel1;
  else if (level >= 2) kind = csmLevel2;
  else if (level == -1) kind = csmWarning;
  else if (level <= -2) kind = csmError;
  CodeSite().LogTyped(kind, text);
}

// ---------------------------------------------------------------------------------
// Dates

QString FormatDisplayDate(TDateTime date) { return date == 0 ? QString() : FormatDateTime(u"dd-MMM-yyyy", date); }

// A date of exactly 0 stands for "not set" and shows as empty text.
QString FormatDisplayDateTime(TDateTime date) {
  return date == 0 ? QString() : FormatDateTime(u"dd-mmm-yyyy HH:nn", date);
}

// Blank text becomes 0, the value the display functions show as empty; anything else is left to
// StrToDate.
TDateTime TrimmedTextToDate(QStringView text) {
  const QStringView trimmed = text.trimmed();
  return trimmed.isEmpty() ? 0 : StrToDate(trimmed);
}

int WholeYearsBetween(TDateTime earlier, TDateTime later) {
  int y1, m1, d1, y2, m2, d2;
  DecodeDate(earlier, y1, m1, d1);
  DecodeDate(later, y2, m2, d2);
  int years = y2 - y1;
  // One year comes off while the anniversary is still ahead: from 15 June 2000 to 14 June 2020 the
  // years differ by 20, but the day is smaller, so the result is 19. The time of day plays no
  // part.
  if (m2 < m1 || (m2 == m1 && d2 < d1)) --years;
  return years;
}

int AgeToday(TDateTime date) { return WholeYearsBetween(date, Date()); }

TDateTime CenturyPivotDate() {
  static const TDateTime pivot = EncodeDate(1950, 1, 1);
  return pivot;
}

TDateTime ApplyCenturyPivot(TDateTime date, TDateTime pivot) {
  // The pivot itself stays. With the pivot of 1 January 1950, 31 December 1949 becomes 31 December
  // 2049. There is a single shift, so a date in 1840 ends in 1940.
  if (date == 0 || date >= pivot) return date;
  int y, m, d;
  DecodeDate(date, y, m, d);
  TDateTime day = 0;
  // A leap day may have no counterpart a century later: 29 February 1600 does not exist in 1700
  // and is returned unchanged.
  if (!TryEncodeDate(y + 100, m, d, day)) return date;
  const TDateTime time = TimeOf(date);
  // On days below zero the time fraction counts away from zero: a quarter of day -1 is -1.25, not
  // -0.75. The sign of the shifted day therefore decides how the time is put back.
  return day < 0 ? day - time : day + time;
}

TDateTime FixTwoDigitYearDate(TDateTime date) { return ApplyCenturyPivot(date, CenturyPivotDate()); }

// 11, 12 and 13 end in "th" and reach the default. The list covers days of a month only; 41 would
// get "th" too.
QString OrdinalSuffix(int dayNumber) {
  switch (dayNumber) {
    case 1: case 21: case 31: return QStringLiteral("st");
    case 2: case 22: return QStringLiteral("nd");
    case 3: case 23: return QStringLiteral("rd");
    default: return QStringLiteral("th");
  }
}

QString DayOrdinalSuffix(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  return OrdinalSuffix(d);
}

// ---------------------------------------------------------------------------------
// Money

QString FormatAmount(double amount) { return Format(u"%.2f", {amount}); }

// Rounding is needed because the product is rarely exact: 19.99 * 100 comes to slightly less than
// 1999, and plain truncation would give 1998.
std::int64_t AmountToPence(double amount) { return Round(amount * 100); }

double RoundToPence(double amount) { return double(AmountToPence(amount)) / 100.0; }

PoundsPence SplitPoundsPence(double amount) {
  const std::int64_t n = AmountToPence(amount);
  // Division truncates towards zero, so both parts carry the sign: -1.25 gives -1 and -25. For
  // -0.50 the pounds are 0 and only the pence, -50, show that the amount is negative.
  return {n / 100, static_cast<int>(n % 100)};
}

TAmountGrid AddAmountGrid(const TAmountGrid& a, const TAmountGrid& b) {
  TAmountGrid r{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r[i][j] = a[i][j] + b[i][j];
  return r;
}

TAmountGrid SubtractAmountGrid(const TAmountGrid& a, const TAmountGrid& b) {
  TAmountGrid r{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r[i][j] = a[i][j] - b[i][j];
  return r;
}

bool IsAmountGridZero(const TAmountGrid& grid) {
  for (const auto& row : grid)
    for (double v : row)
      if (!(v >= -0.009 && v <= 0.009)) return false;
  return true;
}

// Uses the tolerance of IsAmountGridZero on the differences; a NaN in either grid makes them
// unequal.
bool AmountGridsEqual(const TAmountGrid& a, const TAmountGrid& b) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      if (!(std::fabs(a[i][j] - b[i][j]) <= 0.009)) return false;
  return true;
}

// Blank text answers false without touching value.
bool TryTextToFloat(QStringView text, double& value) {
  const QStringView trimmed = text.trimmed();
  return !trimmed.isEmpty() && TryStrToFloat(trimmed, value);
}

// ---------------------------------------------------------------------------------
// Text

QString CapitaliseWords(QStringView text) {
  // Any character that is not a letter starts a new word, so "JOHN o'neil-smith" becomes "John
  // O'Neil-Smith".
  QString out = text.trimmed().toString();
  bool afterLetter = false;
  for (QChar& c : out) {
    if (c.isLetter()) {
      c = afterLetter ? c.toLower() : c.toUpper();
      afterLetter = true;
    } else {
      afterLetter = false;
    }
  }
  return out;
}

// Unlike CapitaliseWords this leaves the rest as typed, and leading blanks too: "mcDonald" becomes
// "McDonald".
QString CapitaliseFirst(QStringView text) {
  QString out = text.toString();
  if (!out.isEmpty() && out[0].isLower()) out[0] = out[0].toUpper();
  return out;
}

QString PluralSuffix(std::int64_t count) { return count == 1 ? QString() : QStringLiteral("s"); }

QStringList TextToLines(QStringView text, const QString& extraLine, int minimum) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      lines << text.mid(start, i - start).toString();
      // CR, LF and the pair CR LF each end one line; without this step the pair would produce an
      // extra empty line.
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // Text that ends in a line break adds no empty line after it.
  if (start < text.size()) lines << text.mid(start).toString();
  while (lines.size() > 1 && IsBlank(lines.last())) lines.removeLast();
  // The order matters: trailing blank lines go first, then the extra line is added, and padding
  // comes last so that it counts the extra line. "a\n\n" with extra "x" and minimum 4 gives "a",
  // "x" and two empty lines.
  if (!extraLine.isEmpty()) lines << extraLine;
  while (lines.size() < minimum) lines << QString();
  return lines;
}

QString FirstLineWithEllipsis(const QStringList& lines) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!IsBlank(lines[i])) {
      QString line = lines[i].trimmed();
      // The dots depend only on a further entry being there, even a blank one.
      if (i + 1 < lines.size()) line += QStringLiteral("...");
      return line;
    }
  }
  return QString();
}

// Only the pair CR LF becomes a blank; a single CR or LF stays.
QString JoinLines(const QString& text) {
  QString out = text;
  ReplaceAllText(out, u"\r\n", u" ");
  return out;
}

SplitText SplitAtFirstSpace(const QString& text) {
  const qsizetype blank = text.indexOf(u' ');
  // Without a blank the whole text goes into the second part. "10 High Street" gives "10" and
  // "High Street".
  if (blank < 0) return {QString(), text};
  return {text.left(blank).trimmed(), text.mid(blank + 1).trimmed()};
}

// The guard is needed because QString::left returns the whole text for a negative count.
QString LeftText(const QString& text, qsizetype n) { return n <= 0 ? QString() : text.left(n); }

QString FilterChars(QStringView text, QStringView kept, QStringView stop) {
  QString out;
  for (QChar c : text) {
    // The stop set is tested first, so a character in both sets ends the scan. Keeping digits with
    // "/" as stop turns "12-34/5" into "1234".
    if (stop.contains(c)) break;
    if (kept.contains(c)) out += c;
  }
  return out;
}

QString KeepLetters(QStringView text, QStringView stop) {
  QString out;
  for (QChar c : text) {
    if (stop.contains(c)) break;
    if (isAsciiLetter(c)) out += c;
  }
  return out;
}

QString KeepLettersAndDigits(QStringView text, QStringView stop) {
  QString out;
  for (QChar c : text) {
    if (stop.contains(c)) break;
    if (isAsciiLetter(c) || isAsciiDigit(c)) out += c;
  }
  return out;
}

// Builds the result character by character and breaks a line as soon as it is too long. With
// maxCol 8, "aaa bbb ccc" grows to "aaa bbb c", nine characters; the last break within eight is
// the second blank, so CR LF goes in behind it and "c" opens the next line. The blank stays at the
// end of its line.
QString WrapText(QStringView text, int maxCol) {
  const auto isBreak = [](QChar c) { return c == u' ' || c == u'-' || c == u'\t'; };
  QString out;
  out.reserve(text.size() + text.size() / 16);
  qsizetype lineStart = 0;
  for (const QChar c : text) {
    out += c;
    // Line breaks already in the text restart the count, so they are kept and not wrapped again.
    if (c == u'\r' || c == u'\n') {
      lineStart = out.size();
      continue;
    }
    const qsizetype length = out.size() - lineStart;
    // A maxCol of zero or less turns wrapping off.
    if (maxCol <= 0 || length <= maxCol) continue;
    // The line has grown past maxCol: end it after its last break within its first
    // maxCol characters (the break counts in the line's length), or, for an over-long
    // word, after the first break that follows the word.
    qsizetype at = -1;
    for (qsizetype k = lineStart + maxCol - 1; k >= lineStart; --k) {
      if (isBreak(out[k])) {
        at = k + 1;
        break;
      }
    }
    if (at < 0) {
      // The character just added is left out of the search: a break there has nothing behind it
      // yet, and text ending in a blank would otherwise get an empty last line.
      for (qsizetype k = lineStart + maxCol; k < out.size() - 1; ++k) {
        if (isBreak(out[k])) {
          at = k + 1;
          break;
        }
      }
    }
    if (at > lineStart && at < out.size()) {
      out.insert(at, QStringLiteral("\r\n"));
      // The new line starts behind the two inserted characters, which must not count towards its
      // length.
      lineStart = at + 2;
    }
  }
  return out;
}

// Empty text counts as all digits, so callers that need a number must test for that themselves.
bool IsAllDigits(QStringView text) {
  for (QChar c : text)
    if (!isAsciiDigit(c)) return false;
  return true;
}

bool IsBlank(QStringView text) { return text.trimmed().isEmpty(); }

bool IsTrueText(QStringView text) { return text.compare(u"true", Qt::CaseInsensitive) == 0; }

QString StripLowerPrefix(const QString& text) {
  qsizetype n = 0;
  while (n < text.size() && ((text[n] >= u'a' && text[n] <= u'z') || text[n] == u'_')) ++n;
  // "lbl_Name" becomes "Name", but text made up entirely of such characters is returned whole and
  // not as an empty string.
  return n == text.size() ? text : text.mid(n);
}

QString HtmlEscape(const QString& text) {
  QString out = text;
  // The ampersand has to come first, or the "&lt;" made from "<" would turn into "&amp;lt;". Line
  // breaks come last, or the brackets of "<br>" would be escaped as well.
  ReplaceAllText(out, u"&", u"&amp;");
  ReplaceAllText(out, u"<", u"&lt;");
  ReplaceAllText(out, u">", u"&gt;");
  ReplaceAllText(out, u"\r\n", u"<br>");
  return out;
}

// ---------------------------------------------------------------------------------
// Files and folders

QString ReadFileText(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before a failure, so only the error state tells a short read
  // from a complete one.
  if (file.error() != QFileDevice::NoError)
    throw EFileError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
  return DecodeText(bytes);
}

QString DecodeText(QByteArray bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // Stateless makes a sequence cut off at the end an error instead of a wait for more bytes. A
  // lone 0xE9, for instance, is not valid UTF-8 and sends the text to Windows-1252.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return Windows1252::decode(bytes);
}

void OpenTextForAppend(QFile& file, const QString& fileName) {
  // A file must be closed before it can be given another name.
  if (file.isOpen()) file.close();
  file.setFileName(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
    throw EFileError(QStringLiteral("Cannot open file \"%1\" for appending. %2").arg(fileName, file.errorString()));
}

bool RunProgram(const QString& fileOrAddress) {
  // Lives until the function returns, so it spans the call below.
  BusyCursor busy;
  return ShellOpen::open(fileOrAddress);
}

bool FileMatchExists(const QString& pathPattern) {
  const QString pattern = nativeFolder(pathPattern);
  const qsizetype slash = pattern.lastIndexOf(u'/');
  // The slash is kept, so that "/x*" searches "/" and not an empty path. Without any slash the
  // current folder is searched.
  const QString folder = slash < 0 ? QStringLiteral(".") : pattern.left(slash + 1);
  const QString namePattern = slash < 0 ? pattern : pattern.mid(slash + 1);
  QDir dir(folder);
  dir.setNameFilters({namePattern});
  dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
  dir.setSorting(QDir::Unsorted);
  // QDir's name filters ignore case unless asked otherwise.
  return !dir.entryList().isEmpty();
}

// Resolves the path one part at a time. An exact match is preferred, and once a part is chosen
// there is no going back: if "Docs" exists, a file found only in "docs" is missed. A part without
// any match ends the search with an empty result.
QString FindPathIgnoringCase(const QString& folder, const QString& relative) {
  QString path = nativeFolder(folder);
  const QStringList parts = QString(relative).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  for (const QString& part : parts) {
    if (part == u"." || part == u"..") return {};
    QString found;
    const QString exact = joinPath(path, part);
    if (QFileInfo::exists(exact)) {
      found = exact;
    } else {
      QDir dir(path);
      dir.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      // Sorting makes the choice repeatable when several entries differ only in case.
      dir.setSorting(QDir::Name);
      for (const QString& entry : dir.entryList())
        if (entry.compare(part, Qt::CaseInsensitive) == 0) {
          found = joinPath(path, entry);
          break;
        }
    }
    if (found.isEmpty()) return {};
    path = found;
  }
  return path;
}

UniqueName UniqueFileName(const QString& folder, const QString& name) {
  // The name must be a single path component, since it is joined to the folder as it stands.
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\') ||
      name.contains(QChar(0)))
    throw EArvaleError(Format(u"\"%s\" is not a valid file name", {name}));
  const QString dir = nativeFolder(folder);
  UniqueName result{name, joinPath(dir, name)};
  if (!QFileInfo::exists(result.path)) return result;
  const QFileInfo info(name);
  // A name such as ".profile" has a suffix but nothing before it. It counts as having no
  // extension, which gives ".profile (2)" and not " (2).profile".
  const QString suffix = info.suffix();
  // "a.b.txt": base "a.b", extension ".txt"; "archive": no extension.
  const QString extension = suffix.isEmpty() || (name.startsWith(u'.') && name.count(u'.') == 1)
                                ? QString()
                                : u'.' + suffix;
  const QString base = name.left(name.size() - extension.size());
  // Numbering starts at 2 because the plain name counts as the first: "report.txt" is followed by
  // "report (2).txt". Nothing is created here, so the name is taken only once the caller creates
  // the file.
  for (int n = 2;; ++n) {
    result.name = Format(u"%s (%d)%s", {base, n, extension});
    result.path = joinPath(dir, result.name);
    if (!QFileInfo::exists(result.path)) return result;
    if (n == 1000000) throw EArvaleError(Format(u"No free file name for \"%s\"", {name}));
  }
}

// An existing folder counts as success, so callers need not test first.
bool ForceFolder(const QString& folder) {
  const QString dir = nativeFolder(folder);
  if (dir.isEmpty()) return false;
  return QDir().mkpath(dir) && QFileInfo(dir).isDir();
}

QString TemplatesFolder(const QString& subFolder) {
  const QString folder = AppPaths::inBase(QStringLiteral("Templates/") + nativeFolder(subFolder));
  ForceFolder(folder);
  return folder;
}

bool DataSubFolder(QString& folder) {
  // The parameter is both input and result, and it is changed even when the answer is false.
  folder = joinPath(nativeFolder(folder), QStringLiteral("Data"));
  return ForceFolder(folder);
}

// ---------------------------------------------------------------------------------
// Settings

QString GetTemplateFileName(const QString& name, const QString& defaultValue) {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKey(QStringLiteral("\\Software\\Arvale\\Templates"), true) && registry.ValueExists(name)) {
    const QString path = nativeFolder(registry.ReadString(name));
    // SetTemplateFileName stores the path as given; the folder part is dropped here. Without a
    // slash lastIndexOf gives -1, and the whole text is kept.
    return path.mid(path.lastIndexOf(u'/') + 1);
  }
  return defaultValue;
}

void SetTemplateFileName(const QString& name, const QString& path) {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("\\Software\\Arvale\\Templates"), true))
    throw ERegistryException(QStringLiteral("Failed to create key Software\\Arvale\\Templates"));
  registry.WriteString(name, path);
}

QString GetAppPath() {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  QString path;
  if (registry.OpenKeyReadOnly(QStringLiteral("\\Software\\Arvale")))
    path = nativeFolder(registry.ReadString(QStringLiteral("AppPath")).trimmed());
  // A missing key and a blank value both arrive here as an empty path and fall back to the base
  // folder.
  if (path.isEmpty()) return AppPaths::baseFolder();
  return path.endsWith(u'/') ? path : path + u'/';
}

QString GetCommonAppDataPath() {
  const QString folder = AppPaths::settingsFolder() + QStringLiteral("/CommonAppData");
  // Throws so that callers, CommonAppDataFolder among them, never build on a folder that is not
  // there.
  if (!ForceFolder(folder))
    throw EOSError(QStringLiteral("The common application data folder %1 cannot be created").arg(folder));
  return folder;
}

QString CommonAppDataFolder() { return GetCommonAppDataPath() + QStringLiteral("/Brindlewick/Arvale"); }

// ---------------------------------------------------------------------------------
// The computer

QString GetComputerNameText() { return QSysInfo::machineHostName().left(260); }

namespace {

// Expects host byte order, with the first number of the address in the top byte; this is why the
// collectors below apply ntohl.
bool isLoopback(std::uint32_t address) { return (address >> 24) == 127; }

QString dotted(std::uint32_t a) {
  return Format(u"%d.%d.%d.%d", {int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255)});
}

// The IPv4 addresses of the interfaces that are up and not loopback interfaces.
std::vector<std::uint32_t> interfaceAddresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null pointer here, so that test must precede the look
    // at the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

// The IPv4 addresses the computer's name resolves to.
std::vector<std::uint32_t> resolvedAddresses() {
  std::vector<std::uint32_t> addresses;
  const QByteArray host = GetComputerNameText().toUtf8();
  if (host.isEmpty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.constData(), nullptr, &hints, &result) != 0) return addresses;
  for (addrinfo* a = result; a; a = a->ai_next)
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
  freeaddrinfo(result);
  return addresses;
}

}  // namespace

bool IsNetworkPresent() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool present = false;
  // Only the flags count, not the address: an interface that is up without an IPv4 address is
  // enough. The loop ends at the first hit.
  for (ifaddrs* i = list; i && !present; i = i->ifa_next)
    present = (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  return present;
}

// The order is the preference: an address the name resolves to wins over one read from an
// interface. If both lists are empty or hold only loopback addresses, the result is empty text.
QString ChooseLocalIPAddress(const std::vector<std::uint32_t>& resolved,
                             const std::vector<std::uint32_t>& interfaces) {
  // The host name often resolves to 127.0.1.1 on Debian: never answer a loopback
  // address as this computer's address on the network.
  for (const auto* list : {&resolved, &interfaces})
    for (std::uint32_t address : *list)
      if (!isLoopback(address)) return dotted(address);
  return QString();
}

QString GetLocalIPAddress() {
  // Leaving early avoids the name lookup, which may wait for a name server. Past this point both
  // lists are collected in full, even if one would do.
  if (!IsNetworkPresent()) return QString();
  return ChooseLocalIPAddress(resolvedAddresses(), interfaceAddresses());
}

// ---------------------------------------------------------------------------------
// JSON

QString TJsonHelpers::FormatDate(TDateTime date) {
  if (date == 0) return QString();
  // A value without a fraction is written as a date alone, so midnight loses its time part; half a
  // day more gives "T12:00:00.000Z" after the date.
  if (date == std::trunc(date)) return FormatDateTime(u"yyyy-mm-dd", date);
  return FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", date);
}

// ---------------------------------------------------------------------------------
// String library

int ReplaceAllText(QString& text, QStringView find, QStringView replacement) {
  // An empty search text would match everywhere without moving the search forward, so the loop
  // below would not end.
  if (find.isEmpty() || text.isEmpty()) return 0;
  QList<qsizetype> positions;
  // Matches are collected from the original text and do not overlap. Replacements are not searched
  // again, so replacing "a" by "aa" ends.
  for (qsizetype at = text.indexOf(find); at >= 0; at = text.indexOf(find, at + find.size())) positions << at;
  if (positions.isEmpty()) return 0;
  QString out;
  // This is the exact final length: "a\r\nb" has 4 characters, and one pair replaced by a blank
  // gives 4 - 1 = 3.
  out.reserve(text.size() + (replacement.size() - find.size()) * positions.size());
  qsizetype from = 0;
  for (qsizetype at : positions) {
    out += QStringView(text).mid(from, at - from);
    out += replacement;
    from = at + find.size();
  }
  out += QStringView(text).mid(from);
  // text stays untouched until here, so find and replacement may be views into it.
  text = out;
  return static_cast<int>(positions.size());
}

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
  // For a null pointer zlib returns its starting value, which would throw away the running
  // checksum. Returning crc keeps it, so data can be fed in pieces.
  if (!data || length == 0) return crc;
  // zlib inverts on the way in and out; the callers of this routine do that themselves.
  return ~static_cast<std::uint32_t>(
      crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}

// Combines each byte with a key byte and a changing mask h. The mask depends on the key length and
// the position, not on the text, so a second call with the same key restores the original. The key
// is used from its last byte to its first and then again from the last.
void ScrambleText(QByteArray& text, QByteArrayView key) {
  if (text.isEmpty() || key.isEmpty()) return;
  const qsizetype k = key.size() - 1;
  std::uint8_t h = static_cast<std::uint8_t>(k & 0xFF);
  qsizetype i = k;
  char* p = text.data();  // detaches: the text is made unique before it changes
  for (qsizetype n = 0; n < text.size(); ++n) {
    // For a key of three bytes h starts at 2. Bit 3 is clear, so the lowest bit flips to give 3;
    // inverting gives 0xFC, and rotating right by one gives 0x7E as the first mask. Changing the
    // order of these steps would make text scrambled earlier unreadable.
    if (!(h & 0x08)) h ^= 0x01;
    h = static_cast<std::uint8_t>(~h);
    h = static_cast<std::uint8_t>((h >> 1) | ((h & 1) << 7));
    p[n] = static_cast<char>(static_cast<std::uint8_t>(p[n]) ^ static_cast<std::uint8_t>(key[i]) ^ h);
    i = i == 0 ? k : i - 1;
  }
}

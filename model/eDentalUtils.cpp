/*
 * Converts the values of the eDental side between their stored form and the text shown or typed:
 * transaction IDs, teeth, surfaces, money, postcodes, perio values and dates. Most of these
 * helpers keep no state and report bad input by an empty or zero result, while the transaction ID
 * and course lookups can throw. Further helpers check CHI numbers and benefit recipients and read
 * the EDI settings from the registry. The last part works on stored courses: both FindCourse and
 * TimeOutExpiredCourses go through locateCourse, but the first turns its problem text into an
 * exception and the second logs it and goes on.
 */
#include "model/eDentalUtils.h"

#include "platform/Windows1252.h"

#include "model/decl/CoursesIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/decl/eDentalIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

#include <QUuid>

#include <array>
#include <cmath>
#include <limits>

namespace {

char16_t asciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The text with its ASCII letters upper-cased; other characters stay as they are (a
// non-ASCII letter never turns into one of the letters the rules look for).
QString asciiUpper(const QString& text) {
  QString out = text;
  for (auto& c : out) c = QChar(asciiUpper(c.unicode()));
  return out;
}

bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The surface letters in the order of TSurface.
constexpr char16_t SurfaceLetters[] = u"BLIPMDO";
// SurfaceLetters and this array are read with the same index, so a change to one needs the same
// change in the other. The order is also the one in which SurfacesText writes single letters.
constexpr std::array<TSurface, 7> AllSurfaces = {sfBuccal, sfLingual, sfIncisal, sfPalatal,
                                                 sfMedial, sfDistal, sfOcclusal};

// The position in this array is the numeric value of the TExemptionType, in both directions:
// ExemptionName indexes by it and ListExemptionNames casts the index back. A name inserted in the
// middle would shift all those after it.
constexpr std::array<const char*, 13> ExemptionNames = {
    "No exemption", "Under 18", "Aged 18 in FT Education", "Expectant Mother",
    "Nursing Mother", "Income Support", "Tax Credit", "Pension Credit",
    "Job Seekers Allowance", "Full Exemption (HC2)", "Partial Exemption (HC3)", "IRESA",
    "Universal Credit"};

// The widest date the calendar routines take; beyond it a value is damaged.
constexpr double kMaxDateValue = 2958465.0;  // 31 December 9999

constexpr int kGuidBytes = 16;
// Character positions of the groups in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr int kGuidTextLength = 38;

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos` into `value`; false when one is not a digit.
bool readHex(const QString& text, int pos, int digits, quint64& value) {
  // The caller must make sure that the digits lie within the text. When a character is not a hex
  // digit, value is left holding the digits read before it.
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = hexValue(text.at(pos + i).unicode());
    if (v < 0) return false;
    value = value << 4 | quint64(v);
  }
  return true;
}

// Parses the braced GUID text into its 16 bytes in Windows order.
bool parseGuid(const QString& text, unsigned char out[kGuidBytes]) {
  // The length is tested first, which makes each fixed position used here and below a valid index.
  if (text.size() != kGuidTextLength || text.at(0) != u'{' || text.at(37) != u'}' ||
      text.at(9) != u'-' || text.at(14) != u'-' || text.at(19) != u'-' || text.at(24) != u'-')
    return false;
  quint64 d1, d2, d3, v;
  if (!readHex(text, 1, 8, d1) || !readHex(text, 10, 4, d2) || !readHex(text, 15, 4, d3))
    return false;
  // The first three groups are numbers stored with the lowest byte first: "00112233-4455" becomes
  // the bytes 33 22 11 00 55 44.
  for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(d1 >> (8 * b));
  for (int b = 0; b < 2; ++b) out[4 + b] = static_cast<unsigned char>(d2 >> (8 * b));
  for (int b = 0; b < 2; ++b) out[6 + b] = static_cast<unsigned char>(d3 >> (8 * b));
  // Data4: two bytes, then six, each as written.
  static constexpr int positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    // By now out is partly filled, so callers may use it only when the result is true.
    if (!readHex(text, positions[i], 2, v)) return false;
    out[8 + i] = static_cast<unsigned char>(v);
  }
  return true;
}

// With reversed set, the bytes are written from last to first, which undoes the byte order
// parseGuid gives the first three groups.
void appendHex(QString& out, const unsigned char* bytes, int count, bool reversed) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < count; ++i) {
    const unsigned char b = bytes[reversed ? count - 1 - i : i];
    out += QLatin1Char(digits[b >> 4]);
    out += QLatin1Char(digits[b & 15]);
  }
}

}  // namespace

const QString& TeDentalUtils::EmptyTransactionIdText() {
  static const QString text = QStringLiteral("00000000-0000-0000-0000-000000000000");
  return text;
}

QString TeDentalUtils::TransactionIdToText(const QByteArray& stored) {
  // Bytes of any other length, none included, give the all-zero text here. TransactionIdFromStored
  // keeps such bytes instead.
  if (stored.size() != kGuidBytes) return EmptyTransactionIdText();
  const auto* b = reinterpret_cast<const unsigned char*>(stored.constData());
  QString out;
  // The text is written without braces, hence two characters fewer than the 38 of the braced form.
  out.reserve(kGuidTextLength - 2);
  appendHex(out, b, 4, true);
  out += u'-';
  appendHex(out, b + 4, 2, true);
  out += u'-';
  appendHex(out, b + 6, 2, true);
  out += u'-';
  appendHex(out, b + 8, 2, false);
  out += u'-';
  appendHex(out, b + 10, 6, false);
  return out;
}

bool TeDentalUtils::TryTransactionIdFromText(const QString& text, QByteArray& stored) {
  // No text is a valid ID and is stored as no bytes, so the result is true.
  if (text.isEmpty()) {
    stored.clear();
    return true;
  }
  unsigned char bytes[kGuidBytes];
  // The braces are added here, so the text must come without them: an already braced one grows to
  // 40 characters and is refused. On failure stored keeps its old value.
  if (!parseGuid(u'{' + text + u'}', bytes)) return false;
  stored = QByteArray(reinterpret_cast<const char*>(bytes), kGuidBytes);
  return true;
}

QString TeDentalUtils::TransactionIdKeyValue(const QString& text) {
  // Turns the 16 ID bytes into text for use as a key value. Text that is not a GUID ends in the
  // EConvertError of TransactionIdFromText.
  return Windows1252::decode(TransactionIdFromText(text));
}

QByteArray TeDentalUtils::TransactionIdFromText(const QString& text) {
  QByteArray stored;
  if (!TryTransactionIdFromText(text, stored))
    throw EConvertError(QStringLiteral("'{%1}' is not a valid GUID value").arg(text));
  return stored;
}

TDateTime TeDentalUtils::AddSeconds(TDateTime dateTime, double seconds) {
  // A TDateTime counts days, so 43200 seconds add 0.5.
  return dateTime + seconds / 86400.0;
}

QByteArray TeDentalUtils::StoredTransactionId(const QString& text) {
  QByteArray stored;
  // The counterpart of TransactionIdFromStored. Sixteen bytes travel as GUID text and other
  // lengths as one character per byte, so an ID that was read can be written back. Unlike
  // TransactionIdFromText, this does not throw.
  if (TryTransactionIdFromText(text, stored)) return stored;
  // Not a GUID: the text came from stored bytes one for one.
  return text.toLatin1();
}

QString TeDentalUtils::TransactionIdFromStored(const QByteArray& stored) {
  if (stored.size() == kGuidBytes) return TransactionIdToText(stored);
  return QString::fromLatin1(stored);  // each byte one character, back unchanged
}

QString TeDentalUtils::NewTransactionId() {
  // Upper case without braces is the form TransactionIdToText gives, so new and stored IDs look
  // alike.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString TeDentalUtils::StripBraces(const QString& text) {
  if (text.size() >= 2 && text.startsWith(u'{') && text.endsWith(u'}')) return text.mid(1, text.size() - 2);
  return text;
}

bool TeDentalUtils::SameTransactionId(const QString& a, const QString& b) {
  // An empty ID equals only another empty one; it does not match the all-zero text.
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  // Only the spelling is compared, ignoring case and one pair of braces; neither text is checked
  // to be a GUID.
  return StripBraces(a).compare(StripBraces(b), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------
// Teeth and surfaces

int TeDentalUtils::ParseTooth(const QString& text) {
  const QString t = asciiUpper(text.trimmed());
  // Two characters are read as quadrant and tooth digits: "36" gives 36. The digit 9 is accepted
  // here but not after a letter prefix, so "19" gives 19 while "UR9" gives 0.
  if (t.size() == 2) {
    const char16_t q = t.at(0).unicode(), d = t.at(1).unicode();
    if (q >= u'1' && q <= u'4' && d >= u'1' && d <= u'9') return (q - u'0') * 10 + (d - u'0');
    return 0;
  }
  if (t.size() != 3) return 0;
  int quadrant = 0;
  const QStringView prefix = QStringView(t).left(2);
  if (prefix == u"UR") quadrant = 10;
  else if (prefix == u"UL") quadrant = 20;
  else if (prefix == u"LL") quadrant = 30;
  else if (prefix == u"LR") quadrant = 40;
  else return 0;
  const char16_t c = t.at(2).unicode();
  if (c >= u'1' && c <= u'8') return quadrant + (c - u'0');
  // The lettered teeth lie 40 above the numbered ones: "ULA" is 20 + 65 - 24 = 61 and "LRH" is 40
  // + 72 - 24 = 88.
  if (c >= u'A' && c <= u'H') return quadrant + (c - 24);  // A gives 41: URA is 51
  return 0;
}

QString TeDentalUtils::ToothText(int tooth) {
  if (tooth == 0) return QString();
  int quadrant = ToothQuadrant(tooth);
  int digit = tooth % 10;
  // A last digit of 0 is the tenth tooth of the quadrant before: 20 becomes "UR10", and 60 becomes
  // "URJ". For 10 the quadrant drops to 0, and the text is empty.
  if (digit == 0) {
    --quadrant;
    digit = 10;
  }
  if (quadrant < 1 || quadrant > 4 || digit < 1 || digit > 10) return QString();
  static const char* const prefixes[] = {"UR", "UL", "LL", "LR"};
  const QString prefix = QString::fromLatin1(prefixes[quadrant - 1]);
  if (tooth <= 50) return prefix + QString::number(digit);
  // Adding 64 turns 1 into A, so 51 gives "URA" and 88 gives "LRH", the reverse of ParseTooth.
  return prefix + QChar(char16_t(digit + 64));
}

// Teeth above 50 are brought down by 40 first, so 51 and 11 are both in quadrant 1, and 88 and 48
// both in quadrant 4.
int TeDentalUtils::ToothQuadrant(int tooth) { return (tooth > 50 ? tooth - 40 : tooth) / 10; }

int TeDentalUtils::ToothPosition(int tooth) {
  if (tooth == 0) return 0;
  // Counts eight places to a quadrant: 11 gives 1 + 8 - 8 = 1 and 48 gives 8 + 32 - 8 = 32. A
  // lettered tooth shares the place of its numbered counterpart, so 51 gives 1 too.
  const int position = tooth % 10 + ToothQuadrant(tooth) * 8 - 8;
  return position >= 1 && position <= 32 ? position : 0;
}

bool TeDentalUtils::IsUpperTooth(int tooth) {
  const int quadrant = ToothQuadrant(tooth);
  return quadrant == 1 || quadrant == 2;
}

int TeDentalUtils::ToothKind(int tooth) {
  // Only the last digit counts, so 16 and 56 are of the same kind. SurfaceTextWithFlags takes
  // kinds 0 and 1 as front teeth.
  switch (tooth % 10) {
    case 3: return 1;
    case 4: case 5: return 2;
    case 6: case 7: case 8: case 9: return 3;
    default: return 0;  // 1, 2 and 0; a negative number
  }
}

QString TeDentalUtils::SurfacesText(TSurfaces surfaces) {
  struct Combination {
    const char16_t* text;
    TSurfaces surfaces;
  };
  // The first match wins, so the longest combination must stay on top. With medial, distal,
  // occlusal and buccal set the text is "MODB"; trying MO first would give "MOBD".
  static const Combination combinations[] = {
      {u"MOD", {sfMedial, sfDistal, sfOcclusal}},
      {u"MO", {sfMedial, sfOcclusal}},
      {u"DO", {sfDistal, sfOcclusal}},
  };
  QString text;
  for (const auto& combination : combinations) {
    if ((surfaces & combination.surfaces) == combination.surfaces) {
      text = QString::fromUtf16(combination.text);
      // The surfaces already written are taken out, or the loop below would write their letters
      // again.
      surfaces = surfaces - combination.surfaces;
      break;
    }
  }
  for (std::size_t i = 0; i < AllSurfaces.size(); ++i)
    if (surfaces.Contains(AllSurfaces[i])) text += QChar(SurfaceLetters[i]);
  return text;
}

QString TeDentalUtils::SurfaceTextWithFlags(TSurfaces surfaces, int tooth) {
  // Rewrites the surfaces to suit the tooth before they are spelled out: lingual and occlusal on
  // tooth 11 come out as "IP", palatal and incisal on tooth 36 as "LO". Without a tooth number
  // above 10 they stay as they are. The set is a copy, so the caller's is not changed.
  if (tooth > 10) {
    SwapSurface(surfaces, IsUpperTooth(tooth), sfLingual, sfPalatal);
    SwapSurface(surfaces, ToothKind(tooth) < 2, sfOcclusal, sfIncisal);  // front teeth
  }
  return SurfacesText(surfaces);
}

void TeDentalUtils::SwapSurface(TSurfaces& surfaces, bool flag, TSurface a, TSurface b) {
  // The flag tells which of the two surfaces fits the tooth: b when it is true, a when it is
  // false. Only the unfitting one is replaced; if both are set, just the fitting one remains.
  const TSurface from = flag ? a : b;
  const TSurface to = flag ? b : a;
  if (!surfaces.Contains(from)) return;
  surfaces.Exclude(from);
  surfaces.Include(to);
}

TSurfaces TeDentalUtils::ParseSurfaces(const QString& text) {
  TSurfaces surfaces;
  // Case, order and repeats do not matter, and characters that are no surface letter are skipped:
  // "mod" and "D-O-M" give the same set.
  for (const QChar c : text) {
    const char16_t u = asciiUpper(c.unicode());
    for (std::size_t i = 0; i < AllSurfaces.size(); ++i)
      if (u == SurfaceLetters[i]) surfaces.Include(AllSurfaces[i]);
  }
  return surfaces;
}

// ---------------------------------------------------------------------------------
// Values and texts

void InitAmountRecord(TAmountRecord& record, double amount, std::int32_t first, std::int32_t second) {
  record.Amount = amount;
  record.First = first;
  record.Second = second;
}

void TeDentalUtils::MoneyText(double amount, std::uint32_t& color, QString& text) {
  // The sign is shown as a suffix instead of a minus: -12.5 becomes "£12.50 CR".
  text = Format(u"£%.2f%s", {std::fabs(amount), amount < 0 ? QStringLiteral(" CR") : QString()});
  // The limit is one penny rather than zero, so a tiny rounding remainder does not get the colour
  // of money due. Credits do not get it either.
  color = amount >= 0.01 ? clMoneyDue : clMoneyNotDue;
}

QString TeDentalUtils::ExemptionName(TExemptionType exemption) {
  const auto index = static_cast<std::size_t>(exemption);
  // A value outside the table, such as one from damaged data, gives an empty text; a negative one
  // turns into a huge index and is caught by the same test.
  return index < ExemptionNames.size() ? QString::fromLatin1(ExemptionNames[index]) : QString();
}

void TeDentalUtils::ListExemptionNames(TExemptionNameList& list) {
  list.clear();
  for (std::size_t i = 0; i < ExemptionNames.size(); ++i)
    list.append({QString::fromLatin1(ExemptionNames[i]), static_cast<TExemptionType>(i)});
}

QString TeDentalUtils::StripCodePrefix(const QString& text) {
  const qsizetype dash = text.indexOf(u'-');
  // Only the first dash is looked at, and a letter must follow it: "AB-C12" becomes "C12", while
  // "AB-12" stays whole.
  if (dash >= 0 && dash + 1 < text.size() && isAsciiLetter(text.at(dash + 1))) return text.mid(dash + 1);
  return text;
}

void TeDentalUtils::SplitPostcode(const QString& text, QString& outward, QString& inward) {
  const QString postcode = text.trimmed();
  inward.clear();
  qsizetype split = postcode.indexOf(u' ');
  // Typed without its blank: the inward code is always the last three characters.
  if (split < 0 && postcode.size() > 4) split = postcode.size() - 3;
  if (split < 0) {
    outward = postcode;
    return;
  }
  inward = postcode.mid(split).trimmed().left(3);
  outward = postcode.left(split);
}

QString TeDentalUtils::PerioValueText(int value) {
  // Zero means that nothing was recorded, so a recorded 0 is held as 10. ParsePerioValue reads the
  // signs back to the same numbers.
  if (value <= 0) return QString();
  if (value <= 9) return QString::number(value);
  if (value == 10) return QStringLiteral("0");
  if (value == 11) return QStringLiteral("X");
  return QStringLiteral("-");
}

int TeDentalUtils::ParsePerioValue(const QString& text) {
  // The single signs must be handled before the number conversion, which would turn "0" into 0,
  // the value for nothing recorded.
  if (text.size() == 1) {
    switch (text.at(0).unicode()) {
      case u'0': case u'O': case u'o': return 10;
      case u'*': case u'X': case u'x': return 11;
      case u'-': return 12;
      default: break;
    }
  }
  bool ok = false;
  const int value = text.toInt(&ok);
  // Text that is not a number counts as nothing recorded.
  return ok ? value : 0;
}

std::int32_t TeDentalUtils::MonthNumber(TDateTime date) {
  // An index key: a damaged date must not stop a record from being saved.
  if (!std::isfinite(date) || date < 0 || date > kMaxDateValue) return 0;
  int year, month, day;
  DecodeDate(date, year, month, day);
  // Months count from January 2000 as 1: 2000 * 12 + 1 - 24000. December 2025 gives 312, and
  // earlier years share the 0 of damaged dates.
  return year > 1999 ? year * 12 + month - 24000 : 0;
}

QString TeDentalUtils::PrependMessage(const QString& existing, const QString& message, bool timeStamp,
                                      TDateTime now) {
  if (message.isEmpty()) return existing;
  QString entry = message;
  if (timeStamp) entry = FormatDateTime(u"dd-mmm-yyyy HH:nn", now) + QStringLiteral(": ") + message;
  // The newest message goes on top, and a first message gets no separator.
  if (existing.isEmpty()) return entry;
  // A message that already ends its line needs one more break and any other needs two, so that one
  // blank line separates the entries in both cases.
  const bool endsWithBreak = entry.endsWith(u'\n') || entry.endsWith(u'\r');
  return entry + (endsWithBreak ? QStringLiteral("\r\n") : QStringLiteral("\r\n\r\n")) + existing;
}

// ---------------------------------------------------------------------------------
// CHI numbers

int TeDentalUtils::ChiNumberState(const QString& text, TSex sex) {
  // The result is 0 for a malformed number, 1 for a valid one that does not fit the sex and 2 for
  // one that fits. The text must be exactly ten characters; blanks are not removed.
  if (text.size() != 10) return 0;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const char16_t c = text.at(i).unicode();
    if (c < u'0' || c > u'9') return 0;
    // The first nine digits are weighted from 10 down to 2.
    sum += (c - u'0') * (10 - i);
  }
  const int check = sum % 11 == 0 ? 0 : 11 - sum % 11;
  // Nine ones sum to 54, the remainder by 11 is 10 and the check digit is 1, so "1111111111" is
  // valid. The digits 123456789 sum to 210 with remainder 1, which asks for a check digit of 10:
  // no last digit can make that number valid.
  if (check == 10 || text.at(9).unicode() != u'0' + check) return 0;
  // An odd ninth digit stands for a male. Any sex other than sexMale is matched by an even one.
  const bool male = (text.at(8).unicode() - u'0') % 2 == 1;
  return male == (sex == sexMale) ? 2 : 1;
}

QString TeDentalUtils::chiNumberProblem(const QString& text, TSex sex) {
  switch (ChiNumberState(text, sex)) {
    case 0: return Format(u"CHI Number %s is not valid.", {text});
    case 1: return Format(u"CHI Number %s is not valid for a %s.", {text, SexName(sex).toLower()});
    default: return QString();
  }
}

// ---------------------------------------------------------------------------------
// Benefit recipients

int TeDentalUtils::CheckBenefitRecipient(const QString& forename, const QString& surname,
                                         const QString& niNumber, TDateTime dateOfBirth) {
  const bool noForename = IsBlank(forename), noSurname = IsBlank(surname);
  // Without either name there is no recipient, which is no problem, even when a date of birth or
  // an insurance number was given.
  if (noForename && noSurname) return 0;
  if (noForename) return 1;
  if (noSurname) return 2;
  // A date of birth of 0 means none was entered; either it or the insurance number is enough. The
  // codes returned here are turned into messages by benefitRecipientProblem.
  return dateOfBirth == 0 && IsBlank(niNumber) ? 3 : 0;
}

QString TeDentalUtils::benefitRecipientProblem(int code) {
  switch (code) {
    case 1: case 2:
      return QStringLiteral("If there is a benefit recipient their forename and surname must both be provided.");
    case 3: case 4:
      return QStringLiteral("Benefit recipient's date of birth or national insurance number must be provided.");
    default: return QString();
  }
}

// ---------------------------------------------------------------------------------
// Settings of the EDI side

const QString& TeDentalUtils::EdiSettingsKey() {
  static const QString key = QStringLiteral("Software\\Arvale\\EDI");
  return key;
}

int TeDentalUtils::ReadEdiSetting(const QString& name, int defaultValue) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(EdiSettingsKey()) || !registry.ValueExists(name)) return defaultValue;
  // A value of another type reads as the default.
  const int value = registry.ReadInteger(name, defaultValue);
  // Zero and negative values count as not set, so a caller with a positive default gets a positive
  // number, and StartCheckingFeeFiles can't ask for an interval of 0.
  if (value <= 0) return defaultValue;
  if (value != defaultValue)
    CodeSite().LogWarning(Format(u"WARNING! Setting %s to %d (default is %d) from registry HKCU\\%s\\%0:s",
                                 {name, value, defaultValue, EdiSettingsKey()}));
  return value;
}

void TeDentalUtils::StartCheckingFeeFiles(IeDentalTransport& transport) {
  TJsonValue params = TJsonValue::object();
  // Checks once an hour unless the registry sets another interval.
  params["intervalInSeconds"] = ReadEdiSetting(QStringLiteral("FeeScaleCheckingInterval"), 3600);
  transport.Request(QStringLiteral("startCheckingFeeFiles"), params);
}

// ---------------------------------------------------------------------------------
// Courses and their eDental claims

QString TeDentalUtils::locateCourse(const std::shared_ptr<IDataObject>& object, int32_t coursesID, int32_t courseID,
                                    std::shared_ptr<ITreatmentCourse>& course, std::shared_ptr<ICourses>& courses) {
  // The result is a description of the problem, or empty on success. The two output pointers are
  // set only on success and keep their old values otherwise.
  if (!object) return Format(u"Object %d does not exist", {coursesID});
  auto found = std::dynamic_pointer_cast<ICourses>(object);
  if (!found) return Format(u"Object %d is a %s, not a patient's courses", {coursesID, object->GetClassName()});
  auto foundCourse = found->FindCourse(courseID);
  if (!foundCourse) return Format(u"Course %d not found", {courseID});
  course = std::move(foundCourse);
  courses = std::move(found);
  return QString();
}

void TeDentalUtils::FindCourse(int32_t coursesID, int32_t courseID, std::shared_ptr<ITreatmentCourse>& course,
                               std::shared_ptr<ICourses>& courses) {
  const std::shared_ptr<IDataServer> server = ConnectedDataServer();
  // Get raises the data server's own error when nothing is stored under the ID.
  const QString problem = locateCourse(server->Get(coursesID), coursesID, courseID, course, courses);
  // Here a missing course is an error for the caller, unlike in TimeOutExpiredCourses, which logs
  // the same text.
  if (!problem.isEmpty()) throw EArvaleError(problem);
}

namespace {

// The claim states of a claim still on its way to the health board, whose time-out
// means it did not arrive.
bool isInTransit(TEdiStatus status) {
  return status == esWaitingInOutbox || status == esSent || status == esDelivered || status == esAcknowledged;
}

QString statusName(TEdiStatus status) { return QString::fromLatin1(EnumInfoOf<TEdiStatus>().Name(status)); }

}  // namespace

void TeDentalUtils::TimeOutExpiredCourses() {
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  // The upper bound pairs the present time with the largest integer, so rows expiring at this very
  // moment are included whatever their second key value is.
  const std::shared_ptr<IRawKeyData> rows =
      server->QueryRawKeyData(QStringLiteral("CourseBySttlExpiry"), {0.0, 0},
                              {Now(), std::numeric_limits<int32_t>::max()}, -1, 0);
  CodeSite().LogTyped(csmClaim, Format(u"%d courses have expired their STTL", {rows->GetCount()}));
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    // The position must be set before the object ID and the properties are read, as they are those
    // of the current row.
    rows->SetPosition(row);
    const int32_t coursesID = rows->GetObjectID();
    auto* idInfo = dynamic_cast<TRawIntegerInfo*>(&rows->PropertyByName(QStringLiteral("ID")));
    if (!idInfo) throw EArvaleError(QStringLiteral("The course index holds no course number"));
    const int32_t courseID = idInfo->GetValue();

    // A row whose courses object or course is gone must not keep the rows after it
    // (and every claim prepared after this) from being timed out: it is logged and
    // passed over. Reading and transport failures still pass to the caller.
    std::shared_ptr<ITreatmentCourse> course;
    std::shared_ptr<ICourses> courses;
    // A null result is passed on to locateCourse, which turns it into a problem text, so the loop
    // can go on to the next row.
    const std::shared_ptr<IDataObject> object = server->Load(coursesID);
    const QString problem = locateCourse(object, coursesID, courseID, course, courses);
    if (!problem.isEmpty()) {
      CodeSite().LogError(Format(u"Not timing out course %d of object %d: %s", {courseID, coursesID, problem}));
      continue;
    }

    // The stored reference: asking for one would draw a new number for a course that
    // has none.
    const int32_t ediRef = course->GetHasEdiRef() ? course->GetEDIRef() : 0;
    const TEdiStatus status = course->GetEdiStatus();
    // The index selects by expiry time, not by state, so claims that are no longer under way turn
    // up here too and must keep the result they have.
    if (!isInTransit(status)) {
      CodeSite().LogText(Format(u"Not timing out course with EDI ref %d because it has a status of %s",
                                {ediRef, statusName(status)}));
      continue;
    }
    const QString expiry = FormatDateTime(u"dd-mmm-yyyy HH:nn", course->GetSttlExpiry());
    CodeSite().LogText(Format(u"Setting timed out on course with EDI ref %d, status %s, STTL expiry %s",
                              {ediRef, statusName(status), expiry}));
    // The status was read before the result is set, so the message names the state in which the
    // claim ran out of time.
    course->SetEdiResult(esDeliveryFailed,
                         Format(u"eDental request timed out at %s (status=%s, STTL=%d seconds)",
                                {expiry, EnumNameWithoutPrefix(status), course->GetSttl()}),
                         true);
    // The course was found inside this object, so saving the object stores the new result. Saving
    // within the loop keeps the courses already timed out if a later row raises an error.
    server->SaveDirect(object, true);
  }
}

#pragma once
// The shared routines that need no window and know no practice: date and money
// formatting, small text tools, files, folders and settings, the debug log's level
// notes, the computer's name and address, and the low-level string routines
// (replace-all, the CRC-32 update, the keyed scramble). The program's own text log is
// in platform/TextLog.h; the practice's routines in model/PracticeRoutines.h; the
// widget routines in ui/SharedWidgetRoutines.h.

#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QFile;

// ---------------------------------------------------------------------------------
// The debug log

// Sends the text to the debug log as a level note: level 0 plain (kind 0), 1 kind 8,
// 2 and above kind 23; the negative levels -1 a warning (kind 1), -2 and below an
// error (kind 2).
void LogByLevel(const QString& text, int level);

// ---------------------------------------------------------------------------------
// Dates. A date of 0 means "no date".

QString FormatDisplayDate(TDateTime date);      // "dd-MMM-yyyy"; empty for 0
QString FormatDisplayDateTime(TDateTime date);  // "dd-mmm-yyyy HH:nn"; empty for 0
// Trims, then reads the short date format ("dd/mm/yyyy") whatever the locale; an
// empty text gives 0; any other text that is not a date raises EConvertError.
TDateTime TrimmedTextToDate(QStringView text);
// Whole years from `earlier` to `later`: a year counts once its month and day are
// reached (born on 29 February: one year older on 1 March in other years).
int WholeYearsBetween(TDateTime earlier, TDateTime later);
int AgeToday(TDateTime date);
// The date when it is on or after the pivot, else the same day and time 100 years
// later (unchanged when that day does not exist, 29 February). 0 (no date) stays 0.
TDateTime ApplyCenturyPivot(TDateTime date, TDateTime pivot);
// The century pivot: 1 January 1950.
TDateTime CenturyPivotDate();
TDateTime FixTwoDigitYearDate(TDateTime date);
QString OrdinalSuffix(int dayNumber);  // "st", "nd", "rd", "th"
QString DayOrdinalSuffix(TDateTime date);

// ---------------------------------------------------------------------------------
// Money (amounts are doubles in pounds)

QString FormatAmount(double amount);  // "%.2f"

struct PoundsPence {
  std::int64_t pounds = 0;
  int pence = 0;
  friend bool operator==(const PoundsPence&, const PoundsPence&) = default;
};
// Pence of an amount in pounds: amount × 100 rounded half to even (0.125 gives 12,
// 0.375 gives 38). EInvalidOp for a value that has no Int64 form.
std::int64_t AmountToPence(double amount);
// The amount in whole pence as AmountToPence rounds it, back in pounds: 30.299999999999997
// gives 30.3.
double RoundToPence(double amount);
// AmountToPence, then split towards zero: -1.5 gives -1 and -50.
PoundsPence SplitPoundsPence(double amount);

// A 2 × 2 grid of amounts.
using TAmountGrid = std::array<std::array<double, 2>, 2>;
TAmountGrid AddAmountGrid(const TAmountGrid& a, const TAmountGrid& b);
TAmountGrid SubtractAmountGrid(const TAmountGrid& a, const TAmountGrid& b);
bool IsAmountGridZero(const TAmountGrid& grid);  // every element within ±0.009
bool AmountGridsEqual(const TAmountGrid& a, const TAmountGrid& b);

// Trims; false for an empty text or one that is not a number ("." decimals).
bool TryTextToFloat(QStringView text, double& value);

// ---------------------------------------------------------------------------------
// Text

// Trims; every letter that starts the text or follows a non-letter becomes upper
// case, every other letter lower case ("  mcDONALD-smith " -> "Mcdonald-Smith").
QString CapitaliseWords(QStringView text);
QString CapitaliseFirst(QStringView text);
QString PluralSuffix(std::int64_t count);  // "s" unless the count is 1
// The text's lines (CR LF, LF or CR end a line); trailing lines that are blank after
// trimming are dropped (the first line always stays); `extraLine` is appended when
// not empty; empty lines are added up to `minimum`.
QStringList TextToLines(QStringView text, const QString& extraLine, int minimum);
// The first line that is not blank, trimmed, with "..." when any line follows it.
QString FirstLineWithEllipsis(const QStringList& lines);
QString JoinLines(const QString& text);  // every CR LF becomes one blank

struct SplitText {
  QString first;
  QString rest;
};
// No blank: first empty and rest the whole text; else the trimmed parts before and
// after the first blank.
SplitText SplitAtFirstSpace(const QString& text);
QString LeftText(const QString& text, qsizetype n);
// Copies the characters that are in `kept`, in order, and stops at the first one
// that is in `stop`.
QString FilterChars(QStringView text, QStringView kept, QStringView stop);
QString KeepLetters(QStringView text, QStringView stop);           // A-Z a-z
QString KeepLettersAndDigits(QStringView text, QStringView stop);  // A-Z a-z 0-9
// The text with "\r\n" put in wherever a line would grow past maxCol characters: the
// line ends after its last blank, hyphen or tab within its first maxCol characters, so
// that a line with its break is never longer than maxCol. A word longer than a line is
// not split: its line ends after the first blank, hyphen or tab that follows it. The
// text's own line breaks (CR LF, CR or LF) are kept and start a new line. Quotes are
// ordinary characters.
QString WrapText(QStringView text, int maxCol);
bool IsAllDigits(QStringView text);  // true for the empty text
bool IsBlank(QStringView text);
bool IsTrueText(QStringView text);  // "true" in any case
// Removes the leading run of a-z and '_' ("ptCash" -> "Cash"); a text made only of
// them stays as it is.
QString StripLowerPrefix(const QString& text);
// The stored name of an enumeration value without its prefix (etUnder18 -> Under18);
// empty for a value outside the table. (For the stored enumerations declared with
// ARVALE_ENUM, EnumNameWithoutPrefix(value) is in store/TypInfo.h.)
template <typename Enum, std::size_t N>
QString EnumNameWithoutPrefix(const std::array<const char*, N>& valueNames, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? StripLowerPrefix(QString::fromLatin1(valueNames[index])) : QString();
}
// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", CR LF -> "<br>", in that order.
QString HtmlEscape(const QString& text);

// ---------------------------------------------------------------------------------
// Files and folders. Paths use '/'.

// The whole file as text: UTF-8 when the bytes are valid UTF-8 (a byte-order mark is
// dropped), else Windows-1252. A file that cannot be read raises EFileError.
QString ReadFileText(const QString& fileName);
// Bytes as text by the same rule.
QString DecodeText(QByteArray bytes);
// Opens the file for appending, creating it when missing; raises EFileError.
void OpenTextForAppend(QFile& file, const QString& fileName);
// Opens a file or address with the program the desktop associates with it, showing
// the busy cursor meanwhile; answers whether the desktop accepted it.
bool RunProgram(const QString& fileOrAddress);
// Whether at least one file matches the pattern ("folder/name*.doc"), the name part
// compared without regard to case.
bool FileMatchExists(const QString& pathPattern);
// The path of an existing file or folder in the folder that matches the relative path
// ("Edi\\Control.cfg", "EDI/control.cfg") part by part without regard to case (an
// exact match first); either separator divides the parts. Empty when none matches.
QString FindPathIgnoringCase(const QString& folder, const QString& relative);

struct UniqueName {
  QString name;
  QString path;
};
// The name and its path in the folder; while that path exists the name becomes
// "%s (%d)%s" (base name, 2, 3, ..., extension). A name that is empty, holds a path
// separator or is "." or ".." raises EArvaleError.
UniqueName UniqueFileName(const QString& folder, const QString& name);
// Creates the folder with its missing parents; true when it exists afterwards.
bool ForceFolder(const QString& folder);
// "<base folder>Templates/<subFolder>", created when missing.
QString TemplatesFolder(const QString& subFolder);
// Makes `folder` "<folder>/Data" ("Data" for an empty folder), creates it when
// missing and answers whether it exists afterwards.
bool DataSubFolder(QString& folder);

// ---------------------------------------------------------------------------------
// Settings

// The registry class for the program's own settings: queries, writes, sub-key
// enumeration and notification rights (0x1B) instead of full access.
class TMyRegistry : public TRegistry {
public:
  TMyRegistry() : TRegistry(KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) {}
};

// The remembered template file name (file-name part only) of `name` under the
// current user's Software\Arvale\Templates; `defaultValue` when there is none.
QString GetTemplateFileName(const QString& name, const QString& defaultValue);
void SetTemplateFileName(const QString& name, const QString& path);
// The machine-wide "AppPath" of Software\Arvale, trimmed, with a final '/'; the base
// folder when it is missing or empty.
QString GetAppPath();
// The common application-data folder: "CommonAppData" in the settings folder,
// created when missing; raises EOSError when it cannot be created.
QString GetCommonAppDataPath();
// GetCommonAppDataPath() + "/Brindlewick/Arvale".
QString CommonAppDataFolder();

// ---------------------------------------------------------------------------------
// The computer

QString GetComputerNameText();  // the host name (at most 260 characters); empty on failure
bool IsNetworkPresent();        // an interface other than loopback is up
// The first IPv4 address of this computer's name that is not a loopback address
// (else of an interface that is up); empty without a network or when none is found.
QString GetLocalIPAddress();
// The choice GetLocalIPAddress makes: the first address of `resolved` (the computer's
// name looked up) that is not a loopback address, else the first such address of
// `interfaces` (those that are up); "%d.%d.%d.%d", or empty. Addresses in host order.
QString ChooseLocalIPAddress(const std::vector<std::uint32_t>& resolved,
                             const std::vector<std::uint32_t>& interfaces);

// ---------------------------------------------------------------------------------
// JSON

struct TJsonHelpers {
  // "yyyy-mm-dd", or "yyyy-mm-ddThh:nn:ss.zzzZ" when the value has a time part (the
  // local time, labelled Z as the peers expect); empty for 0.
  static QString FormatDate(TDateTime date);
};

// ---------------------------------------------------------------------------------
// String library

// Replaces every occurrence of `find` (left to right, no overlap, case counts) and
// answers how many; an empty `find` or text changes nothing.
int ReplaceAllText(QString& text, QStringView find, QStringView replacement);

// One step of the IEEE 802.3 CRC-32 without the initial and final inversion: callers
// start from 0xFFFFFFFF and invert at the end. Null data or length 0 return `crc`.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

// The keyed scramble of fee files over bytes (Windows-1252 text); the same call
// scrambles and unscrambles. Nothing happens for an empty text or key.
void ScrambleText(QByteArray& text, QByteArrayView key);

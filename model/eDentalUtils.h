#pragma once
// TeDentalUtils: the small rules that the pricing, charting and claims code share:
// tooth numbers and their texts, surface letters, CHI numbers, benefit recipients,
// exemption names, money text, postcodes, periodontal values, message histories,
// eDental transaction identifiers, the time-to-live arithmetic, the integer
// settings of the EDI side that the settings may override, finding a patient's
// course by its row in a course index and the time-out of eDental claims.
//
// Teeth are FDI numbers: 11-48 permanent, 51-85 deciduous, 0 no tooth. Their texts are
// the quadrant ("UR", "UL", "LL", "LR") and the position: a digit for a permanent tooth
// ("UR1"), a letter for a deciduous one ("URA" for 51).
//
// A transaction identifier is a GUID. In memory and on the eDental channel it is the
// GUID's text without braces ("6B29FC40-CA47-1067-B31D-00DD010662DA"); where it is
// stored (the payment-schedule record and its index key) it is the GUID's 16 bytes
// in Windows byte order: the first three groups little-endian, the last eight bytes
// as written. Those bytes are the value: they never go through a text code page.
//
// The payment-schedule requests (NewScheduleInfo, NewScheduleRequest) are made beside
// the record they make, in model/claims/ScheduleInfo.h; the money panel (ShowMoney)
// is in ui/SharedWidgetRoutines.h.

#include "model/decl/DentalIntf.h"
#include "platform/SysUtils.h"
#include "model/PracticeRoutines.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

class ICourses;
class IDataObject;
class IeDentalTransport;
class ITreatmentCourse;

// Windows colour values (0x00BBGGRR) of money texts: an amount due, and none due.
inline constexpr std::uint32_t clMoneyDue = 0x000000FFu;    // red
inline constexpr std::uint32_t clMoneyNotDue = 0x00008000u;  // green

// A record of one amount and two integers, as the claim-form layouts use them.
struct TAmountRecord {
  double Amount = 0;
  std::int32_t First = 0;
  std::int32_t Second = 0;
};
void InitAmountRecord(TAmountRecord& record, double amount, std::int32_t first, std::int32_t second);

// The exemption names with their values, in the enumeration's order.
using TExemptionNameList = QList<std::pair<QString, TExemptionType>>;

class TeDentalUtils {
public:
  TeDentalUtils() = delete;

  // ---- Teeth and surfaces

  // Trimmed and upper-cased; empty gives 0. Two characters "1"-"4" then "1"-"9" give
  // that number. Three characters: the quadrant "UR" 10, "UL" 20, "LL" 30, "LR" 40 plus
  // a third character "1"-"8" (its digit) or "A"-"H" (41-48: URA is 51). Any other
  // text, or a quadrant or third character that is none of these, gives 0.
  static int ParseTooth(const QString& text);
  // "UR1" for 11, "URA" for 51; a last digit 0 counts as position 10 of the quadrant
  // before (20 gives "UR10"). Empty for 0 and for a number outside the quadrants 1-4
  // (of either dentition).
  static QString ToothText(int tooth);
  // (tooth, less 40 above 50) div 10: 1-4 for a tooth of either dentition.
  static int ToothQuadrant(int tooth);
  // 1-32: the last digit plus 8 per quadrant before the tooth's own (a deciduous tooth
  // takes the place of the permanent one); 0 for 0 or a number outside that range.
  static int ToothPosition(int tooth);
  // A tooth of the upper jaw: quadrants 1, 2, 5 and 6.
  static bool IsUpperTooth(int tooth);
  // By the last digit: 0 incisor (1, 2 and 0), 1 canine (3), 2 premolar (4, 5),
  // 3 molar (6-9); 0 for a negative number.
  static int ToothKind(int tooth);

  // The surfaces as letters: "MOD", "MO" or "DO" first when the set holds all of the
  // first of those combinations, then each remaining surface in the order B L I P M D O.
  static QString SurfacesText(TSurfaces surfaces);
  // For a tooth above 10, the surfaces named as on that tooth (lingual on an upper
  // tooth is palatal and palatal on a lower one lingual; occlusal on an incisor or
  // canine is incisal and incisal on a back tooth occlusal), then SurfacesText.
  static QString SurfaceTextWithFlags(TSurfaces surfaces, int tooth);
  // flag true: a present `a` is replaced by `b`; flag false: a present `b` by `a`.
  static void SwapSurface(TSurfaces& surfaces, bool flag, TSurface a, TSurface b);
  // Each character of "BLIPMDO" (either case) adds its surface; others are ignored.
  static TSurfaces ParseSurfaces(const QString& text);

  // ---- Values and texts

  // "£%.2f", with " CR" and the absolute value for an amount below 0; the colour is
  // clMoneyDue from 0.01 up, clMoneyNotDue otherwise.
  static void MoneyText(double amount, std::uint32_t& color, QString& text);
  // The exemption's name; empty for a value outside the enumeration.
  static QString ExemptionName(TExemptionType exemption);
  // Clears the list and adds the 13 names, each with its value.
  static void ListExemptionNames(TExemptionNameList& list);
  // The text after its first "-" when a letter follows that "-"; otherwise the text.
  static QString StripCodePrefix(const QString& text);
  // The trimmed postcode split at its first blank (the inward code trimmed, at most 3
  // characters). Without a blank, a text over 4 characters keeps its last three as the
  // inward code ("EH12AB": "EH1", "2AB"); a shorter one is all outward.
  static void SplitPostcode(const QString& text, QString& outward, QString& inward);
  // A periodontal score as shown: empty for 0 or less, "1"-"9", "0" for 10, "X" for 11,
  // "-" above.
  static QString PerioValueText(int value);
  // Reads what PerioValueText shows back as the same value: "0", "O", "o" give 10,
  // "X", "x" and "*" 11, "-" 12; any other text its integer value, 0 when it is not one.
  static int ParsePerioValue(const QString& text);
  // Year * 12 + month - 24000 for years after 1999 (January 2000 is 1); 0 for earlier
  // dates and for values that are no date at all.
  static std::int32_t MonthNumber(TDateTime date);
  // The message put in front of the existing text, newest first: with the time stamp
  // as "dd-mmm-yyyy HH:nn: message"; followed by one line break when the entry ends
  // with one, else two, when there is existing text. An empty message changes
  // nothing.
  static QString PrependMessage(const QString& existing, const QString& message, bool timeStamp,
                                TDateTime now);

  // ---- CHI numbers (modulus 11; an odd ninth digit is a male's, an even a female's)

  // 0 not a valid CHI number, 1 valid but for the other sex, 2 valid for this sex.
  static int ChiNumberState(const QString& text, TSex sex);
  // Raises E with "CHI Number %s is not valid." or, for the other sex,
  // "CHI Number %s is not valid for a %s." (the sex name in lower case).
  template <class E>
  static void CheckChiNumber(const QString& text, TSex sex) {
    const QString problem = chiNumberProblem(text, sex);
    if (!problem.isEmpty()) throw E(problem);
  }
  static void ValidateChiNumber(const QString& text, TSex sex) { CheckChiNumber<EArvaleError>(text, sex); }

  // ---- Benefit recipients (blank = empty after trimming)

  // 0 no recipient (both names blank) or a complete one; 1 the forename blank, 2 the
  // surname blank; 3 both names but neither a date of birth nor an NI number.
  static int CheckBenefitRecipient(const QString& forename, const QString& surname,
                                   const QString& niNumber, TDateTime dateOfBirth);
  // Raises E with the problem's text for codes 1 to 4; nothing for other codes.
  template <class E>
  static void RaiseBenefitRecipientError(int code) {
    const QString problem = benefitRecipientProblem(code);
    if (!problem.isEmpty()) throw E(problem);
  }
  template <class E>
  static void ValidateBenefitRecipient(const QString& forename, const QString& surname,
                                       const QString& niNumber, TDateTime dateOfBirth) {
    RaiseBenefitRecipientError<E>(CheckBenefitRecipient(forename, surname, niNumber, dateOfBirth));
  }

  // ---- Transaction identifiers

  // The text of the empty identifier, "00000000-0000-0000-0000-000000000000".
  static const QString& EmptyTransactionIdText();
  // The text of a new GUID without braces (upper-case hex).
  static QString NewTransactionId();
  // The text without its leading "{" and trailing "}" when it has both.
  static QString StripBraces(const QString& text);
  // Both empty: true; one empty: false; else the texts without braces are equal
  // without regard to case.
  static bool SameTransactionId(const QString& a, const QString& b);

  // Exactly 16 bytes give their GUID text without braces (upper-case hex); any other
  // length gives the empty identifier's text.
  static QString TransactionIdToText(const QByteArray& stored);
  // Empty text gives no bytes; otherwise the 16 bytes of the GUID "{" + text + "}".
  // Text that is not a GUID raises EConvertError "'%s' is not a valid GUID value".
  static QByteArray TransactionIdFromText(const QString& text);
  // The query value of a "TransactionId:16" index key for the identifier text: the
  // text that the key encoder turns back into exactly the identifier's 16 bytes (each
  // byte as its Windows-1252 character). Text that is not a GUID raises EConvertError.
  static QString TransactionIdKeyValue(const QString& text);
  // As TransactionIdFromText, but false instead of the error.
  static bool TryTransactionIdFromText(const QString& text, QByteArray& stored);

  // The stored form of an identifier kept in memory: the GUID's 16 bytes; text that
  // is not a GUID (a stored value of another length, kept as it was read) goes back
  // as its own bytes, so that it is stored again unchanged.
  static QByteArray StoredTransactionId(const QString& text);
  // The identifier kept in memory for stored bytes: 16 bytes give the GUID text, any
  // other value is kept byte for byte (no bytes: the empty identifier).
  static QString TransactionIdFromStored(const QByteArray& stored);

  // The date-time `seconds` later (seconds / 86400 added).
  static TDateTime AddSeconds(TDateTime dateTime, double seconds);

  // ---- Settings of the EDI side

  // The current user's settings key of the EDI side.
  static const QString& EdiSettingsKey();  // "Software\Arvale\EDI"
  // The integer value of the name under EdiSettingsKey when it exists and is above 0,
  // else the default; a value used that is not the default is logged as a warning.
  static int ReadEdiSetting(const QString& name, int defaultValue);
  // Asks the eDental side to check for new fee files every "FeeScaleCheckingInterval"
  // seconds (3600 unless set).
  static void StartCheckingFeeFiles(IeDentalTransport& transport);

  // ---- Courses and their eDental claims

  // The course numbered courseID in the courses object stored under coursesID, and
  // that object. The data server's error when nothing is stored under the ID;
  // EArvaleError when the object there is not a patient's courses, and "Course %d not
  // found" when it holds no such course.
  static void FindCourse(int32_t coursesID, int32_t courseID, std::shared_ptr<ITreatmentCourse>& course,
                         std::shared_ptr<ICourses>& courses);
  // Every course whose eDental transaction has outlived its time to live (the index
  // "CourseBySttlExpiry" up to now): a claim still on its way (waiting in the outbox,
  // sent, delivered or acknowledged) is marked failed, its time to live expired, and
  // its courses object stored with notification; a course in any other state is left
  // as it is. Each step goes to the debug log. A row whose courses object or course
  // cannot be found is logged and passed over; any other failure, a failed save
  // among them, passes to the caller.
  static void TimeOutExpiredCourses();

private:
  // The courses object and course a row of the course indexes names, or why they
  // cannot be found (the object being null when nothing is stored under the ID).
  static QString locateCourse(const std::shared_ptr<IDataObject>& object, int32_t coursesID, int32_t courseID,
                              std::shared_ptr<ITreatmentCourse>& course, std::shared_ptr<ICourses>& courses);
  static QString chiNumberProblem(const QString& text, TSex sex);
  static QString benefitRecipientProblem(int code);
};

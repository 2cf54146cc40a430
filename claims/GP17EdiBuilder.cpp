/*
 * Writes GP17 claims as one EDIFACT interchange: UNB, a message for each course, then UNZ. The
 * constructor writes UNB, BuildCourse runs buildMessage inside the base class's BuildGuarded, and
 * Finish closes with the interchange number that UNB carried. buildMessage writes the segments in
 * a fixed order from the patient, the course and its completed pricing, and its checks throw when
 * a value cannot be claimed. The static functions shape single fields and touch no builder state.
 * A segment is ended either by the quote in its own text or by EndSegment, so a new segment needs
 * one of the two.
 */
#include "claims/GP17EdiBuilder.h"

#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/EdiTreatments.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/SharedRoutines.h"

#include <array>
#include <cmath>

namespace {

const QString SoftwareName = QStringLiteral("ARVALEPRO");
const QString SoftwareVersion = QStringLiteral("1.1.6.335");
constexpr int SenderLength = 5;
constexpr int NameLength = 14;
constexpr int AddressLineCount = 5;
constexpr int AddressLineLength = 32;
constexpr int ObservationColumns = 65;
constexpr int ObservationLineCount = 10;
constexpr int StudentAge = 18;

// CHX exemption codes by exemption: evidence not seen, evidence seen.
struct ExemptionCodes {
  int notSeen;
  int seen;
};
// Indexed by the integer value of the exemption, so the rows must stay in the order of the
// enumeration, and a new exemption needs its row here before writeCharges will accept it.
constexpr std::array<ExemptionCodes, 13> ExemptionTable = {{
    {0, 0},    // etNone: no exemption part
    {27, 28},  // etUnder18
    {1, 2},    // etStudent18
    {3, 4},    // etExpectingBaby
    {6, 5},    // etNursingBaby: the seen code is the lower one
    {17, 18},  // etIncomeSupport
    {31, 32},  // etFamilyCredit
    {33, 34},  // etDisability
    {25, 26},  // etJobSeekers
    {13, 14},  // etAG2
    {15, 16},  // etAG3
    {35, 36},  // etIRESA
    {37, 38},  // etUniversalCredit
}};

// CHT condition codes by charting type (ecNone first) and material letters (emNone first).
constexpr std::array<const char16_t*, 11> ChartingCodes = {
    u"", u"M", u"Z", u"R", u"E", u"A", u"C", u"BR", u"BP", u"F", u"IN"};
// Indexed by the item's material number, as ChartingCodes is by its chart code; writeCharting
// checks both numbers against the array sizes before it reads them.
constexpr std::array<const char16_t*, 4> MaterialLetters = {u"", u"A", u"R", u"G"};

bool IsAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The lines of a text broken at CR LF, CR or LF, each one break.
QStringList SplitLines(QStringView text) {
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines << line;
      line.clear();
      // The LF of a CR LF pair is skipped here, otherwise it would count as a second break and add
      // an empty line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  // The last line has no break after it, so it is added here. An empty text therefore gives one
  // empty line, not an empty list.
  lines << line;
  return lines;
}

// The outward code of a postcode: A9, A99, AA9, AA99, A9A or AA9A.
bool IsOutwardCode(QStringView code) {
  // The size is tested first, because the characters at 0 and 1 are read without any further
  // check.
  if (code.size() < 2 || code.size() > 4 || !IsAsciiLetter(code[0])) return false;
  const QChar second = code[1];
  switch (code.size()) {
    case 2:
      return IsAsciiDigit(second);
    case 3:
      return IsAsciiDigit(code[2]) || (IsAsciiDigit(second) && IsAsciiLetter(code[2]));
    default:
      // Reached only with four characters. AA99 and AA9A both have a letter second and a digit
      // third, and differ only in the last place.
      return IsAsciiLetter(second) && IsAsciiDigit(code[2]);
  }
}

bool IsInwardCode(QStringView code) {
  return code.size() == 3 && IsAsciiDigit(code[0]) && IsAsciiLetter(code[1]) && IsAsciiLetter(code[2]);
}

}  // namespace

TGP17EdiBuilder::TGP17EdiBuilder(std::shared_ptr<IEdiErrorLogger> errorLogger, bool testFlag,
                                 int32_t interchangeNumber, const QString& siteNumber)
    : TEdifactBuilder(std::move(errorLogger)), m_interchangeNumber(interchangeNumber) {
  // The clock is read once, so the date and the time in UNB belong to the same moment even around
  // midnight.
  const TDateTime now = Now();
  BeginSegment(QStringLiteral("UNB"));
  WriteFmt(u"UNOA:1+%s+A0DPD::+%s:%s+%.6d++GP17++++%d'",
           {Sender(siteNumber), ShortDate(now), TimeText(now), m_interchangeNumber, testFlag ? 1 : 0});
}

// UNZ repeats the interchange number of UNB in the same six-digit form, since EDIFACT pairs the
// two segments by it, and gives the number of messages between them.
void TGP17EdiBuilder::Finish() {
  BeginSegment(QStringLiteral("UNZ"));
  WriteFmt(u"%d+%.6d'", {MessageCount(), m_interchangeNumber});
}

QString TGP17EdiBuilder::Sender(const QString& siteNumber) {
  // " 42 " gives "00042", "1234567" gives "12345", and an empty site number gives "00000".
  const QString site = siteNumber.trimmed();
  return site.size() >= SenderLength ? site.left(SenderLength) : site.rightJustified(SenderLength, u'0');
}

QString TGP17EdiBuilder::ClaimSurname(const QString& surname) {
  // The cut to 14 comes before the letters are picked out, so an apostrophe or hyphen uses up a
  // place: a 14-character name with one apostrophe is claimed with 13 letters.
  return KeepLetters(TeDentalUtils::StripCodePrefix(surname).left(NameLength), u"");
}

QString TGP17EdiBuilder::ClaimForename(const QString& forename) {
  return KeepLetters(forename.trimmed().left(NameLength), u" ");
}

QStringList TGP17EdiBuilder::AddressLines(const QString& address) {
  // Only blank lines at the top are dropped; one between two filled lines keeps its place. The
  // padding guarantees five entries even for an empty address, and writePatient relies on that
  // when it reads address[0] to address[4].
  QStringList lines = SplitLines(address);
  while (!lines.isEmpty() && lines.first().trimmed().isEmpty()) lines.removeFirst();
  while (lines.size() < AddressLineCount) lines << QString();
  lines = lines.mid(0, AddressLineCount);
  for (QString& line : lines) line = line.left(AddressLineLength);
  return lines;
}

QString TGP17EdiBuilder::ClaimPostcode(const QString& postcode) {
  const QString code = KeepLettersAndDigits(postcode, u"");
  // A missing postcode is not an error: the field stays empty and the claim goes on.
  if (code.isEmpty()) return {};
  // The split is made before the length is checked, and QStringView::left must not be given a
  // negative length, so codes shorter than three characters get an empty outward part and then
  // fail the check below.
  const QStringView outward = QStringView(code).left(code.size() - 3 < 0 ? 0 : code.size() - 3);
  const QStringView inward = QStringView(code).right(3);
  CheckFmt(code.size() >= 5 && code.size() <= 7 && IsOutwardCode(outward) && IsInwardCode(inward),
           u"\"%s\" is not a valid postcode", {postcode});
  // "G1 1AB" is reduced to "G11AB", split into "G1" and "1AB", and returned as "G1  1AB", so the
  // inward code starts at the fifth character whatever the length of the outward code.
  return outward.toString().leftJustified(4, u' ') + inward.toString();
}

QStringList TGP17EdiBuilder::ObservationLines(const QString& observations) {
  QStringList lines = SplitLines(WrapText(observations.trimmed(), ObservationColumns));
  lines = lines.mid(0, ObservationLineCount);
  for (QString& line : lines) line = line.left(ObservationColumns);
  return lines;
}

bool TGP17EdiBuilder::BuildCourse(const std::shared_ptr<IDentalPatient>& patient,
                                  const std::shared_ptr<ITreatmentCourse>& course, int32_t listNumber,
                                  int32_t ediPin) {
  return BuildGuarded(patient, course, [&] { buildMessage(*patient, *course, listNumber, ediPin); });
}

void TGP17EdiBuilder::buildMessage(IDentalPatient& patient, ITreatmentCourse& course, int32_t listNumber,
                                   int32_t ediPin) {
  // The submission must be raised before the reference is read, because raising it can give the
  // course a new EDI reference, and UNH, RFF and UNT must all carry the current one.
  const int32_t submission = course.NextSubmission();
  const int32_t reference = course.GetEDIRef();

  // The count starts again before UNH, so that the total in UNT covers this message alone.
  ResetSegmentCount();
  BeginSegment(QStringLiteral("UNH"));
  WriteFmt(u"%.6d+GP171:501::NH'", {reference});
  BeginSegment(QStringLiteral("RFF"));
  WriteFmt(u"ACT:%.6d:%d'", {reference, submission});
  BeginSegment(QStringLiteral("PNA"));
  WriteFmt(u"MS+%.5d+%.6d'", {listNumber, ediPin});
  BeginSegment(QStringLiteral("CED"));
  WriteFmt(u"3+::::%s:%s'", {SoftwareName, SoftwareVersion});

  ValidatePatient(patient, course);
  writePatient(patient);
  writeDates(course);

  const std::shared_ptr<ICoursePricing> pricing = course.GetCompletedPricing();
  Check(pricing != nullptr, QStringLiteral("course has no completed NHS pricing to claim"));
  writeCharges(patient, course, *pricing);

  // The pointer stays null when the pricing has no EDI details; the claim is then sent without its
  // TST, CUR and CHT segments. Category 0 goes to TST and category 1 to CUR.
  std::shared_ptr<IEdiPricing> edi;
  pricing->GetEdiPricing(edi);
  if (edi) {
    if (edi->HasCategory(0)) writeTreatments(QStringLiteral("TST"), edi->GetCategory(0));
    if (edi->HasCategory(1)) writeTreatments(QStringLiteral("CUR"), edi->GetCategory(1));
    if (edi->HasCharting()) writeCharting(edi->GetCharting());
  }
  writeObservations(course.GetObservations());

  const bool xRays = course.GetXRaysAvailable();
  const bool casts = course.GetModelsAvailable();
  if (xRays || casts) {
    const QString what = xRays && casts ? Format(u"%s and %s", {QStringLiteral("x-rays"), QStringLiteral("study casts")})
                                        : (xRays ? QStringLiteral("x-rays") : QStringLiteral("study casts"));
    BeginSegment(QStringLiteral("ENC"));
    WriteFmt(u"%s:0", {what + QStringLiteral(" available")});
    EndSegment();
  }
  // Prior approval is asked for only while the course is still open; a completed course never gets
  // an RPA segment, even if its flag is set.
  if (!course.IsComplete() && course.GetNeedsPriorApproval()) {
    BeginSegment(QStringLiteral("RPA"));
    Write(u"1'");
  }

  BeginSegment(QStringLiteral("UNT"));
  // In EDIFACT this count includes UNT itself, so it is read after the segment has been begun.
  WriteFmt(u"%d+%.6d'", {SegmentCount(), reference});
}

void TGP17EdiBuilder::writePatient(IDentalPatient& patient) {
  // The address and postcode are worked out before PAT is begun, so an invalid postcode throws
  // before any of that segment is written.
  const QStringList address = AddressLines(patient.GetAddress());
  const QString postcode = ClaimPostcode(patient.GetPostcode());
  BeginSegment(QStringLiteral("PAT"));
  WriteFmt(u"%s+%s+%s+%s+%s+%s:%s:%s:%s:%s:%s+%s+%s'",
           {patient.GetChiNumber(), ClaimSurname(patient.GetSurname()), ClaimForename(patient.GetForename()),
            patient.GetSex() == sexFemale ? QStringLiteral("F") : QStringLiteral("M"), patient.GetTitle().left(4), address[0], address[1],
            address[2], address[3], address[4], postcode, ClaimSurname(patient.GetMaidenName()),
            LongDate(patient.GetDOB())});
}

void TGP17EdiBuilder::writeDates(ITreatmentCourse& course) {
  // The whole part of a TDateTime is the day. Dropping the time lets a course that starts at 14:00
  // and is marked complete at 09:00 on the same day pass the check below.
  const TDateTime start = std::floor(course.GetDate());
  const TDateTime completion = course.GetCompletionDate();
  if (course.IsComplete()) {
    CheckFmt(std::floor(completion) >= start, u"course completion date (%s) is before course start date (%s)",
             {DateToText(completion), DateToText(start)});
  }
  // Six places, of which the type of claim fills the one at its own number: type 1 without PFTR
  // gives ":1::::". A type outside 0 to 5 fills none.
  std::array<QString, 6> claimType;
  const int type = int(course.GetTypeOfClaim());
  if (type >= 0 && type < int(claimType.size())) claimType[type] = QStringLiteral("1");
  if (course.GetPFTR()) claimType[5] += u'1';
  const TTreatmentArrangements arrangements = course.GetArrangements();
  // The position in this array is the position in the segment, so the order must not change.
  // Trauma alone gives ":1::".
  const std::array<TTreatmentArrangement, 4> arrangementOrder = {taDoNotExtend, taTrauma, taOrthodontic,
                                                                 taSpecialNeeds};
  QStringList arrangementParts;
  for (const TTreatmentArrangement a : arrangementOrder)
    arrangementParts << (arrangements.Contains(a) ? QStringLiteral("1") : QString());

  BeginSegment(QStringLiteral("TDA"));
  WriteFmt(u"%s:%s:%s+", {ShortDate(start), ShortDate(completion), ShortDate(course.GetApprovalDate())});
  Write(QStringList(claimType.begin(), claimType.end()).join(u':') + u'+' + arrangementParts.join(u':') +
        QStringLiteral("+1'"));
}

void TGP17EdiBuilder::writeCharges(IDentalPatient& patient, ITreatmentCourse& course, ICoursePricing& pricing) {
  const TExemptionType exemption = course.GetExemption();
  if (exemption == etStudent18) {
    // The age is taken at the start of the course, not today. A patient born on 10 May 2000 whose
    // course starts on 1 March 2018 is 17, and the claim is refused.
    const int age = WholeYearsBetween(patient.GetDOB(), std::floor(course.GetDate()));
    CheckFmt(age == StudentAge,
             u"Patient was aged %d at start of course, but age 18 in FT education exemption is being claimed", {age});
  }
  QString exemptionPart;
  if (exemption != etNone) {
    const int index = int(exemption);
    // Guards the table lookup against an exemption that has no row.
    Check(index > 0 && index < int(ExemptionTable.size()), QStringLiteral("unknown exemption"));
    const ExemptionCodes codes = ExemptionTable[size_t(index)];
    // Two digits with a leading zero: etNursingBaby gives "05" with evidence seen and "06"
    // without.
    exemptionPart = Format(u"%.2d", {course.GetExemptionEvidence() ? codes.seen : codes.notSeen});
    const QString details = course.GetSupportingDetails().trimmed();
    // The details are free text and may hold a separator, so they are escaped; the colon before
    // them is a real separator and is not.
    if (!details.isEmpty()) exemptionPart += u':' + Escape(details);
  }
  BeginSegment(QStringLiteral("CHX"));
  WriteFmt(u"%d+%d+", {Pence(pricing.GetTotalPatientCharge()), Pence(pricing.GetTotalFee())});
  Write(exemptionPart);
  EndSegment();
}

void TGP17EdiBuilder::writeTreatments(const QString& tag, TEdiTreatments& items) {
  // Merging comes first, so that the list sorted and read below is already the merged one and its
  // counts are final.
  items.MergeDuplicates();
  QStringList entries;
  for (const TEdiTreatmentItem* item : items.SortedList()) {
    const QString& code = item->Code;
    // Four digits are one code; six digits a code and its two-digit detail, claimed
    // once per unit. Any other length would be read as another code.
    CheckFmt((code.size() == 4 || code.size() == 6) && IsAllDigits(code), u"\"%s\" is not a valid NHS code", {code});
    // The number loses any leading zero, and the %.4d below puts it back.
    const int value = code.toInt();
    QString teeth;
    for (int32_t t = 0; t < item->ToothCount(); ++t) teeth += Format(u":%.2d", {item->GetTooth(t).Tooth});
    if (code.size() == 4) {
      // Code "0101" with a count of 2 on teeth 16 and 17 gives "0101:02:16:17".
      entries << Format(u"%.4d:%.2d", {value, item->Count}) + teeth;
    } else {
      // Here the second part is the detail, not a count, so the entry is repeated instead:
      // "140102" with a count of 3 gives "1401:02" three times, each with all its teeth.
      const QString entry = Format(u"%.4d:%.2d", {value / 100, value % 100}) + teeth;
      for (int32_t n = 0; n < item->Count; ++n) entries << entry;
    }
  }
  BeginSegment(tag);
  Write(entries.join(u'+'));
  EndSegment();
}

void TGP17EdiBuilder::writeCharting(TEdiCharting& charting) {
  QStringList entries;
  for (const TEdiChartingItem* item : charting.SortedList()) {
    CheckFmt(item->ChartCode < ChartingCodes.size(), u"tooth %d has an unknown charting type (%d)",
             {item->Tooth, int(item->ChartCode)});
    CheckFmt(item->Material < MaterialLetters.size(), u"tooth %d has an unknown filling material (%d)",
             {item->Tooth, int(item->Material)});
    QString entry = Format(u"%.2d:%s", {item->Tooth, Escape(QStringView(ChartingCodes[item->ChartCode]))});
    const bool hasMaterial = item->Material != 0;
    // The double colon leaves one component empty before the surfaces. The surfaces part is also
    // written when only a material is set, so that the material keeps its place: tooth 16, chart
    // code 9, surface text "MO" and material 1 give "16:F::MO:A".
    if (!item->Surfaces.Empty() || hasMaterial)
      entry += QStringLiteral("::") + Escape(TeDentalUtils::SurfaceTextWithFlags(item->Surfaces, item->Tooth));
    if (hasMaterial) entry += u':' + QStringView(MaterialLetters[item->Material]).toString();
    entries << entry;
  }
  BeginSegment(QStringLiteral("CHT"));
  Write(entries.join(u'+'));
  EndSegment();
}

void TGP17EdiBuilder::writeObservations(const QString& observations) {
  if (IsBlank(observations)) return;
  QStringList lines = ObservationLines(observations);
  // Escaping follows the wrapping and cutting, so added escape characters do not count towards the
  // 65 columns and no escape is cut in half.
  for (QString& line : lines) line = Escape(line);
  BeginSegment(QStringLiteral("OBS"));
  Write(lines.join(u'+'));
  EndSegment();
}

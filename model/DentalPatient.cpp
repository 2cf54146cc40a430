/*
 * Holds a patient's dental record on top of the base patient: acceptance and recall dates, recall
 * state, balances and the four course totals. Setters with rules store the value, tell the
 * observers and update what depends on it. The stream mostly reads fields directly and so bypasses
 * those rules; Loaded then restores the derived values. The outstanding balance is the opening
 * balance plus the fourth total, worked out anew when SetTotals takes up new totals, after reading
 * and before saving.
 */
#include "model/DentalPatient.h"

#include "model/PracticeRoutines.h"
#include "model/eDentalUtils.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "store/ComponentStream.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Stream order, after the base's. OutstandingBalance is declared again, not stored:
// it is worked out after every read.
ARVALE_DEFINE_CLASS(TDentalPatient,
  prop<&TDentalPatient::GetOutstandingBalance, &TDentalPatient::storeOutstandingBalance>("OutstandingBalance").NotStored(),
  prop<&TDentalPatient::m_patientType>("PatientType").Default(TPatientType::ptNHS),
  prop<&TDentalPatient::m_feeType>("FeeType").Default(0),
  prop<&TDentalPatient::m_coursesID>("CoursesID").Default(0),
  prop<&TDentalPatient::m_paymentsID>("PaymentsID").Default(0),
  prop<&TDentalPatient::m_notesID>("NotesID").Default(0),
  prop<&TDentalPatient::m_hygienistRecallDate>("HygienistRecallDate").AsDateTime(),
  prop<&TDentalPatient::m_dentistRecall>("DentistRecall").Default(6),
  prop<&TDentalPatient::m_hygienistRecall>("HygienistRecall").Default(12),
  prop<&TDentalPatient::m_recallType>("RecallType").Default(TRecallType::rtLetter),
  prop<&TDentalPatient::GetRecallTypeByte, nullptr>("RecallTypeByte"),
  prop<&TDentalPatient::m_band>("Band").Default(0),
  prop<&TDentalPatient::m_exemptionType>("ExemptionType"),
  prop<&TDentalPatient::m_AG3Amount>("AG3Amount").Default(0),
  prop<&TDentalPatient::m_initialAcceptanceDate>("InitialAcceptanceDate").AsDateTime(),
  prop<&TDentalPatient::m_acceptanceDate>("AcceptanceDate").AsDateTime(),
  prop<&TDentalPatient::m_lapseDate>("LapseDate").AsDateTime(),
  prop<&TDentalPatient::m_number>("Number"),
  prop<&TDentalPatient::m_fullDenture>("FullDenture").Default(false),
  prop<&TDentalPatient::m_dentalStatus>("DentalStatus")
      .Default(TDentalStatus{TDentalState::dsRecall, TDentalState::dsHygienistRecall}),
  prop<&TDentalPatient::GetDoDentistRecall, nullptr>("DoDentistRecall"),
  prop<&TDentalPatient::GetDoHygienistRecall, nullptr>("DoHygienistRecall"),
  prop<&TDentalPatient::m_closedBalance>("ClosedBalance"),
  prop<&TDentalPatient::GetIsDue, nullptr>("IsDue"),
  prop<&TDentalPatient::GetIsOpenDue, nullptr>("IsOpenDue"),
  prop<&TDentalPatient::GetMedicalAlert, &TDentalPatient::SetMedicalAlert>("MedicalAlert").NotStored(),
  prop<&TDentalPatient::m_patientStatus>("PatientStatus").Default(TPatientStatus::stNormal),
  prop<&TDentalPatient::m_openCoursesCount>("OpenCoursesCount"),
  prop<&TDentalPatient::GetHasOpenCourses, nullptr>("HasOpenCourses"),
  prop<&TDentalPatient::GetHasLapseDate, nullptr>("HasLapseDate"),
  prop<&TDentalPatient::GetTotalFeeDue, nullptr>("TotalFeeDue"),
  prop<&TDentalPatient::m_dueLettersCount>("DueLettersCount").Default(0),
  prop<&TDentalPatient::m_lastDueLetterDate>("LastDueLetterDate").Default(0),
  prop<&TDentalPatient::m_chiNumber>("ChiNumber"),
  prop<&TDentalPatient::GetIsRecallLetter, nullptr>("IsRecallLetter"),
  prop<&TDentalPatient::GetIsRecallNonLetter, nullptr>("IsRecallNonLetter"),
  prop<&TDentalPatient::m_preventativeCareOptions>("PreventativeCareOptions").Default(TPreventativeCareOptions{}),
  prop<&TDentalPatient::m_chiSearchRef>("ChiSearchRef"),
  prop<&TDentalPatient::m_chiSearchDate>("ChiSearchDate").AsDateTime(),
  prop<&TDentalPatient::GetRecallFlags, &TDentalPatient::SetRecallFlags>("RecallFlags").NotStored())

namespace {

// "Totals": four little-endian doubles.
constexpr int TotalsSize = 4 * 8;

}  // namespace

TDentalPatient::~TDentalPatient() = default;

void TDentalPatient::SetNewPatientValues() {
  // The fields are set directly, so no observer is told and the lapse date is left alone. Copying
  // the first date into the second keeps them equal even if midnight passes between the lines.
  m_initialAcceptanceDate = Date();
  m_acceptanceDate = m_initialAcceptanceDate;
}

// ---------------------------------------------------------------------------
// Notification

void TDentalPatient::Notify(uint8_t kind) {
  // Only a patient held by a shared reference can be handed to the observers.
  if (m_observers.empty() || weak_from_this().expired()) return;
  auto self = std::dynamic_pointer_cast<IDentalPatient>(shared_from_this());
  // A copy: an observer may remove itself while it is told.
  const auto observers = m_observers;
  // Observers are called in the order they were added, before the setter that raised the change
  // returns. One that is removed during the round is still told this time, because the copy holds
  // it.
  for (const auto& observer : observers) observer->PatientChanged(self, kind);
}

void TDentalPatient::AddObserver(const std::shared_ptr<IDentalPatientObserver>& observer) {
  // Null is ignored, and so is a second registration, so an observer hears of each change once.
  if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
  m_observers.push_back(observer);
}

void TDentalPatient::RemoveObserver(const std::shared_ptr<IDentalPatientObserver>& observer) {
  std::erase(m_observers, observer);
  if (m_observers.empty()) m_observers.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Setters with rules

void TDentalPatient::SetOutstandingBalance(double value) {
  // A balance below one penny, credits included, ends the run of due letters: 0.00 or -5.00 sets
  // the count to 0, while 0.01 keeps it. Code that must not touch the count calls
  // storeOutstandingBalance instead.
  storeOutstandingBalance(value);
  if (value < 0.01) m_dueLettersCount = 0;
}

void TDentalPatient::SetRecallDate(TDateTime value) {
  // Compared before the base stores the value; afterwards the two would be equal and no observer
  // would be told.
  const bool changed = value != GetRecallDate();
  TBasePatient::SetRecallDate(value);
  if (changed) Notify(RecallChanged);
}

void TDentalPatient::SetHygienistRecallDate(TDateTime value) {
  if (value == m_hygienistRecallDate) return;
  m_hygienistRecallDate = value;
  Notify(HygienistRecallChanged);
}

void TDentalPatient::SetAG3Amount(double value) { m_AG3Amount = AG3Pence(value); }

void TDentalPatient::SetAcceptanceDate(TDateTime value) {
  if (value == m_acceptanceDate) return;
  m_acceptanceDate = value;
  // Observers hear of the acceptance while the old lapse date still stands. A second notice,
  // LapseChanged, follows if the lapse date moves.
  Notify(AcceptanceChanged);
  SetLapseFromAcceptance();
}

void TDentalPatient::SetLapseDate(TDateTime value) {
  if (value == m_lapseDate) return;
  m_lapseDate = value;
  Notify(LapseChanged);
}

// Dates count in days, so LapseDays is simply added. Going through SetLapseDate keeps observers
// from being told of an unchanged date.
void TDentalPatient::SetLapseFromAcceptance() { SetLapseDate(m_acceptanceDate + LapseDays); }

void TDentalPatient::SetClosedBalance(double value) {
  // Follows the same penny rule as the outstanding balance, but tells no observer; that happens in
  // SetTotals.
  m_closedBalance = value;
  if (value < 0.01) m_dueLettersCount = 0;
}

void TDentalPatient::SetOpenCoursesCount(int32_t value) {
  // Clamped before the cast because the field is one byte: 300 is kept as 255 instead of wrapping
  // to 44, and -1 becomes 0 instead of 255.
  m_openCoursesCount = static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void TDentalPatient::SetLastDueLetterDate(TDateTime value) {
  // Converting a double that does not fit an int32_t is undefined, so such values are refused
  // first, along with NaN and infinity. The limits lie one beyond each end because the fraction is
  // cut off: 2147483647.5 still fits as 2147483647.
  if (!std::isfinite(value) || value <= double(std::numeric_limits<int32_t>::min()) - 1.0 ||
      value >= double(std::numeric_limits<int32_t>::max()) + 1.0)
    throw EArvaleError(QStringLiteral("%1 is not a valid due letter date").arg(value));
  m_lastDueLetterDate = static_cast<int32_t>(Trunc(value));
}

void TDentalPatient::IncDueLetters() {
  // Stops at 255, where the one-byte count would otherwise wrap to 0 and look as if no letter had
  // gone out.
  if (m_dueLettersCount < 255) ++m_dueLettersCount;
}

void TDentalPatient::SetTotals(const TPatientTotals& totals, double closedAmount) {
  bool differs = m_closedBalance != closedAmount;
  for (std::size_t i = 0; i < totals.size(); ++i)
    differs = differs || std::fabs(totals[i] - m_totals[i]) > TotalsTolerance;
  if (differs) {
    // All four totals are replaced together, even if only one differs by more than the tolerance.
    // They must be in place before the next line, which takes the fourth for the balance and may
    // reset the due letters count.
    m_totals = totals;
    SetOutstandingBalance(GetOpeningBalance() + m_totals[3]);
  }
  // The stored closed balance includes the opening balance: 40.00 closed with 10.00 opening is
  // kept as 50.00. It is assigned directly, so the penny rule of SetClosedBalance does not run
  // here.
  if (closedAmount + GetOpeningBalance() != m_closedBalance) {
    m_closedBalance = closedAmount + GetOpeningBalance();
    Notify(BalanceChanged);
  }
}

// Answers the first day of the month reached, so the differing lengths of months never matter.
TDateTime TDentalPatient::AddMonths(int16_t months, TDateTime date) const {
  if (months < 0) throw EArvaleError(QStringLiteral("AddMonths: %1 is not a month count").arg(months));
  int year, month, day;
  DecodeDate(date, year, month, day);
  // Months count from 0 here so that division gives the years: 15 November 2023 plus 3 gives 10 +
  // 3 = 13, one year on and month 1, which is 1 February 2024.
  int m = month - 1 + months;
  if (m > 11) {
    year += m / 12;
    m %= 12;
  }
  return EncodeDate(year, m + 1, 1);
}

// ---------------------------------------------------------------------------
// Derived flags

bool TDentalPatient::GetDoDentistRecall() const {
  // A date of 0 stands for no recall date, so the state alone is not enough.
  return m_dentalStatus.Contains(TDentalState::dsRecall) && GetRecallDate() != 0;
}

bool TDentalPatient::GetDoHygienistRecall() const {
  return m_dentalStatus.Contains(TDentalState::dsHygienistRecall) && m_hygienistRecallDate != 0;
}

bool TDentalPatient::GetIsRecallLetter() const {
  return m_dentalStatus.Contains(TDentalState::dsRecall) && m_recallType == TRecallType::rtLetter;
}

// With the recall state set, exactly one of this and GetIsRecallLetter is true; without it both
// are false.
bool TDentalPatient::GetIsRecallNonLetter() const {
  return m_dentalStatus.Contains(TDentalState::dsRecall) && m_recallType != TRecallType::rtLetter;
}

void TDentalPatient::SetMedicalAlert(bool value) {
  if (value) m_dentalStatus.Include(TDentalState::dsMedicalAlert);
  else m_dentalStatus.Exclude(TDentalState::dsMedicalAlert);
}

// The value is not a bit mask: any number but 0 switches both recall states on, and 0 switches
// both off.
void TDentalPatient::SetRecallFlags(int32_t value) {
  for (TDentalState state : {TDentalState::dsRecall, TDentalState::dsHygienistRecall}) {
    if (value != 0) m_dentalStatus.Include(state);
    else m_dentalStatus.Exclude(state);
  }
}

// ---------------------------------------------------------------------------
// Reading and writing

void TDentalPatient::Import(const std::shared_ptr<IImportReader>& reader) {
  // Cleared before the base import runs, because clearing them afterwards would wipe out anything
  // that import sets.
  m_feeType = 0;
  m_dentistRecall = 0;
  m_hygienistRecall = 0;
  m_initialAcceptanceDate = 0;
  m_acceptanceDate = 0;
  TBasePatient::Import(reader);
}

void TDentalPatient::Loaded() {
  TBasePatient::Loaded();
  // Keeps the first acceptance from lying after the latest one. The fields are swapped directly,
  // so no observer is told and the lapse date is not moved.
  if (m_acceptanceDate < m_initialAcceptanceDate) std::swap(m_acceptanceDate, m_initialAcceptanceDate);
  // Judged by today's date at each load, and replaces whatever exemption was stored.
  if (AgeOn(Date()) < 18) m_exemptionType = etUnder18;
  // Neither the balance nor its parts are complete until reading has ended, so it is worked out
  // here. Unlike BeforeSave, this also applies the penny rule to the due letters count.
  SetOutstandingBalance(GetOpeningBalance() + m_totals[3]);
}

void TDentalPatient::BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) {
  TBasePatient::BeforeSave(server);
  // The value alone: the due letters count is the stored one, as the caller left it.
  storeOutstandingBalance(GetOpeningBalance() + m_totals[3]);
}

bool TDentalPatient::totalsWritten() const {
  // Decides whether the block is written at all: one total beyond the tolerance, in either
  // direction, is enough.
  return std::any_of(m_totals.begin(), m_totals.end(),
                     [](double total) { return total < -TotalsTolerance || total > TotalsTolerance; });
}

void TDentalPatient::readTotals(QByteArrayView bytes) {
  // The block must be exactly 32 bytes; total i starts at byte 8 * i, so the fourth begins at byte
  // 24.
  if (bytes.size() != TotalsSize)
    throw EPropertyDataError(QStringLiteral("Totals of %1 bytes, not %2").arg(bytes.size()).arg(TotalsSize));
  TPatientTotals totals{};
  for (std::size_t i = 0; i < totals.size(); ++i) {
    totals[i] = Coding::DecodeFixed<double>(bytes.data() + 8 * i);
    if (!std::isfinite(totals[i])) throw EPropertyDataError(QStringLiteral("A total that is no number"));
  }
  // Assigned only once all four have passed, so a bad block leaves the earlier totals untouched.
  m_totals = totals;
}

void TDentalPatient::writeTotals(QByteArray& out) const {
  // Array order, which is the order readTotals expects.
  for (double total : m_totals) Coding::PutFixed(out, total);
}

void TDentalPatient::readSerialNumber(TReader& reader) {
  // Read even when it will not be used, so that the reader moves past the value.
  const int64_t serial = reader.ReadInteger();
  // A CHI number already present wins. Otherwise the serial is padded with zeros to ten digits:
  // 12345 becomes 0000012345.
  if (m_chiNumber.isEmpty() && serial > 0)
    m_chiNumber = Format(u"%.10d", {static_cast<long long>(serial)});
}

void TDentalPatient::DefineProperties(TFiler& filer) {
  TBasePatient::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Totals", [this](QByteArrayView bytes) { readTotals(bytes); },
      [this](QByteArray& out) { writeTotals(out); }, totalsWritten());
  // Older records: read and dropped, never written.
  filer.DefineProperty("FeeScaleID", [](TReader& reader) { reader.ReadInteger(); }, {}, false);
  filer.DefineBinaryProperty("Teeth", [](QByteArrayView) {}, {}, false);
  filer.DefineBinaryProperty("ExpTeeth", [](QByteArrayView) {}, {}, false);
  // Unlike the three above, this value is not dropped: it can fill an empty m_chiNumber, which is
  // then stored as ChiNumber.
  filer.DefineProperty("NHSSerialNo", [this](TReader& reader) { readSerialNumber(reader); }, {}, false);
}

// ---------------------------------------------------------------------------
// Export

void TDentalPatient::GetColumnNames(QStringList& names) {
  TBasePatient::GetColumnNames(names);
  // These twelve names must match the writes in WriteRow one for one and in the same order, after
  // the base's columns.
  names += QStringList{"Exemption", "Number", "FeeType", "Band", "InitialAcceptance", "LastAcceptance", "DueToLapse",
                       "DueLetterCount", "LastDueLetter", "ClosedBalance", "MobilePhone", "EMail"};
}

void TDentalPatient::WriteRow(IExporter& exporter) {
  TBasePatient::WriteRow(exporter);
  exporter.WriteString(TeDentalUtils::ExemptionName(m_exemptionType));
  exporter.WriteString(m_number);
  // Stays empty without a mediator or preferences, or when the number has no name, but is still
  // written so that later columns keep their places. Fee types count from 1: type 1 takes name 0,
  // and type 0 has none.
  QString feeType;
  auto mediator = Mediator();
  if (auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr) {
    const TStrings& names = prefs->GetFeeScaleNames();
    if (m_feeType >= 1 && m_feeType <= names.Count()) feeType = names.Get(m_feeType - 1);
  }
  exporter.WriteString(feeType);
  exporter.WriteInteger(m_band);
  exporter.WriteDate(m_initialAcceptanceDate);
  exporter.WriteDate(m_acceptanceDate);
  exporter.WriteDate(m_lapseDate);
  exporter.WriteInteger(m_dueLettersCount);
  exporter.WriteDate(m_lastDueLetterDate);
  exporter.WriteMoney(m_closedBalance);
  exporter.WriteString(GetMobilePhone());
  exporter.WriteString(GetEmail());
}

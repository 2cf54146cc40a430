/*
 * Keeps a treatment course's prices and its on-screen grid in step with changes to its items,
 * through two course observers. The filler answers a change of fee type, status or text by pricing
 * the item and storing both fees in it; the grid observer finds or makes the item's row and
 * rewrites the cells whose changes were announced. Typing goes the other way: SetCellText parses a
 * cell's text into the item. Both observers price through a fee information service that exists
 * only between Attached and Detached, and items without text are given zero fees without asking
 * it. A pricing that fails raises out of these routines, so the order of the steps decides what is
 * already shown or stored by then.
 */
#include "patient/TreatmentObservers.h"

#include "model/FeeInformationService.h"
#include "model/Treatments.h"
#include "model/decl/TarvisIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/KeyTexts.h"
#include "ui/NameControls.h"
#include "ui/StringGrid.h"

#include <exception>

namespace {

using TS = TTreatmentState;
using TC = TTreatmentChange;

constexpr uint32_t FillerChanges = 0x001C;  // FeeType, Status, Text
// Masking with this and comparing with StatusOnly finds a status change that came without a text
// change: 0x0C gives 0x08 and matches, 0x18 stays 0x18 and does not.
constexpr uint32_t StatusOrText = 0x0018;
constexpr uint32_t StatusOnly = 0x0008;
constexpr uint8_t KindAdded = 0;
constexpr uint8_t KindDeleted = 2;

// The course as the shared reference its container holds, so that a fee information
// service made over it never keeps it alive (null when no container holds it).
std::shared_ptr<ITreatmentCourse> sharedCourse(ITreatmentCourse& course) {
  // The weak reference lives in TPersistent, so the course is cast there first and back to its
  // interface after the lock.
  auto* object = dynamic_cast<TPersistent*>(&course);
  if (!object) return nullptr;
  return std::dynamic_pointer_cast<ITreatmentCourse>(object->weak_from_this().lock());
}

// Zero stands for an undated item and must stay blank, or it would be shown as a real day.
QString dateText(TDateTime date) { return date == 0 ? QString() : FormatDateTime(ShortDateFormat, date); }

// "???" for 0, "*%d" for a number the staff list does not know (imported items,
// replaced staff lists), the number when the member's name is empty.
QString staffText(int32_t staffID) {
  if (staffID == 0) return QStringLiteral("???");
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  const TStaffMember* member = staff ? staff->FindByID(staffID) : nullptr;
  if (!member) return Format(u"*%d", {staffID});
  return member->Name.isEmpty() ? QString::number(staffID) : ShownName(member->Name);
}

QString feeTypeName(int32_t feeType) {
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  return prefs ? prefs->GetFeeScaleName(feeType) : QString();
}

QString moneyText(double value) { return Format(u"%.2f", {value}); }

// An empty description stays empty, so a free replacement whose code is not typed yet shows no
// bare "*FR: " prefix.
QString withFreeReplacement(const QString& description, const TTreatment& item) {
  if (description.isEmpty() || !item.GetStatus().Contains(TS::tsFreeReplacement)) return description;
  return Format(u"*FR: %s", {description});
}

bool isFreeText(const TTreatment& item) { return item.GetStatus().Contains(TS::tsFreeText); }

// Blank text counts as 0 and never reaches the number parser.
double moneyFromText(const QString& text) {
  if (text.trimmed().isEmpty()) return 0;
  return double(keytexts::TextToFloat(text));
}

// The service's description and fees of the item. An item without a code is not
// looked up: it has no description and costs nothing. A new item is blank until its
// code is typed, so making it asks no pricing that might fail.
void feeInformation(IFeeInformationService& service, TTreatment& item, QString& description, double& fee,
                    double& patientFee) {
  if (item.GetText().trimmed().isEmpty()) {
    description.clear();
    fee = 0;
    patientFee = 0;
    return;
  }
  service.GetFeeInformation(item, description, fee, patientFee);
}

}  // namespace

// ---------------------------------------------------------------------------------
// TTreatmentFiller

void TTreatmentFiller::TreatmentChanged(ITreatmentCourse&, TTreatment& treatment, uint8_t kind,
                                        TTreatmentChanges changes) {
  if (kind == KindDeleted) return;
  // Fee and PatientFee lie outside this mask, so a change made up of those alone, such as storing
  // the fees below, does not start another pricing.
  if ((changes.Bits() & FillerChanges) == 0) return;
  // A free text item has no code to price, so the fees typed for it are kept.
  if (isFreeText(treatment) || !m_service) return;
  QString description;
  double fee = 0, patientFee = 0;
  feeInformation(*m_service, treatment, description, fee, patientFee);
  treatment.SetFees(fee, patientFee);
}

void TTreatmentFiller::Attached(ITreatmentCourse& course) {
  m_service = std::make_shared<TFeeInformationService>(sharedCourse(course));
}

void TTreatmentFiller::Detached(ITreatmentCourse&) { m_service.reset(); }

// ---------------------------------------------------------------------------------
// TTreatmentGridObserver

TTreatmentGridObserver::TTreatmentGridObserver(TStringGrid& grid) : m_grid(grid) {
  // The table is indexed by the change's bit number. A change without an entry stays null and is
  // skipped by TreatmentChanged, so a new column that follows a change needs its updater
  // registered here.
  m_updaters[size_t(TC::Date)] = &TTreatmentGridObserver::updateDate;
  m_updaters[size_t(TC::StaffID)] = &TTreatmentGridObserver::updateStaff;
  m_updaters[size_t(TC::FeeType)] = &TTreatmentGridObserver::updateFeeType;
  m_updaters[size_t(TC::Status)] = &TTreatmentGridObserver::updateStatus;
  m_updaters[size_t(TC::Text)] = &TTreatmentGridObserver::updateText;
  m_updaters[size_t(TC::Fee)] = &TTreatmentGridObserver::updateFee;
  m_updaters[size_t(TC::PatientFee)] = &TTreatmentGridObserver::updatePatientFee;
  m_updaters[size_t(TC::Tooth)] = &TTreatmentGridObserver::updateTooth;
  m_updaters[size_t(TC::Surfaces)] = &TTreatmentGridObserver::updateSurfaces;
}

void TTreatmentGridObserver::Attached(ITreatmentCourse& course) {
  // A plain pointer that does not own the course; Detached clears it together with the service.
  m_course = &course;
  m_service = std::make_shared<TFeeInformationService>(sharedCourse(course));
}

void TTreatmentGridObserver::Detached(ITreatmentCourse&) {
  m_service.reset();
  m_course = nullptr;
}

// An added item cannot have a row yet, so the search is skipped and the caller makes one.
// Otherwise the row is recognised by the item's address, not by its texts.
int TTreatmentGridObserver::findRow(TTreatment& item, uint8_t kind) const {
  if (kind == KindAdded) return -1;
  // The fast path: no rows were skipped before the item.
  const int expected = item.GetIndex() + 1;
  // Row 0 is the header, so item 0 is expected in row 1. With two hidden items before it, item 5
  // sits in row 4 instead of 6; the check fails and the scan below finds it.
  if (expected > 0 && expected < m_grid.RowCount() && m_grid.Object(expected) == &item) return expected;
  for (int row = 0; row < m_grid.RowCount(); ++row)
    if (m_grid.Object(row) == &item) return row;
  return -1;
}

int TTreatmentGridObserver::makeRow(TTreatment& item) {
  // An empty last row is taken over before the grid grows: with 4 rows and no item in row 3, the
  // item goes into row 3 and the count stays 4. No new empty row is added after it here.
  if (m_grid.RowCount() == 0 || m_grid.Object(m_grid.RowCount() - 1)) m_grid.SetRowCount(m_grid.RowCount() + 1);
  const int row = m_grid.RowCount() - 1;
  m_grid.SetObject(row, &item);
  return row;
}

// Moves the later rows up by one, texts and items together. Deleting row 2 of 5 moves rows 3 and 4
// to 2 and 3, blanks row 4 and leaves 4 rows.
void TTreatmentGridObserver::deleteRow(int row) {
  const int last = m_grid.RowCount() - 1;
  for (int r = row; r < last; ++r) {
    for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.SetCell(col, r, m_grid.Cell(col, r + 1));
    m_grid.SetObject(r, m_grid.Object(r + 1));
  }
  for (int col = 0; col < m_grid.ColCount(); ++col) m_grid.SetCell(col, last, QString());
  m_grid.SetObject(last, nullptr);
  // The header and one row always remain. With 2 rows the count is kept, which is why the last row
  // is blanked first: it becomes the empty row.
  if (m_grid.RowCount() > 2) m_grid.SetRowCount(m_grid.RowCount() - 1);
}

void TTreatmentGridObserver::TreatmentChanged(ITreatmentCourse&, TTreatment& treatment, uint8_t kind,
                                              TTreatmentChanges changes) {
  int row = findRow(treatment, kind);
  if (row < 0) {
    if (kind == KindDeleted) return;
    // Items without a fee type get no row while they are hidden; one that already has a row is
    // still updated.
    if (!m_showAllItems && treatment.HasNoFeeType()) return;
    row = makeRow(treatment);
  }
  if (kind == KindDeleted) {
    deleteRow(row);
    return;
  }
  // A cell that cannot be worked out (its pricing failed) leaves the others shown; the
  // first failure is raised after.
  std::exception_ptr failure;
  const auto update = [&](TCellUpdater updater) {
    try {
      (this->*updater)(row, treatment);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // Updaters run in the order of the change bits, each through the guard above, so a failing
  // description does not stop the fee cells after it.
  for (size_t bit = 0; bit < m_updaters.size(); ++bit)
    if (m_updaters[bit] && changes.Contains(TC(bit))) update(m_updaters[bit]);
  // Whether the item is free text decides which column shows its text.
  if ((changes.Bits() & StatusOrText) == StatusOnly) update(&TTreatmentGridObserver::updateText);
  if (failure) std::rethrow_exception(failure);
}

void TTreatmentGridObserver::setCell(int col, int row, const QString& text) {
  // The cell being edited keeps what the user typed. Without this, typing 1 as a price would come
  // back as "1.00" in the middle of the edit.
  if (m_grid.EditorMode() && m_grid.Col() == col && m_grid.Row() == row) return;
  m_grid.SetCell(col, row, text);
}

// The description comes from the same service call as the prices, so asking for it can fail as a
// pricing does; the fees returned with it are dropped here.
QString TTreatmentGridObserver::description(TTreatment& item) {
  if (!m_service) return {};
  QString text;
  double fee = 0, patientFee = 0;
  feeInformation(*m_service, item, text, fee, patientFee);
  return withFreeReplacement(text, item);
}

void TTreatmentGridObserver::updateDate(int row, TTreatment& item) { setCell(ColDate, row, dateText(item.GetDate())); }

void TTreatmentGridObserver::updateStaff(int row, TTreatment& item) {
  setCell(ColStaff, row, staffText(item.GetStaffID()));
}

void TTreatmentGridObserver::updateFeeType(int row, TTreatment& item) {
  setCell(ColFeeType, row, feeTypeName(item.GetFeeType()));
}

void TTreatmentGridObserver::updateStatus(int row, TTreatment&) {
  // The marks are not cell texts, so the cells are only repainted. The loop relies on the mark
  // columns being numbered consecutively from ColBaseline to ColComplete.
  for (int col = ColBaseline; col <= ColComplete; ++col) m_grid.InvalidateCell(col, row);
}

void TTreatmentGridObserver::updateText(int row, TTreatment& item) {
  if (isFreeText(item)) {
    setCell(ColCode, row, QString());
    setCell(ColDescription, row, item.GetText());
    return;
  }
  // The code is written before the description is asked for, so it is shown even when the pricing
  // raises.
  setCell(ColCode, row, item.GetText());
  setCell(ColDescription, row, description(item));
}

void TTreatmentGridObserver::updateFee(int row, TTreatment& item) { setCell(ColFee, row, moneyText(item.GetFee())); }

void TTreatmentGridObserver::updatePatientFee(int row, TTreatment& item) {
  setCell(ColPatientFee, row, moneyText(item.GetPatientFee()));
}

void TTreatmentGridObserver::updateTooth(int row, TTreatment& item) {
  setCell(ColTooth, row, TeDentalUtils::ToothText(item.GetTooth()));
}

void TTreatmentGridObserver::updateSurfaces(int row, TTreatment& item) {
  setCell(ColSurfaces, row, TeDentalUtils::SurfaceTextWithFlags(item.GetSurfaces(), item.GetTooth()));
}

// Works from the item, not from the grid's cells, so the description of an item with a code is
// asked of the service each time and may raise.
void TTreatmentGridObserver::GetCellText(TTreatment& treatment, int32_t column, QString& text) {
  switch (column) {
    case ColDate: text = dateText(treatment.GetDate()); break;
    case ColStaff: text = staffText(treatment.GetStaffID()); break;
    case ColFeeType: text = treatment.HasNoFeeType() ? QString() : feeTypeName(treatment.GetFeeType()); break;
    case ColCode: text = isFreeText(treatment) ? QString() : treatment.GetText(); break;
    case ColTooth: text = TeDentalUtils::ToothText(treatment.GetTooth()); break;
    case ColDescription: text = isFreeText(treatment) ? treatment.GetText() : description(treatment); break;
    case ColFee: text = moneyText(treatment.GetFee()); break;
    case ColPatientFee: text = moneyText(treatment.GetPatientFee()); break;
    default: text.clear(); break;
  }
}

// The row matters only for a typed code, whose description is written straight into the grid; the
// other columns change the item alone.
void TTreatmentGridObserver::SetCellText(TTreatment& treatment, int32_t column, const QString& text, int32_t row) {
  switch (column) {
    case ColDate: treatment.SetDate(TrimmedTextToDate(text)); break;
    case ColFeeType: {
      const auto mediator = Mediator();
      const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
      if (prefs) treatment.SetFeeType(prefs->IndexOfFeeScaleName(text));
      break;
    }
    case ColCode: {
      // The free text state and the code change as one: an observer that raises (a
      // pricing that fails) has seen the item whole, never the old free text as a code.
      TTreatmentStatus status = treatment.GetStatus();
      status.Exclude(TS::tsFreeText);
      treatment.BeginUpdate();
      treatment.SetStatus(status);
      treatment.SetText(text);
      treatment.EndUpdate();
      // Reached only when EndUpdate did not raise, so a failed pricing is not asked for a second
      // time here.
      refreshPrices(row, treatment);
      break;
    }
    case ColTooth: treatment.SetTooth(TeDentalUtils::ParseTooth(text)); break;
    case ColSurfaces: treatment.SetSurfaces(TeDentalUtils::ParseSurfaces(text)); break;
    case ColDescription: {
      TTreatmentStatus status = treatment.GetStatus();
      status.Include(TS::tsFreeText);
      // The flag goes on before the text. In the other order the filler would see the typed
      // description as a code and try to price it.
      treatment.SetStatus(status);
      treatment.SetText(text);
      break;
    }
    case ColFee: treatment.SetFee(moneyFromText(text)); break;
    case ColPatientFee: treatment.SetPatientFee(moneyFromText(text)); break;
    default: break;
  }
}

// Prices the item afresh and stores the fees in it, while the description goes only to the grid
// because the item does not hold it. A cleared code sets both fees to 0 and blanks the
// description.
void TTreatmentGridObserver::refreshPrices(int row, TTreatment& item) {
  if (!m_service) return;
  QString text;
  double fee = 0, patientFee = 0;
  feeInformation(*m_service, item, text, fee, patientFee);
  CodeSite().LogTypedFormat(csmPricing, QStringLiteral("Setting prices for row %d to dentist %0.2f, patient %0.2f"),
                            row, fee, patientFee);
  item.SetFee(fee);
  item.SetPatientFee(patientFee);
  setCell(ColDescription, row, withFreeReplacement(text, item));
}

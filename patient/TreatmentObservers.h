#pragma once
// The observers through which the patient window follows the current course: the
// filler that prices an item when its code, fee type or status changes, and the grid
// observer that keeps the treatment grid's rows in step with the course's items (one
// row per item, the item kept as the row's object). Both hold a fee information
// service only while attached to a course. The plain two-handler observer is
// TTreatmentObserver (model/TreatmentObserver.h).

#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TreatmentObserverIntf.h"

#include <array>
#include <memory>

class TStringGrid;

// Fills in an item's fee and patient fee from the fee information service when its
// fee type, status or text changes (not for free text, not for a deleted item). It
// ignores its own writes: they change only the fees.
class TTreatmentFiller : public ITreatmentObserver2 {
public:
  void TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                        TTreatmentChanges changes) override;
  void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
  // Makes the fee information service over the course; Detached drops it.
  void Attached(ITreatmentCourse& course) override;
  void Detached(ITreatmentCourse& course) override;

  bool HasService() const { return m_service != nullptr; }

private:
  std::shared_ptr<IFeeInformationService> m_service;
};

// Keeps a treatment grid of 12 columns in step with a course: row 0 is the header,
// every further row one item (the row's object; a row without one is empty).
// Baseline items (fee type 0) get a row only when all items are shown. A cell whose
// in-place editor is open is never written.
class TTreatmentGridObserver : public ITreatmentGridObserver {
public:
  enum Column {
    ColDate, ColStaff, ColBaseline, ColEstimate, ColComplete, ColFeeType, ColCode, ColTooth, ColSurfaces,
    ColDescription, ColFee, ColPatientFee, ColumnCount
  };

  // The grid is not owned; it must outlive the observer's use.
  explicit TTreatmentGridObserver(TStringGrid& grid);

  void TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                        TTreatmentChanges changes) override;
  void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
  // Keeps the course and makes its fee information service; Detached drops both.
  void Attached(ITreatmentCourse& course) override;
  void Detached(ITreatmentCourse& course) override;
  // Setting it leaves the rows as they are: the page refills the grid.
  bool GetShowAllItems() const override { return m_showAllItems; }
  void SetShowAllItems(bool value) override { m_showAllItems = value; }
  // Column texts: 0 date (empty for none), 1 staff member, 5 fee type (empty for
  // baseline), 6 code (empty for free text), 7 tooth, 9 free text or description,
  // 10 and 11 fees ("%.2f"); the others empty.
  void GetCellText(TTreatment& treatment, int32_t column, QString& text) override;
  // Reads typed text into the item. A date or number that does not read raises
  // EConvertError and leaves the item as it was. A code (column 6) clears the free
  // text state and prices the row at once.
  void SetCellText(TTreatment& treatment, int32_t column, const QString& text, int32_t row) override;

  ITreatmentCourse* Course() const { return m_course; }

private:
  using TCellUpdater = void (TTreatmentGridObserver::*)(int row, TTreatment& item);

  int findRow(TTreatment& item, uint8_t kind) const;
  int makeRow(TTreatment& item);
  void deleteRow(int row);
  // Writes the cell unless it is the one being edited.
  void setCell(int col, int row, const QString& text);
  QString description(TTreatment& item);
  // Prices the item afresh after its code was typed.
  void refreshPrices(int row, TTreatment& item);

  void updateDate(int row, TTreatment& item);
  void updateStaff(int row, TTreatment& item);
  void updateFeeType(int row, TTreatment& item);
  void updateStatus(int row, TTreatment& item);
  void updateText(int row, TTreatment& item);
  void updateFee(int row, TTreatment& item);
  void updatePatientFee(int row, TTreatment& item);
  void updateTooth(int row, TTreatment& item);
  void updateSurfaces(int row, TTreatment& item);

  TStringGrid& m_grid;
  ITreatmentCourse* m_course = nullptr;
  std::array<TCellUpdater, 12> m_updaters{};
  bool m_showAllItems = false;
  std::shared_ptr<IFeeInformationService> m_service;
};

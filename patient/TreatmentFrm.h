#pragma once
// The "Treatment" page of the dental patient window: the current course's items in a
// 12-column grid kept in step with the course by a TTreatmentGridObserver, the
// estimate and completed totals below it, and the grid's context menu of item and
// course commands. Typing a code into the empty last row makes an item priced as it is
// typed; the B, E and C columns show the item's marks, and a click on E or C flips
// them. The page's behaviour is driven through its public routines, which the grid
// widget calls; tests call them without showing the window.

#include "model/Treatments.h"
#include "patient/DentalTabReg.h"
#include "patient/TreatmentObservers.h"
#include "ui/StringGrid.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QMenu;
class QPixmap;
class QTableView;

// The send-to-support form as the page uses it: it lives in the claims layer, whose
// start-up sets the maker.
class ISendToSupportForm {
public:
  virtual ~ISendToSupportForm() = default;
  virtual void SetContactDetails(const QString& phone, const QString& contact, const QString& email) = 0;
  virtual QString GetPhone() const = 0;
  virtual QString GetContact() const = 0;
  virtual QString GetEmail() const = 0;
  virtual QString GetSubject() const = 0;
  virtual QString GetDescription() const = 0;
  // Shows the form modally; true when the user sent it.
  virtual bool Execute() = 0;
};
using TSendToSupportFormMaker = std::function<std::unique_ptr<ISendToSupportForm>(QWidget* owner)>;
// Sets the maker (empty: none, and the command says it is not available); answers the
// previous one.
TSendToSupportFormMaker SetSendToSupportFormMaker(TSendToSupportFormMaker maker);

class TTreatmentForm : public TTreatmentTabForm {
  Q_OBJECT
public:
  static const QString Caption;               // "Treatment"
  static const QString DeleteItemQuestion;    // "Are you sure you want to delete the selected treatment item?"
  static const QString SentToSupportText;     // "E-mail sent to Arvale Support."
  // The status-mark images: 0 empty, 1 baseline, 2 estimate, 3 complete; 11 by 11.
  static const QPixmap& StatusImage(int index);

  TTreatmentForm(QWidget* owner, QWidget* parentControl);
  ~TTreatmentForm() override;

  TStringGrid& Grid() { return m_grid; }
  QTableView* TreatmentGrid() const;
  const std::shared_ptr<TTreatmentGridObserver>& GridObserver() const { return m_gridObserver; }
  QLabel* EstTotalLabel() const { return m_estTotal; }
  QLabel* EstPatientTotalLabel() const { return m_estPatientTotal; }
  QLabel* CompleteTotalLabel() const { return m_completeTotal; }
  QLabel* CompletePatientTotalLabel() const { return m_completePatientTotal; }

  // The context menu and its entries.
  QMenu* TreatmentPopup() const { return m_popup; }
  QAction* DeleteTreatmentItem() const { return m_deleteItem; }
  QAction* FillingMaterialMenuItem() const { return m_fillingMaterialItem; }
  QMenu* FillingMaterialMenu() const { return m_fillingMaterialMenu; }
  // The material sub-item with the tag (0 automatic to 4 gold inlay).
  QAction* MaterialItem(int tag) const;
  QAction* FreeReplacementItem() const { return m_freeReplacementItem; }
  QAction* ShowBaselineItem() const { return m_showBaselineItem; }
  QAction* NHSPricingBreakdownItem() const { return m_breakdownItem; }
  QAction* SendToSupportItem() const { return m_sendToSupportItem; }
  QAction* ImportTreatmentItem() const { return m_importItem; }
  QAction* CopyTreatmentsItem() const { return m_copyItem; }
  QAction* TestPricingItem() const { return m_testPricingItem; }
  QAction* ExemptionDetailsItem() const { return m_exemptionItem; }
  const std::vector<QAction*>& FeeTypeItems() const { return m_feeTypeItems; }
  const std::vector<QAction*>& StaffItems() const { return m_staffItems; }
  // Whether the menu opens on a right click or the menu keys (once a course was shown).
  bool PopupEnabled() const { return m_popupEnabled; }

  // Runs a modal dialog and answers its result (exec unless a test's).
  std::function<int(QDialog& dialog)> RunDialog;

  // Rows 1 on: one item each, in course order (baseline items only while they are
  // shown), then the empty row; the current cell becomes the code of that row. An
  // item whose pricing fails is shown without its price, the rows after it as well,
  // and the first failure is raised once the grid is filled.
  void RefillGrid();
  // Places the item in the row and writes its cells; false for a hidden baseline item.
  bool FillRow(int row, TTreatment& item);
  // The row's item, or null.
  TTreatment* RowItem(int row) const;
  // The row's item; a row without one gets a new item of the course (null without a
  // course).
  TTreatment* ItemOfRow(int row);
  // Flips the state; completing an undated item dates it today, and an item no longer
  // complete loses its date.
  void ToggleItemState(TTreatment& item, TTreatmentState state);
  void UpdateTotals();
  // A completed NHS examination sets the patient's acceptance date to its date.
  void UpdateAcceptanceDate(TTreatment& item);

  // The grid's column widths as a user would want them: each column at least its
  // width of old and as wide as its header and its texts (a date as dd/mm/yyyy, the
  // names of the staff the menu offers), the description taking the room left of
  // `available` (at least its width of old). `textWidth` and `headerWidth` measure a
  // cell's and a header's text with their margins.
  static std::vector<int> FittedColumnWidths(const TStringGrid& grid, const QStringList& staffNames,
                                             const std::function<int(const QString&)>& textWidth,
                                             const std::function<int(const QString&)>& headerWidth, int available);
  // Gives the grid's columns their fitted widths for the grid's width now, and lines
  // the totals up under the price and patient columns.
  void FitColumns();

  // The grid's events. Whether the cell may become current (not E or C); switches the
  // in-place editing on for a cell that may be edited.
  bool TreatmentGridSelectCell(int col, int row);
  // Code, tooth and surfaces with a course; description, price and patient only while
  // the row has no code.
  bool CellEditable(int col, int row) const;
  // Editing is on for the current cell.
  bool GridEditing() const { return m_gridEditing; }
  // The editor's text as it changes: kept in the cell and read into the row's item.
  // Once pricing has failed for a row's item, the rest of the row's typing is read in
  // without asking the calculator (TCalculatorHold): each key would wait for it again.
  // The item is priced again when its row is left, Enter ends an edit in it or the
  // window's OK stores the page.
  void TreatmentGridSetEditText(int col, int row, const QString& text);
  // Enter ended an edit in the current row.
  void TreatmentGridEnter();
  // Down in the last row adds a row when its code or description has text; answers
  // whether it did.
  bool TreatmentGridKeyDown(int key);
  // A right click makes the cell current; a left click on E or C flips the mark.
  void TreatmentGridMouseDown(Qt::MouseButton button, int col, int row);

  // The menu as it opens for the current cell.
  void TreatmentPopupPopup();
  void DeleteTreatmentItemClick();
  void FeeTypeItemClick(int tag);
  void StaffItemClick(int tag);
  void FillingMaterialMenuItemClick();
  void MaterialClick(int tag);
  void FreeReplacementItemClick();
  void ShowBaselineItemClick();
  void NHSpricingbreakdown1Click();
  void Exemptiondetails1Click();
  void SendToSupportItemClick();
  void ImportTreatmentItemClick();
  void CopyTreatmentsItemClick();
  void TestPricingItemClick();
  // The clipboard text of "Copy treatments as FitNesse markup".
  QString FitNesseMarkup();
  // Imports the items of a course's JSON text (the clipboard's, trimmed).
  void ImportTreatmentJson(const QString& text);

  void DetachCourse() override;
  // Prices the item held after a pricing failure (TreatmentGridSetEditText); the
  // error of that pricing goes to the application's handler and the page is stored.
  void StoreChanges() override;

protected:
  void AfterConstruction() override;
  void CourseChanged() override;
  void NoCourseChanged() override;
  void TreatmentItemChanged(TTreatmentObserver& sender, TTreatment& item, uint8_t kind,
                            TTreatmentChanges changes) override;
  void CourseEvent(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) override;

private:
  class TGridModel;
  class TGridView;
  class TGridDelegate;

  void buildPopup();
  void addFeeTypeItems();
  void addStaffItems();
  // Runs a menu command; its error goes to the application's handler.
  void guarded(const std::function<void()>& command);
  int currentRow() const { return m_grid.Row(); }
  // RefillGrid's rows, without fitting the columns or moving the current cell. Every
  // row is filled; answers the first failure met (a pricing that failed), else null.
  std::exception_ptr fillRows();
  // The width a text needs in a cell, or in the header, with the margins beside it.
  int cellTextWidth(const QString& text) const;
  int headerTextWidth(const QString& text) const;
  // Prices the item whose pricing failed while its row was typed, as its text had just
  // been typed; nothing when no item is held.
  void priceHeldItem();

  TStringGrid m_grid;
  std::shared_ptr<TTreatmentGridObserver> m_gridObserver;
  TGridModel* m_model = nullptr;
  TGridView* m_view = nullptr;
  QLabel* m_estTotal = nullptr;
  QLabel* m_estPatientTotal = nullptr;
  QLabel* m_completeTotal = nullptr;
  QLabel* m_completePatientTotal = nullptr;
  class QGridLayout* m_totals = nullptr;
  bool m_fitting = false;
  QMenu* m_popup = nullptr;
  QAction* m_deleteItem = nullptr;
  QAction* m_fillingMaterialItem = nullptr;
  QMenu* m_fillingMaterialMenu = nullptr;
  QActionGroup* m_materialGroup = nullptr;
  QAction* m_freeReplacementItem = nullptr;
  QAction* m_showBaselineItem = nullptr;
  QAction* m_breakdownItem = nullptr;
  QAction* m_sendToSupportItem = nullptr;
  QAction* m_importItem = nullptr;
  QAction* m_copyItem = nullptr;
  QAction* m_testPricingItem = nullptr;
  QAction* m_exemptionItem = nullptr;
  std::vector<QAction*> m_feeTypeItems;
  std::vector<QAction*> m_staffItems;
  bool m_popupEnabled = false;
  bool m_gridEditing = false;
  // The item of the row being typed when its pricing failed; not priced until the row
  // has been typed.
  TTreatment* m_heldItem = nullptr;
};

// Registers the page as "Treatment".
void RegisterTreatmentTab(IPatientTabs& tabs);

#pragma once
// The "Charting" page of the dental patient window: the current course on the dental
// chart, the treatment buttons of the chart layout the user has chosen (one item per
// selected tooth for a pressed button), the tooth types and the deletion of charted
// items through the chart's menu, a baseline chart for a baseline course, and a design
// mode in which the practice makes and deletes layouts and places, captions and fills
// their buttons. The chosen layout is kept per user (HKCU Software\Arvale\Preferences,
// integer "ChartLayout", -1 none chosen).

#include "dataserver/TarvisServer.h"
#include "model/ChartButtons.h"
#include "model/Teeth.h"
#include "patient/ChartIcons.h"
#include "patient/DentalTabReg.h"

#include <QDialog>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QCheckBox;
class QMenu;
class QStackedWidget;
class QTableWidget;
class TChartTreatmentForm;
class TChartingForm;
class TWinPaintBox;
class TWinPaintContainer;

// The button classes the design mode's "&New" menu offers, process-wide: (caption,
// class), a class listed once. The page registers "Treatment button".
struct TChartButtonClass {
  QString Caption;
  const TClassInfo* ButtonClass;
};
void RegisterChartButtonClass(const QString& caption, const TClassInfo& buttonClass);
const std::vector<TChartButtonClass>& ChartButtonClasses();

// A button of the layout on the page: 40x40 on its site, its info in Info. Flat
// outside design mode; raised in it, where a left press selects it instead.
class TChartButton : public QToolButton {
  Q_OBJECT
public:
  static constexpr int Size = 40;
  TChartButton(TChartingForm& page, TChartButtonInfo& info, QWidget* parent);
  TChartButtonInfo& Info() const { return m_info; }
  void SetDesignMode(bool on);

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  TChartingForm& m_page;
  TChartButtonInfo& m_info;
  bool m_designMode = false;
};

// "New Dental Chart Layout": a name that is not empty once trimmed and that the check
// accepts enables OK.
class TChartNameForm : public QDialog {
  Q_OBJECT
public:
  using TNameCheck = std::function<bool(const QString& trimmedName)>;
  explicit TChartNameForm(TNameCheck check, QWidget* parent = nullptr);
  QLineEdit* NameEdit() const { return m_nameEdit; }
  QAbstractButton* OKButton() const;
  QString TrimmedName() const;

private:
  void nameChange();
  TNameCheck m_check;
  QLineEdit* m_nameEdit;
  QAbstractButton* m_okButton;
};

class TChartingForm : public TChartingTabForm {
  Q_OBJECT
public:
  // The site grid of the button area.
  static constexpr int SitePitch = 44;
  static constexpr int SitesPerRow = 14;
  static constexpr int SiteMargin = 3;
  // Tooth types as the course keeps them.
  static constexpr uint8_t ttMissing = 0, ttDeciduous = 1, ttRetained = 2, ttAdult = 3;

  TChartingForm(QWidget* owner, QWidget* parentControl);
  ~TChartingForm() override;

  // Runs a dialog modally (QDialog::exec unless a test sets another).
  std::function<int(QDialog& dialog)> RunDialog;
  // Shows a popup menu at a screen point and answers the chosen action (QMenu::exec
  // unless a test sets another).
  std::function<QAction*(QMenu& menu, const QPoint& screenPoint)> RunPopup;

  // The chart's icon sheet is loaded through this (tests give one that fails).
  void SetIconSheetLoader(TChartIcons::TSheetLoader loader);

  // --- state
  TTeeth& Teeth() const { return *m_teeth; }
  bool DesignMode() const { return m_designMode; }
  bool LayoutModified() const { return m_layoutModified; }
  const ITarvisLocalServer::TChartLayoutList& LayoutList() const { return m_layouts; }
  int ChosenIndex() const { return m_chosenIndex; }
  const std::vector<TChartButton*>& Buttons() const { return m_buttons; }
  TChartButton* Selection() const { return m_selection; }
  QPoint LastRightPress() const { return m_lastRightPress; }
  TChartIcons& Icons() { return m_icons; }
  bool BaselineView() const;

  // --- controls
  TWinPaintBox* ChartBox() const { return m_chartBox; }
  QLabel* BaselineText() const { return m_baselineText; }
  TWinPaintContainer* ButtonContainer() const { return m_buttonContainer; }
  QStackedWidget* Notebook() const { return m_notebook; }
  QLineEdit* CaptionEdit() const { return m_captionEdit; }
  QCheckBox* BoldCheckBox() const { return m_boldCheckBox; }
  TIconCombo* IconCombo() const { return m_iconCombo; }
  QTableWidget* CodeGrid() const { return m_codeGrid; }
  QMenu* ChartingPopup() const { return m_chartingPopup; }
  QMenu* ToothPopup() const { return m_toothPopup; }
  QMenu* TreatmentsPopup() const { return m_treatmentsPopup; }
  QMenu* CandidateMenu() const { return m_candidateMenu; }
  QAction* DesignSeparatorItem() const { return m_designSeparatorItem; }
  QAction* DesignModeItem() const { return m_designModeItem; }
  QMenu* NewMenu() const { return m_newMenu; }
  QAction* NewLayoutItem() const { return m_newLayoutItem; }
  QAction* DeleteItem() const { return m_deleteItem; }
  QAction* DeleteChartLayoutItem() const { return m_deleteChartLayoutItem; }
  const std::vector<QAction*>& LayoutItems() const { return m_layoutItems; }
  const std::vector<QAction*>& NewClassItems() const { return m_newClassItems; }
  // Adult, deciduous, retained deciduous, missing.
  QAction* ToothTypeItem(uint8_t toothType) const;
  QAction* DeleteBreakItem() const { return m_deleteBreakItem; }
  QAction* DeleteTreatmentItem() const { return m_deleteTreatmentItem; }
  QAction* AddTreatmentCodeItem() const { return m_addTreatmentCodeItem; }
  QAction* DeleteTreatmentCodeItem() const { return m_deleteTreatmentCodeItem; }

  // --- what the user does
  // The layout list from the local server (differing from the one held: taken).
  void TakeLayoutList(const ITarvisLocalServer::TChartLayoutList& list);
  // A layout item chosen: its layout current, its place the chosen index.
  void LayoutItemClick(int index);
  void ButtonClick(TChartButton& button);
  // A candidate of the last pressed button added to the course.
  void AddCandidate(const TChartTreatmentInfo& treatment);
  void ChartBoxMouseDown(int x, int y, TShiftState shift, TMouseButton button);
  void ChartBoxMouseMove(int x, int y);
  void ChartBoxMouseUp(int x, int y, TShiftState shift, TMouseButton button);
  void ButtonContainerMouseDown(int x, int y, TMouseButton button);
  void ChartingPopupPopup();
  void ToothPopupPopup();
  void ToothTypeClick(uint8_t toothType);
  void DesignModeItemClick();
  void NewButtonItemClick(const TClassInfo& buttonClass);
  void NewLayoutItemClick();
  void DeleteChartLayoutItemClick();
  void DeleteItemClick();
  void SelectButton(TChartButton* button);
  void CaptionChange();
  void IconComboClick();
  void AddTreatmentCodeItemClick();
  void CodeGridDblClick(int row);
  void DeleteTreatmentCodeItemClick(int row);
  // The code look-up the treatment editor is given.
  void LookupCode(const QString& code, bool& found, QString& description);
  void ChartBoxPaint(QPainter& canvas);
  void FormShow();
  // The base's, then the page's own observer leaves the course.
  void DetachCourse() override;

protected:
  void CourseChanged() override;
  void BeforeLayoutChange() override;
  void AfterLayoutChange() override;
  // The course reports of the page's own observer: the baseline view.
  virtual void ChartCourseEvent(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind,
                                TCourseChanges what);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  friend class TChartButton;
  void buildControls();
  void buildMenus();
  void rebuildLayoutMenu();
  void makeCurrent(const std::shared_ptr<IChartLayout>& layout);
  void writeChosenIndex(int index);
  void saveLayout(const std::shared_ptr<IChartLayout>& layout);
  void buildButtons();
  TChartButton* makeButton(TChartButtonInfo& info);
  // The glyph rule with the stored caption; applyGlyph with the caption shown.
  void setButtonGlyph(TChartButton& button);
  void applyGlyph(TChartButton& button, const QString& caption);
  // The trimmed caption, "?" when that is empty and there is no icon.
  static QString shownCaption(const QString& caption, int32_t iconID);
  void enableButtons();
  void enableMenuItems();
  void storePanel();
  void fillCodeGrid();
  void setCodeRow(int row, TChartTreatmentInfo* treatment);
  TChartTreatmentInfo* rowTreatment(int row) const;
  bool editTreatment(TChartTreatmentInfo& treatment);
  void updateBaselineView();
  void takeFeeScale();
  void drawTreatmentIcon(TTooth& cell, QPainter& canvas, TTreatment* item, int32_t iconID, int x, int y);
  void drawIconItem(QPainter& canvas, const QRect& rect, int32_t iconID, bool selected);
  void showPopup(QMenu& menu, const QPoint& screenPoint);
  void paintButtonContainer(QPainter& canvas);
  TTreatmentButton* selectedTreatmentButton() const;
  QRect siteRect(int siteIndex) const;

  std::unique_ptr<TTeeth> m_teeth;
  std::shared_ptr<TTreatmentObserver> m_chartObserver;
  // The course m_chartObserver was added to.
  std::weak_ptr<ITreatmentCourse> m_observedCourse;
  TChartIcons m_icons;
  bool m_designMode = false;
  bool m_layoutModified = false;
  bool m_designItemsMade = false;
  ITarvisLocalServer::TChartLayoutList m_layouts;
  int m_chosenIndex = -1;
  std::vector<QAction*> m_layoutItems;
  QActionGroup* m_layoutGroup = nullptr;
  std::vector<QAction*> m_newClassItems;
  std::vector<TChartButton*> m_buttons;
  TChartButton* m_selection = nullptr;
  QPoint m_lastRightPress{-1, -1};
  TChartButtonInfo* m_pressedInfo = nullptr;
  QPoint m_menuPoint;
  std::shared_ptr<IFeeScale2> m_lookupScale;

  TWinPaintBox* m_chartBox = nullptr;
  QLabel* m_baselineText = nullptr;
  TWinPaintContainer* m_buttonContainer = nullptr;
  QStackedWidget* m_notebook = nullptr;
  QLineEdit* m_captionEdit = nullptr;
  QCheckBox* m_boldCheckBox = nullptr;
  TIconCombo* m_iconCombo = nullptr;
  QTableWidget* m_codeGrid = nullptr;
  QMenu* m_chartingPopup = nullptr;
  QMenu* m_toothPopup = nullptr;
  QMenu* m_treatmentsPopup = nullptr;
  QMenu* m_candidateMenu = nullptr;
  QMenu* m_newMenu = nullptr;
  QMenu* m_deleteTreatmentMenu = nullptr;
  QAction* m_designSeparatorItem = nullptr;
  QAction* m_designModeItem = nullptr;
  QAction* m_newSeparatorItem = nullptr;
  QAction* m_newLayoutItem = nullptr;
  QAction* m_deleteItem = nullptr;
  QAction* m_deleteChartLayoutItem = nullptr;
  QAction* m_toothTypeItems[4] = {};
  QAction* m_deleteBreakItem = nullptr;
  QAction* m_deleteTreatmentItem = nullptr;
  QAction* m_addTreatmentCodeItem = nullptr;
  QAction* m_deleteTreatmentCodeItem = nullptr;
};

// Registers the page as "Charting".
void RegisterChartingTab(IPatientTabs& tabs);

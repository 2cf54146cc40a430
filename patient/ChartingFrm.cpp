/*
 * Shows a treatment course on a chart of teeth and adds treatments to it through buttons that a
 * chosen chart layout describes. A button press lists its candidates, and the chosen one is
 * applied to the course, once or for each selected tooth. In design mode the same buttons are
 * selected instead, and a side panel edits their descriptions and treatment codes. The panel's
 * caption and bold setting reach the button's info only through storePanel, so that has to run
 * before the selection changes or the layout is saved. m_layoutModified marks a layout still to be
 * saved, which happens before another layout is taken or when the page closes.
 */
#include "patient/ChartingFrm.h"

#include "model/Teeth.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeScalesIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "patient/ChartTreatmentFrm.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/SharedWidgetRoutines.h"
#include "ui/WinPaintBox.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString PreferencesKey = QStringLiteral("Software\\Arvale\\Preferences");
// Holds the position of the chosen layout in the list, not its name, so it has to be rewritten
// when a deletion shifts the list.
const QString ChartLayoutValue = QStringLiteral("ChartLayout");

// The designed places of the controls.
constexpr QRect ChartBoxRect{8, 8, 604, 177};
constexpr QRect ButtonContainerRect{8, 193, 627, 221};
constexpr int NotebookLeft = 645;
constexpr int NotebookWidth = 300;
// The controls have fixed places: the page asks for room for all of them, with the
// chart's margin on the right and below too; the window is told before the page is
// built, so that showing the page does not widen it.
constexpr QSize PageRoom{NotebookLeft + NotebookWidth + ChartBoxRect.left(),
                         ButtonContainerRect.bottom() + 1 + ChartBoxRect.top()};

// A glyph is 32 wide and 33 high, so the 34 pixel column and rows just hold one.
constexpr int CodeGridHeaderHeight = 17;
constexpr int CodeGridIconWidth = 34;
constexpr int CodeGridRowHeight = 34;

// The list is created on the first call, so a class can be registered at any time, even while
// other static objects are still being set up.
std::vector<TChartButtonClass>& buttonClasses() {
  static std::vector<TChartButtonClass> classes;
  return classes;
}

// A text shown as typed on a button or a menu item ("&" not taken as an accelerator).
QString shownText(const QString& text) {
  QString shown = text;
  return shown.replace(u'&', QStringLiteral("&&"));
}

TShiftState shiftOf(Qt::KeyboardModifiers modifiers) {
  TShiftState shift;
  if (modifiers.testFlag(Qt::ShiftModifier)) shift.Include(ssShift);
  if (modifiers.testFlag(Qt::ControlModifier)) shift.Include(ssCtrl);
  if (modifiers.testFlag(Qt::AltModifier)) shift.Include(ssAlt);
  return shift;
}

// Any button other than the right and middle ones counts as the left one.
TMouseButton buttonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton: return TMouseButton::mbRight;
    case Qt::MiddleButton: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
  }
}

// Returns -1 when the key or the value is missing. That matches no position in the list, so
// rebuildLayoutMenu falls back to another layout. The key is opened for reading only and is not
// created here.
int readChosenIndex() {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(PreferencesKey)) return -1;
  // A value of another type reads as the default.
  return registry.ReadInteger(ChartLayoutValue, -1);
}

// Null when no server is connected or the connected one does not offer the local interface;
// callers then leave out the layout list.
std::shared_ptr<ITarvisLocalServer> localServer() {
  return std::dynamic_pointer_cast<ITarvisLocalServer>(DataServer());
}

// "None" with ID 0 comes first, then the IDs 9001 to 9240, which makes 241 items.
TIconCombo::TItems iconItems() {
  TIconCombo::TItems items{{QStringLiteral("None"), 0}};
  for (int32_t id = TChartIcons::FirstSheetID; id < TChartIcons::FirstSheetID + TChartIcons::SheetTileCount; ++id)
    items.append({QString::number(id), id});
  return items;
}

}  // namespace

// A class is listed once: registering it again is ignored and the first caption stays. The page
// makes its menu items when design mode is first entered, so a class registered later is missing
// from that page's menu.
void RegisterChartButtonClass(const QString& caption, const TClassInfo& buttonClass) {
  auto& classes = buttonClasses();
  for (const TChartButtonClass& listed : classes)
    if (listed.ButtonClass == &buttonClass) return;
  classes.push_back({caption, &buttonClass});
}

const std::vector<TChartButtonClass>& ChartButtonClasses() { return buttonClasses(); }

// --- TChartButton ------------------------------------------------------------------

TChartButton::TChartButton(TChartingForm& page, TChartButtonInfo& info, QWidget* parent)
    : QToolButton(parent), m_page(page), m_info(info) {
  // The button keeps references to the page and to its info. Both must outlive it, so the button
  // has to be deleted before the info is removed from its layout.
  setFixedSize(Size, Size);
  setIconSize(QSize(TChartIcons::TileSize, TChartIcons::GlyphHeight));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setAutoRaise(true);
  // Pressing a button leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QToolButton::clicked, this, [this] { GuardEventHandler([this] { m_page.ButtonClick(*this); }); });
}

void TChartButton::SetDesignMode(bool on) {
  m_designMode = on;
  setAutoRaise(!on);
}

// In design mode a left press selects the button and ends here. QToolButton never sees it, so no
// click follows and no treatment is added. Other presses take the usual way.
void TChartButton::mousePressEvent(QMouseEvent* event) {
  if (m_designMode && event->button() == Qt::LeftButton) {
    GuardEventHandler([this] { m_page.SelectButton(this); });
    event->accept();
    return;
  }
  QToolButton::mousePressEvent(event);
}

// --- TChartNameForm ----------------------------------------------------------------

TChartNameForm::TChartNameForm(TNameCheck check, QWidget* parent)
    : QDialog(parent), m_check(std::move(check)), m_nameEdit(new QLineEdit) {
  setObjectName(QStringLiteral("ChartNameForm"));
  setWindowTitle(QStringLiteral("New Dental Chart Layout"));
  m_nameEdit->setObjectName(QStringLiteral("NameEdit"));
  auto* label = new QLabel(QStringLiteral("Enter new chart layout name"));
  label->setBuddy(m_nameEdit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // The button box owns the button; the pointer is kept so that nameChange can switch it.
  m_okButton = buttons->button(QDialogButtonBox::Ok);
  m_okButton->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  static_cast<QPushButton*>(m_okButton)->setDefault(true);
  // The name starts empty, and textChanged fires only on a change, so the button has to be
  // switched off here.
  m_okButton->setEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(m_nameEdit);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_nameEdit, &QLineEdit::textChanged, this, &TChartNameForm::nameChange);
}

QAbstractButton* TChartNameForm::OKButton() const { return m_okButton; }

QString TChartNameForm::TrimmedName() const { return m_nameEdit->text().trimmed(); }

// The check gets the trimmed name, the same one the caller reads afterwards. A name of blanks only
// keeps OK off; without a check any other name will do.
void TChartNameForm::nameChange() {
  const QString name = TrimmedName();
  m_okButton->setEnabled(!name.isEmpty() && (!m_check || m_check(name)));
}

// --- TChartingForm: construction -----------------------------------------------------

TChartingForm::TChartingForm(QWidget* owner, QWidget* parentControl)
    : TChartingTabForm(owner, parentControl),
      RunDialog([](QDialog& dialog) { return dialog.exec(); }),
      RunPopup([](QMenu& menu, const QPoint& point) { return menu.exec(point); }) {
  setObjectName(QStringLiteral("ChartingForm"));
  buildControls();
  buildMenus();
  const std::vector<QImage> images = ChartingImages();
  // The empty loader selects the default icon sheet; image 2 is the button face.
  m_icons = TChartIcons({}, images[ButtonFaceImage]);
  // The range ends before ButtonFaceImage, so the teeth get images 0 and 1 only.
  m_teeth = std::make_unique<TTeeth>(std::vector<QImage>(images.begin(), images.begin() + ButtonFaceImage));
  m_teeth->OnDrawTreatment = [this](TTooth& cell, QPainter& canvas, TTreatment* item, int32_t iconID, int x, int y) {
    drawTreatmentIcon(cell, canvas, item, iconID, x, y);
  };
  m_teeth->OnInvalidate = [this](TTeeth&, const QRect& rect) {
    // An empty rectangle asks for the whole chart to be repainted, not for nothing.
    if (rect.isEmpty())
      m_chartBox->update();
    else
      m_chartBox->update(rect);
  };
  // This observer belongs to the page and only keeps the baseline display up to date;
  // CourseChanged moves it from course to course.
  m_chartObserver = std::make_shared<TTreatmentObserver>(
      [this](TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) {
        ChartCourseEvent(sender, course, kind, what);
      },
      nullptr);
  // The menus, icons and teeth have to exist by now, because taking the list fills the menu and
  // sets a layout whose buttons and chart use them.
  if (const auto local = localServer()) TakeLayoutList(local->GetChartLayouts());
  m_newMenu->menuAction()->setVisible(false);
  m_deleteItem->setVisible(false);
  // Page 0 is the empty runtime page and page 1 the design panel.
  m_notebook->setCurrentIndex(0);
  enableMenuItems();
  updateBaselineView();
}

TChartingForm::~TChartingForm() {
  BeginDestroy();
  // The window closes: a layout changed in design mode is kept. An error is reported,
  // never thrown out of here.
  try {
    // The panel may hold edits that no change of selection has stored yet, so they go into the
    // button's info before the layout is saved.
    if (m_designMode) storePanel();
    if (m_layoutModified && Layout()) saveLayout(Layout());
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  }
  // The course may already be gone, which the weak pointer shows. If it lives on, it must not keep
  // an observer whose callback uses this page.
  if (const auto observed = m_observedCourse.lock()) observed->RemoveObserver(m_chartObserver);
  // Both callbacks capture the page. They are cleared before the course is taken away, so that
  // nothing the teeth do in response reaches the page.
  m_teeth->OnInvalidate = nullptr;
  m_teeth->OnDrawTreatment = nullptr;
  m_teeth->SetCourse(nullptr);
}

// The icon store is replaced as a whole, with the same button face. Glyphs already set on buttons
// are not redrawn here.
void TChartingForm::SetIconSheetLoader(TChartIcons::TSheetLoader loader) {
  m_icons = TChartIcons(std::move(loader), ChartingImages()[ButtonFaceImage]);
}

void TChartingForm::buildControls() {
  m_chartBox = new TWinPaintBox(this);
  m_chartBox->setObjectName(QStringLiteral("ChartBox"));
  m_chartBox->setGeometry(ChartBoxRect);
  m_chartBox->SetColor(Qt::white);
  m_chartBox->SetOnPaint([this](TWinPaintBox*, QPainter& canvas) { ChartBoxPaint(canvas); });
  m_chartBox->setFocusPolicy(Qt::ClickFocus);
  // Without tracking, move events arrive only while a mouse button is held, which is all that
  // dragging over the teeth needs.
  m_chartBox->setMouseTracking(false);
  // Mouse and context menu events of the chart are handled in eventFilter.
  m_chartBox->installEventFilter(this);

  m_baselineText = new QLabel(QStringLiteral("B a s e l i n e   C h a r t"), m_chartBox);
  m_baselineText->setObjectName(QStringLiteral("BaselineText"));
  QFont baselineFont(QStringLiteral("Times New Roman"), 14);
  baselineFont.setBold(true);
  m_baselineText->setFont(baselineFont);
  m_baselineText->setStyleSheet(QStringLiteral("color: #800000; background: transparent"));
  m_baselineText->setAlignment(Qt::AlignCenter);
  m_baselineText->setGeometry(0, 0, ChartBoxRect.width(), 36);
  // The label lies on top of the chart; with this attribute a press on it reaches the teeth below.
  m_baselineText->setAttribute(Qt::WA_TransparentForMouseEvents);

  m_buttonContainer = new TWinPaintContainer(this);
  m_buttonContainer->setObjectName(QStringLiteral("ButtonContainer"));
  m_buttonContainer->setGeometry(ButtonContainerRect);
  m_buttonContainer->SetOnPaint([this](TWinPaintBox*, QPainter& canvas) { paintButtonContainer(canvas); });
  m_buttonContainer->installEventFilter(this);

  m_notebook = new QStackedWidget(this);
  m_notebook->setObjectName(QStringLiteral("Notebook"));
  // The container's bottom is 193 + 221 - 1 = 413, so the height is 406. Starting at 8, the
  // notebook ends at 413 too, level with the container.
  m_notebook->setGeometry(NotebookLeft, 8, NotebookWidth, ButtonContainerRect.bottom() - 7);
  // The room works out at 645 + 300 + 8 = 953 wide and 413 + 1 + 8 = 422 high.
  setMinimumSize(PageRoom);
  auto* runtime = new QWidget;
  runtime->setObjectName(QStringLiteral("Runtime"));
  m_notebook->addWidget(runtime);
  auto* design = new QWidget;
  design->setObjectName(QStringLiteral("Design"));
  m_notebook->addWidget(design);

  m_captionEdit = new QLineEdit;
  m_captionEdit->setObjectName(QStringLiteral("CaptionEdit"));
  m_boldCheckBox = new QCheckBox(QStringLiteral("&Bold"));
  m_boldCheckBox->setObjectName(QStringLiteral("BoldCheckBox"));
  m_iconCombo = new TIconCombo;
  m_iconCombo->setObjectName(QStringLiteral("IconCombo"));
  m_iconCombo->SetDrawer([this](QPainter& canvas, const QRect& rect, int32_t id, bool selected) {
    drawIconItem(canvas, rect, id, selected);
  });
  m_codeGrid = new QTableWidget(1, 3);
  m_codeGrid->setObjectName(QStringLiteral("CodeGrid"));
  m_codeGrid->setHorizontalHeaderLabels({QStringLiteral("Icon"), QStringLiteral("Code"), QStringLiteral("Description")});
  m_codeGrid->horizontalHeader()->setFixedHeight(CodeGridHeaderHeight);
  m_codeGrid->horizontalHeader()->setStretchLastSection(true);
  m_codeGrid->verticalHeader()->hide();
  m_codeGrid->verticalHeader()->setDefaultSectionSize(CodeGridRowHeight);
  m_codeGrid->setColumnWidth(0, CodeGridIconWidth);
  m_codeGrid->setColumnWidth(1, 60);
  m_codeGrid->setIconSize(QSize(TChartIcons::TileSize, TChartIcons::GlyphHeight));
  // The cells are not edited in place; a double click opens the treatment dialog for the row.
  m_codeGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_codeGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_codeGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  m_codeGrid->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* captionLabel = new QLabel(QStringLiteral("&Caption"));
  captionLabel->setBuddy(m_captionEdit);
  auto* iconLabel = new QLabel(QStringLiteral("&Icon"));
  iconLabel->setBuddy(m_iconCombo);
  auto* designLayout = new QVBoxLayout(design);
  designLayout->setContentsMargins(0, 0, 0, 0);
  designLayout->addWidget(captionLabel);
  designLayout->addWidget(m_captionEdit);
  designLayout->addWidget(m_boldCheckBox);
  designLayout->addWidget(iconLabel);
  designLayout->addWidget(m_iconCombo);
  designLayout->addWidget(m_codeGrid, 1);

  // textEdited, clicked and activated report the user's actions only. SelectButton can therefore
  // fill the panel without CaptionChange running for each control.
  connect(m_captionEdit, &QLineEdit::textEdited, this, [this] { GuardEventHandler([this] { CaptionChange(); }); });
  connect(m_boldCheckBox, &QCheckBox::clicked, this, [this] { GuardEventHandler([this] { CaptionChange(); }); });
  connect(m_iconCombo, &QComboBox::activated, this, [this] { GuardEventHandler([this] { IconComboClick(); }); });
  connect(m_codeGrid, &QTableWidget::cellDoubleClicked, this,
          [this](int row) { GuardEventHandler([this, row] { CodeGridDblClick(row); }); });
  connect(m_codeGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    GuardEventHandler([this, point] { showPopup(*m_treatmentsPopup, m_codeGrid->viewport()->mapToGlobal(point)); });
  });
}

void TChartingForm::buildMenus() {
  m_candidateMenu = new QMenu(this);
  m_candidateMenu->setObjectName(QStringLiteral("CandidateMenu"));

  m_chartingPopup = new QMenu(this);
  m_chartingPopup->setObjectName(QStringLiteral("ChartingPopup"));
  // The separator also marks the place for the layout items, which rebuildLayoutMenu inserts
  // before it.
  m_designSeparatorItem = m_chartingPopup->addSeparator();
  m_designModeItem = m_chartingPopup->addAction(QStringLiteral("&Design Mode"));
  m_designModeItem->setCheckable(true);
  m_newMenu = m_chartingPopup->addMenu(QStringLiteral("&New"));
  // The items for the button classes go before this separator when design mode is first entered.
  m_newSeparatorItem = m_newMenu->addSeparator();
  m_newLayoutItem = m_newMenu->addAction(QStringLiteral("&Chart Layout..."));
  m_deleteItem = m_chartingPopup->addAction(QStringLiteral("&Delete"));
  m_deleteChartLayoutItem = m_chartingPopup->addAction(QStringLiteral("Delete chart layout"));
  // ChartingPopupPopup decides each time the menu opens whether this item is shown.
  m_deleteChartLayoutItem->setVisible(false);
  connect(m_designModeItem, &QAction::triggered, this, [this] { GuardEventHandler([this] { DesignModeItemClick(); }); });
  connect(m_newLayoutItem, &QAction::triggered, this, [this] { GuardEventHandler([this] { NewLayoutItemClick(); }); });
  connect(m_deleteItem, &QAction::triggered, this, [this] { GuardEventHandler([this] { DeleteItemClick(); }); });
  connect(m_deleteChartLayoutItem, &QAction::triggered, this,
          [this] { GuardEventHandler([this] { DeleteChartLayoutItemClick(); }); });

  m_toothPopup = new QMenu(this);
  m_toothPopup->setObjectName(QStringLiteral("ToothPopup"));
  const struct {
    const char* caption;
    uint8_t tag;
  } types[] = {{"&Adult", ttAdult}, {"&Deciduous", ttDeciduous}, {"&Retained deciduous", ttRetained},
               {"&Missing", ttMissing}};
  for (const auto& type : types) {
    QAction* item = m_toothPopup->addAction(QString::fromLatin1(type.caption));
    item->setCheckable(true);
    item->setData(type.tag);
    // The tag serves as the index, so the type values have to stay within 0 to 3.
    m_toothTypeItems[type.tag] = item;
    const uint8_t tag = type.tag;
    connect(item, &QAction::triggered, this, [this, tag] { GuardEventHandler([this, tag] { ToothTypeClick(tag); }); });
  }
  m_deleteBreakItem = m_toothPopup->addSeparator();
  m_deleteTreatmentItem = m_toothPopup->addAction(QStringLiteral("Delete"));
  // This submenu is attached to the delete item only when the pressed tooth has more than one
  // treatment.
  m_deleteTreatmentMenu = new QMenu(this);

  m_treatmentsPopup = new QMenu(this);
  m_treatmentsPopup->setObjectName(QStringLiteral("TreatmentsPopup"));
  m_addTreatmentCodeItem = m_treatmentsPopup->addAction(QStringLiteral("&Add..."));
  m_addTreatmentCodeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  m_deleteTreatmentCodeItem = m_treatmentsPopup->addAction(QStringLiteral("&Delete"));
  m_deleteTreatmentCodeItem->setShortcut(QKeySequence(Qt::Key_Delete));
  for (QAction* item : {m_addTreatmentCodeItem, m_deleteTreatmentCodeItem}) {
    // The shortcuts work only while the grid itself has the focus. Delete and Ctrl+A therefore
    // keep their usual meaning in the caption edit. The items must also be added to the grid,
    // since a popup menu that is not open does not serve them there.
    item->setShortcutContext(Qt::WidgetShortcut);
    m_codeGrid->addAction(item);
  }
  connect(m_addTreatmentCodeItem, &QAction::triggered, this,
          [this] { GuardEventHandler([this] { AddTreatmentCodeItemClick(); }); });
  // With no current row the index is -1, for which rowTreatment finds nothing, so nothing is
  // deleted.
  connect(m_deleteTreatmentCodeItem, &QAction::triggered, this,
          [this] { GuardEventHandler([this] { DeleteTreatmentCodeItemClick(m_codeGrid->currentRow()); }); });
}

// Null for a type outside 0 to 3.
QAction* TChartingForm::ToothTypeItem(uint8_t toothType) const {
  return toothType < 4 ? m_toothTypeItems[toothType] : nullptr;
}

// --- layouts -----------------------------------------------------------------------

void TChartingForm::TakeLayoutList(const ITarvisLocalServer::TChartLayoutList& list) {
  // The layouts are compared as pointers. A list read anew with new objects counts as changed even
  // if the names are the same.
  if (list == m_layouts) return;
  // The current layout is stored and saved while the old list is still in place.
  BeforeLayoutChange();
  m_layouts = list;
  rebuildLayoutMenu();
}

// Builds the layout items anew and then sets the layout: the one at the stored index if there is
// one, otherwise the fallback below. The items capture their index, so they are valid only for the
// list they were made from and have to be rebuilt with it.
void TChartingForm::rebuildLayoutMenu() {
  for (QAction* item : m_layoutItems) {
    m_chartingPopup->removeAction(item);
    delete item;
  }
  m_layoutItems.clear();
  // A stored index beyond the end of the list matches no item, just like -1, and leaves chosen
  // empty.
  m_chosenIndex = readChosenIndex();
  if (!m_layoutGroup) m_layoutGroup = new QActionGroup(this);
  std::shared_ptr<IChartLayout> chosen;
  for (int i = 0; i < m_layouts.size(); ++i) {
    auto* item = new QAction(MenuItemText(m_layouts[i].first), m_layoutGroup);
    item->setCheckable(true);
    m_chartingPopup->insertAction(m_designSeparatorItem, item);
    connect(item, &QAction::triggered, this, [this, i] { GuardEventHandler([this, i] { LayoutItemClick(i); }); });
    m_layoutItems.push_back(item);
    if (i == m_chosenIndex) chosen = m_layouts[i].second;
  }
  if (!chosen) {
    // No usable choice: the current layout when it is still listed, else the first
    // (the registry is not written).
    const bool listed = std::any_of(m_layouts.begin(), m_layouts.end(),
                                    [this](const auto& entry) { return entry.second == Layout(); });
    if (listed)
      chosen = Layout();
    else if (!m_layouts.isEmpty())
      chosen = m_layouts.first().second;
  }
  // With no layouts at all this sets none, and the page is left without buttons.
  SetLayout(chosen);
  m_designSeparatorItem->setVisible(!m_layoutItems.empty());
}

// The layout is set first, so the registry keeps the old choice if saving the previous layout
// throws.
void TChartingForm::LayoutItemClick(int index) {
  if (index < 0 || index >= m_layouts.size()) return;
  SetLayout(m_layouts[index].second);
  writeChosenIndex(index);
}

// The registry is left alone when the choice is the same. The remembered index is updated even if
// the key cannot be opened.
void TChartingForm::writeChosenIndex(int index) {
  if (index == m_chosenIndex) return;
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKey(PreferencesKey, true)) registry.WriteInteger(ChartLayoutValue, index);
  m_chosenIndex = index;
}

// Throws when no server is connected, so that edits are not dropped silently. In the destructor
// the error is caught and reported.
void TChartingForm::saveLayout(const std::shared_ptr<IChartLayout>& layout) {
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  server->Save(std::dynamic_pointer_cast<IDataObject>(layout), true);
}

// Clearing the selection stores the panel in the button's info, so it has to come before the save.
// The modified flag is reset only after the save has returned; if that throws, the layout still
// counts as unsaved.
void TChartingForm::BeforeLayoutChange() {
  SelectButton(nullptr);
  if (m_layoutModified && Layout()) {
    saveLayout(Layout());
    m_layoutModified = false;
  }
}

void TChartingForm::AfterLayoutChange() {
  // When the layout is not in the list the index equals the size of the list, so no item gets a
  // check mark.
  const int index = int(std::find_if(m_layouts.begin(), m_layouts.end(),
                                     [this](const auto& entry) { return entry.second == Layout(); }) -
                        m_layouts.begin());
  for (std::size_t i = 0; i < m_layoutItems.size(); ++i) m_layoutItems[i]->setChecked(int(i) == index);
  buildButtons();
  fillCodeGrid();
  m_teeth->SetLayout(Layout());
  // In design mode a newly taken layout counts as modified from the start, as single edits do not
  // set the flag. It is saved when it is left, whether it was edited or not.
  m_layoutModified = m_designMode && Layout();
  enableMenuItems();
}

void TChartingForm::NewLayoutItemClick() {
  TChartNameForm form(
      [this](const QString& name) {
        // Names that differ only in case count as the same, so "Adult" is refused when "ADULT" is
        // listed.
        return std::none_of(m_layouts.begin(), m_layouts.end(), [&](const auto& entry) {
          return entry.first.compare(name, Qt::CaseInsensitive) == 0;
        });
      },
      this);
  if (RunDialog(form) != QDialog::Accepted) return;
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(form.TrimmedName());
  saveLayout(layout);
  // This counts on the new layout coming last. With three layouts listed, 3 is written, and the
  // rebuilt menu picks the fourth entry by that index.
  writeChosenIndex(int(m_layouts.size()));
  // The current layout is saved before the list is read again: the list would
  // otherwise hold the stored copy from before the edits, and a later save of that
  // copy would undo them.
  BeforeLayoutChange();
  if (const auto local = localServer()) {
    local->FreeChartLayouts();
    TakeLayoutList(local->GetChartLayouts());
  }
  enableMenuItems();
}

void TChartingForm::DeleteChartLayoutItemClick() {
  const std::shared_ptr<IChartLayout> layout = Layout();
  if (!layout) return;
  if (UserInteraction::messageBox(Format(u"Are you sure you want to delete chart layout %s?", {layout->GetLayoutName()}),
                                  QStringLiteral("Confirm"), MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  const int p = int(std::find_if(m_layouts.begin(), m_layouts.end(),
                                 [&](const auto& entry) { return entry.second == layout; }) -
                    m_layouts.begin());
  // The current layout may not be in the list; then there is no position to delete.
  if (p >= m_layouts.size()) return;
  // The layout goes: there is nothing of it to save.
  m_layoutModified = false;
  if (m_layouts.size() == 1) {
    SetLayout(nullptr);
  } else {
    // The following layout is chosen, or the previous one when the last is deleted. Of three
    // layouts, deleting position 1 sets position 2, which becomes 1 after the removal, so 1 is
    // written. Deleting position 2 sets position 1 and writes 1.
    const int next = p < m_layouts.size() - 1 ? p + 1 : p - 1;
    SetLayout(m_layouts[next].second);
    writeChosenIndex(next > p ? next - 1 : next);
  }
  // The same position is used in both lists, so the page's list and the server's have to be in the
  // same order.
  m_layouts.removeAt(p);
  if (const auto local = localServer()) local->DeleteChartLayout(p);
  // The index written above already fits the shortened list, so the rebuild picks the layout that
  // was just set.
  rebuildLayoutMenu();
  enableMenuItems();
}

void TChartingForm::ChartingPopupPopup() {
  const std::shared_ptr<IChartLayout> layout = Layout();
  for (std::size_t i = 0; i < m_layoutItems.size(); ++i)
    m_layoutItems[i]->setChecked(layout && m_layouts[int(i)].second == layout);
  // Deleting a layout is offered only in design mode and only if Shift and Ctrl are held while the
  // menu opens.
  const bool canDelete = m_designMode && layout && ShiftAndCtrlDown();
  m_deleteChartLayoutItem->setVisible(canDelete);
  if (canDelete)
    m_deleteChartLayoutItem->setText(shownText(Format(u"Delete chart layout %s", {layout->GetLayoutName()})));
}

// --- buttons -----------------------------------------------------------------------

QRect TChartingForm::siteRect(int siteIndex) const {
  // A negative index is placed on the first site.
  const int s = std::max(0, siteIndex);
  return QRect((s % SitesPerRow) * SitePitch + SiteMargin, (s / SitesPerRow) * SitePitch + SiteMargin,
               TChartButton::Size, TChartButton::Size);
}

// The selection is dropped without storing the panel, because its info may belong to a layout that
// is no longer there; BeforeLayoutChange has stored it by then.
void TChartingForm::buildButtons() {
  m_selection = nullptr;
  for (TChartButton* button : m_buttons) delete button;
  m_buttons.clear();
  if (const std::shared_ptr<IChartLayout> layout = Layout()) {
    for (int i = 0; i < layout->ButtonCount(); ++i) {
      TChartButtonInfo* info = nullptr;
      try {
        info = layout->GetButton(i);
      } catch (const EInvalidCast&) {
        continue;  // a component of an older layout that is no button
      }
      m_buttons.push_back(makeButton(*info));
    }
  }
  enableButtons();
  m_buttonContainer->update();
}

TChartButton* TChartingForm::makeButton(TChartButtonInfo& info) {
  auto* button = new TChartButton(*this, info, m_buttonContainer);
  QFont font = button->font();
  // The bold setting has to be in place before the glyph is made, since the glyph's caption is
  // drawn with the button's font.
  font.setBold(info.Bold);
  button->setFont(font);
  button->setGeometry(siteRect(info.SiteIndex));
  button->SetDesignMode(m_designMode);
  setButtonGlyph(*button);
  // A child added to a window already on screen stays hidden until it is shown.
  button->show();
  return button;
}

void TChartingForm::setButtonGlyph(TChartButton& button) {
  const TChartButtonInfo& info = button.Info();
  applyGlyph(button, shownCaption(info.Caption, info.IconID));
}

// The "?" marks a button with neither a caption nor an icon, so that it can still be seen and
// selected. Blanks count as no caption; with an icon they give an empty text, which lets the icon
// show.
QString TChartingForm::shownCaption(const QString& caption, int32_t iconID) {
  const QString trimmed = caption.trimmed();
  return trimmed.isEmpty() && iconID <= 0 ? QStringLiteral("?") : trimmed;
}

void TChartingForm::applyGlyph(TChartButton& button, const QString& caption) {
  const TChartButtonInfo& info = button.Info();
  // A caption wins over the icon: "Crown" with icon 9005 shows the text alone. With an empty
  // caption the same button shows the tile, and if the ID names no tile it shows "?".
  if (!caption.isEmpty() && caption != QStringLiteral("?")) {
    button.setIcon(QIcon());
    button.setToolButtonStyle(Qt::ToolButtonTextOnly);
    button.setText(shownText(caption));
  } else if (m_icons.NamesTile(info.IconID)) {
    button.setIcon(QIcon(QPixmap::fromImage(m_icons.DrawGlyph(info.IconID, info.Caption, button.font()))));
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setText(QString());
  } else {
    button.setIcon(QIcon());
    button.setToolButtonStyle(Qt::ToolButtonTextOnly);
    button.setText(QStringLiteral("?"));
  }
}

// In design mode all buttons are enabled, so that empty ones can be selected. Otherwise a button
// needs a course, and a treatment button needs at least one treatment as well.
void TChartingForm::enableButtons() {
  const bool course = Course() != nullptr;
  for (TChartButton* button : m_buttons) {
    bool enabled = m_designMode;
    if (!enabled && course) {
      const auto* treatments = dynamic_cast<const TTreatmentButton*>(&button->Info());
      enabled = !treatments || treatments->TreatmentCount() > 0;
    }
    button->setEnabled(enabled);
  }
}

void TChartingForm::ButtonClick(TChartButton& button) {
  if (m_designMode) return;
  // AddCandidate runs later when a menu is shown, so it needs to know which button the candidates
  // came from.
  m_pressedInfo = &button.Info();
  m_menuPoint = button.mapToGlobal(QPoint(button.width() / 2, button.height() / 2));
  TObjectLines candidates;
  m_pressedInfo->ListTreatments(candidates);
  // A single candidate is added at once; several are offered in a menu over the middle of the
  // button.
  if (candidates.size() == 1) {
    if (const auto* treatment = dynamic_cast<const TChartTreatmentInfo*>(candidates.first().second))
      AddCandidate(*treatment);
    return;
  }
  if (candidates.isEmpty()) return;
  m_candidateMenu->clear();
  for (const auto& [description, object] : candidates) {
    const auto* treatment = dynamic_cast<const TChartTreatmentInfo*>(object);
    // Entries that are not chart treatments are left out of the menu.
    if (!treatment) continue;
    QAction* item = m_candidateMenu->addAction(shownText(description));
    connect(item, &QAction::triggered, this,
            [this, treatment] { GuardEventHandler([this, treatment] { AddCandidate(*treatment); }); });
  }
  showPopup(*m_candidateMenu, m_menuPoint);
}

void TChartingForm::AddCandidate(const TChartTreatmentInfo& treatment) {
  const std::shared_ptr<ITreatmentCourse> course = Course();
  if (!course || !m_pressedInfo) return;
  // A treatment that is not tooth specific is applied once with tooth 0, whatever is selected. A
  // tooth specific one is applied per selected tooth, so without a selection nothing is added.
  if (!treatment.Options.Contains(coToothSpecific)) {
    m_pressedInfo->ApplyTreatment(this, *course, &treatment, 0, false);
    return;
  }
  for (int i = 0; i < m_teeth->Count(); ++i) {
    const TTooth& cell = m_teeth->GetTooth(i);
    if (!cell.Selected()) continue;
    int tooth = cell.Tooth();
    // The type is asked for with the cell's own number, before that number is changed for the
    // course.
    const uint8_t type = course->GetToothType(tooth);
    // For deciduous and retained teeth the number is raised by 40: a cell numbered 11 is passed on
    // as 51. Adult and missing teeth keep their number.
    if (type == ttDeciduous || type == ttRetained) tooth += 40;
    m_pressedInfo->ApplyTreatment(this, *course, &treatment, tooth, cell.Completed());
  }
}

void TChartingForm::showPopup(QMenu& menu, const QPoint& screenPoint) { RunPopup(menu, screenPoint); }

void TChartingForm::paintButtonContainer(QPainter& canvas) {
  canvas.fillRect(m_buttonContainer->rect(), m_buttonContainer->palette().color(QPalette::Window));
  if (!m_selection) return;
  // Two pixels round the button, one more on the left and the top.
  const QRect frame = m_selection->geometry().adjusted(-3, -3, 2, 2);
  // The whole rectangle is filled, but the button is painted after its parent and covers the
  // middle, which leaves a red frame.
  canvas.fillRect(frame, Qt::red);
}

// --- the chart ---------------------------------------------------------------------

void TChartingForm::ChartBoxPaint(QPainter& canvas) {
  canvas.fillRect(m_chartBox->rect(), Qt::white);
  m_teeth->Draw(canvas, Course().get());
}

void TChartingForm::drawTreatmentIcon(TTooth&, QPainter& canvas, TTreatment* item, int32_t iconID, int x, int y) {
  // The result is a reference to an image the icon store keeps, so it is drawn at once, before
  // another icon is asked for. Without an item the icon has no caption.
  const QImage& icon = m_icons.DrawIcon(iconID, item ? item->Caption : QString(), m_chartBox->font());
  canvas.drawImage(QPoint(x, y), icon);
}

void TChartingForm::ChartBoxMouseDown(int x, int y, TShiftState shift, TMouseButton button) {
  // ToothPopupPopup finds the pressed tooth from this point, because the menu event follows as a
  // separate event.
  if (button == TMouseButton::mbRight) m_lastRightPress = QPoint(x, y);
  m_teeth->MouseDown(m_chartBox->rect(), x, y, shift, button);
}

void TChartingForm::ChartBoxMouseMove(int x, int y) { m_teeth->MouseMove(m_chartBox->rect(), x, y); }

void TChartingForm::ChartBoxMouseUp(int, int, TShiftState shift, TMouseButton button) {
  if (button == TMouseButton::mbLeft) m_teeth->MouseUp(m_chartBox->rect(), shift);
}

void TChartingForm::ButtonContainerMouseDown(int x, int y, TMouseButton button) {
  // The point decides the site of a button made from the menu; see NewButtonItemClick.
  if (button == TMouseButton::mbRight) m_lastRightPress = QPoint(x, y);
}

bool TChartingForm::eventFilter(QObject* watched, QEvent* event) {
  // Events of any other watched object go to the base class.
  if (watched != m_chartBox && watched != m_buttonContainer) return TChartingTabForm::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // On a fast second click Qt sends a double click event in place of the second press. Treating
    // it as a press keeps that click from being lost.
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint p = mouse->position().toPoint();
      GuardEventHandler([&] {
        if (watched == m_chartBox)
          ChartBoxMouseDown(p.x(), p.y(), shiftOf(mouse->modifiers()), buttonOf(mouse->button()));
        else
          ButtonContainerMouseDown(p.x(), p.y(), buttonOf(mouse->button()));
      });
      return true;
    }
    // Moves and releases matter to the chart only; those of the button area go on to the base
    // class.
    case QEvent::MouseMove:
      if (watched == m_chartBox) {
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        GuardEventHandler([&] { ChartBoxMouseMove(p.x(), p.y()); });
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (watched == m_chartBox) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint p = mouse->position().toPoint();
        GuardEventHandler(
            [&] { ChartBoxMouseUp(p.x(), p.y(), shiftOf(mouse->modifiers()), buttonOf(mouse->button())); });
        return true;
      }
      break;
    case QEvent::ContextMenu: {
      auto* menuEvent = static_cast<QContextMenuEvent*>(event);
      const QPoint global = menuEvent->globalPos();
      // A right press on one of the buttons reaches the area only as this event.
      if (watched == m_buttonContainer && menuEvent->reason() == QContextMenuEvent::Mouse)
        m_lastRightPress = menuEvent->pos();
      // The menu is prepared before it is shown, as its check marks and visible items depend on
      // the present state. A menu opened by keyboard uses the point of the last right press.
      GuardEventHandler([&] {
        if (watched == m_chartBox) {
          ToothPopupPopup();
          showPopup(*m_toothPopup, global);
        } else {
          ChartingPopupPopup();
          showPopup(*m_chartingPopup, global);
        }
      });
      return true;
    }
    default: break;
  }
  return TChartingTabForm::eventFilter(watched, event);
}

void TChartingForm::ToothPopupPopup() {
  const std::shared_ptr<ITreatmentCourse> course = Course();
  // The tooth under the last right press decides what can be deleted, while the check marks come
  // from the selected teeth.
  TTooth* pressed = m_teeth->ToothAtPoint(m_lastRightPress);
  // -1 means that no selected tooth has been met. The first one sets the type and any different
  // one clears same. Adult and missing teeth selected together therefore give no check mark, and
  // neither does an empty selection.
  int shared = -1;
  bool same = true;
  for (int i = 0; i < m_teeth->Count(); ++i) {
    const TTooth& cell = m_teeth->GetTooth(i);
    if (!cell.Selected() || !course) continue;
    const int type = course->GetToothType(cell.Tooth());
    if (shared < 0)
      shared = type;
    else if (type != shared)
      same = false;
  }
  for (uint8_t tag = 0; tag < 4; ++tag) {
    m_toothTypeItems[tag]->setChecked(same && shared == tag);
    m_toothTypeItems[tag]->setEnabled(pressed != nullptr);
  }

  TObjectLines treatments;
  if (pressed) pressed->ListTreatments(treatments);
  m_deleteTreatmentMenu->clear();
  // The item is reused each time the menu opens. Without the disconnect, a click would also run
  // the connection for the treatment of an earlier tooth.
  m_deleteTreatmentItem->disconnect(this);
  m_deleteTreatmentItem->setMenu(nullptr);
  m_deleteBreakItem->setVisible(!treatments.isEmpty());
  m_deleteTreatmentItem->setVisible(!treatments.isEmpty());
  const auto freeItem = [this](TPersistent* object) {
    // The course is asked for again when the item is clicked, not kept from the time the menu was
    // built.
    const auto item = dynamic_cast<TTreatment*>(object);
    if (item && Course()) Course()->FreeTreatment(item);
  };
  // One treatment is deleted by the item itself, which names it; several go into the submenu, one
  // entry each.
  if (treatments.size() == 1) {
    m_deleteTreatmentItem->setText(shownText(Format(u"Delete %s", {treatments.first().first})));
    TPersistent* object = treatments.first().second;
    connect(m_deleteTreatmentItem, &QAction::triggered, this,
            [freeItem, object] { GuardEventHandler([&] { freeItem(object); }); });
  } else if (treatments.size() > 1) {
    m_deleteTreatmentItem->setText(QStringLiteral("Delete"));
    for (const auto& [text, object] : treatments) {
      QAction* sub = m_deleteTreatmentMenu->addAction(shownText(text));
      TPersistent* target = object;
      connect(sub, &QAction::triggered, this, [freeItem, target] { GuardEventHandler([&] { freeItem(target); }); });
    }
    m_deleteTreatmentItem->setMenu(m_deleteTreatmentMenu);
  }
}

void TChartingForm::ToothTypeClick(uint8_t toothType) {
  const std::shared_ptr<ITreatmentCourse> course = Course();
  if (!course) return;
  for (int i = 0; i < m_teeth->Count(); ++i) {
    const TTooth& cell = m_teeth->GetTooth(i);
    if (cell.Selected()) course->SetToothType(cell.Tooth(), toothType);
  }
  // The second pass covers all cells, selected or not, and reads the types back from the course,
  // so the chart shows what the course holds.
  for (int i = 0; i < m_teeth->Count(); ++i) {
    TTooth& cell = m_teeth->GetTooth(i);
    cell.SetState(course->GetToothType(cell.Tooth()));
  }
  m_chartBox->update(TTeeth::LabelStrip);
}

// --- course ------------------------------------------------------------------------

bool TChartingForm::BaselineView() const { return m_teeth->GetBaselineView(); }

// The baseline display is on without a course or when the course's default fee type is 0. While
// the page is being destroyed nothing is touched.
void TChartingForm::updateBaselineView() {
  if (Destroying()) return;
  const bool baseline = !Course() || Course()->GetDefaultFeeType() == 0;
  m_teeth->SetBaselineView(baseline);
  m_baselineText->setVisible(baseline);
}

void TChartingForm::takeFeeScale() {
  // A fee scale already set is kept; only a missing one is looked up, by the date of the course.
  if (FeeScale() || !Course()) return;
  if (const std::shared_ptr<IFeeScalesManager> scales = FeeScalesManager())
    SetFeeScale(scales->FeeScaleAtDate(Course()->GetDate()));
}

void TChartingForm::CourseChanged() {
  TChartingTabForm::CourseChanged();
  // The base class may report a change while the page is closing; then the teeth and controls are
  // left alone.
  if (Destroying()) return;
  const std::shared_ptr<ITreatmentCourse> course = Course();
  // The page's own observer follows one course only, however the course was switched.
  if (const auto previous = m_observedCourse.lock(); previous && previous != course)
    previous->RemoveObserver(m_chartObserver);
  m_observedCourse = course;
  if (course) course->AddObserver(m_chartObserver);
  takeFeeScale();
  m_teeth->SetCourse(course);
  m_chartBox->update(TTeeth::LabelStrip);
  // Whether a button can be used depends on there being a course, so this follows every switch.
  enableButtons();
  updateBaselineView();
}

// The page's observer goes as well, and the pointer is cleared so that the next CourseChanged has
// no previous course to leave.
void TChartingForm::DetachCourse() {
  TChartingTabForm::DetachCourse();
  if (Course()) Course()->RemoveObserver(m_chartObserver);
  m_observedCourse.reset();
}

void TChartingForm::ChartCourseEvent(TTreatmentObserver&, ITreatmentCourse&, uint8_t kind, TCourseChanges what) {
  // Other changes of the course do not affect the baseline display and are ignored here.
  if (kind == 1 && what.Contains(ccDefaultFeeType)) updateBaselineView();
}

void TChartingForm::showEvent(QShowEvent* event) {
  TChartingTabForm::showEvent(event);
  GuardEventHandler([this] { FormShow(); });
}

// A second chance to find the fee scale, in case there was no manager when the course was set.
void TChartingForm::FormShow() { takeFeeScale(); }

// --- design mode -------------------------------------------------------------------

void TChartingForm::DesignModeItemClick() {
  // The mode itself decides, not the check mark, which the click has already flipped; the mark is
  // then set to match.
  const bool on = !m_designMode;
  m_designModeItem->setChecked(on);
  if (on) {
    m_designMode = true;
    // A layout counts as modified as soon as design mode begins. Leaving the mode does not save
    // it; that waits for the next change of layout or the closing of the page.
    m_layoutModified = Layout() != nullptr;
    // The class items and the icon list are made once, the first time the mode is entered.
    // SelectButton needs the list to find a button's icon.
    if (!m_designItemsMade) {
      m_designItemsMade = true;
      for (const TChartButtonClass& cls : ChartButtonClasses()) {
        auto* item = new QAction(cls.Caption, m_newMenu);
        m_newMenu->insertAction(m_newSeparatorItem, item);
        const TClassInfo* buttonClass = cls.ButtonClass;
        connect(item, &QAction::triggered, this,
                [this, buttonClass] { GuardEventHandler([this, buttonClass] { NewButtonItemClick(*buttonClass); }); });
        m_newClassItems.push_back(item);
      }
      m_iconCombo->SetItems(iconItems());
    }
  } else {
    // Stores the panel into the selected button before the mode ends.
    SelectButton(nullptr);
    m_designMode = false;
  }
  for (TChartButton* button : m_buttons) button->SetDesignMode(m_designMode);
  enableButtons();
  m_newMenu->menuAction()->setVisible(m_designMode);
  m_deleteItem->setVisible(m_designMode);
  m_notebook->setCurrentIndex(m_designMode ? 1 : 0);
  enableMenuItems();
}

// Adding and deleting need a selected button, while new buttons need only a layout. It has to be
// called after each change of the selection, the layout or the list.
void TChartingForm::enableMenuItems() {
  m_designSeparatorItem->setVisible(!m_layoutItems.empty());
  for (QAction* item : m_newClassItems) item->setEnabled(Layout() != nullptr);
  const bool selected = m_selection != nullptr;
  m_addTreatmentCodeItem->setEnabled(selected);
  m_deleteTreatmentCodeItem->setEnabled(selected);
  m_deleteItem->setEnabled(selected);
}

void TChartingForm::storePanel() {
  if (!m_selection) return;
  TChartButtonInfo& info = m_selection->Info();
  info.Caption = m_captionEdit->text();
  info.Bold = m_boldCheckBox->isChecked();
  // Nothing chosen in the list is stored as 0, which means no icon.
  info.IconID = m_iconCombo->SelectedID(0);
  // The glyph is made from the info, so the fields above have to be set first.
  setButtonGlyph(*m_selection);
}

void TChartingForm::SelectButton(TChartButton* button) {
  // The old button's edits are stored before the panel is filled with the new button's values,
  // which would overwrite them.
  if (m_selection) storePanel();
  m_selection = button;
  if (button) {
    const TChartButtonInfo& info = button->Info();
    m_captionEdit->setText(info.Caption);
    m_boldCheckBox->setChecked(info.Bold);
    m_iconCombo->SelectID(info.IconID);
  }
  fillCodeGrid();
  enableMenuItems();
  m_buttonContainer->update();
}

// A preview on the button only: caption and bold setting stay in the panel until storePanel. The
// font is set before the look is applied, since the glyph is drawn with it.
void TChartingForm::CaptionChange() {
  if (!m_selection) return;
  QFont font = m_selection->font();
  font.setBold(m_boldCheckBox->isChecked());
  m_selection->setFont(font);
  applyGlyph(*m_selection, shownCaption(m_captionEdit->text(), m_selection->Info().IconID));
}

void TChartingForm::IconComboClick() {
  if (!m_selection) return;
  // Unlike the caption, the icon is stored at once, because the preview reads it from the info.
  m_selection->Info().IconID = m_iconCombo->SelectedID(0);
  CaptionChange();
}

void TChartingForm::NewButtonItemClick(const TClassInfo& buttonClass) {
  const std::shared_ptr<IChartLayout> layout = Layout();
  if (!layout) return;
  TChartButtonInfo* info = layout->NewButton(buttonClass);
  const int x = m_lastRightPress.x(), y = m_lastRightPress.y();
  // The site comes from the last right press. A press two pitches down and one across gives 2 *
  // SitesPerRow + 1, the second place of the third row.
  info->SiteIndex = (y / SitePitch) * SitesPerRow + x / SitePitch;
  TChartButton* button = makeButton(*info);
  m_buttons.push_back(button);
  enableButtons();
  // Selecting the new button also stores the edits of the one selected before.
  SelectButton(button);
}

void TChartingForm::DeleteItemClick() {
  TChartButton* button = m_selection;
  if (!button || !Layout()) return;
  // Cleared without storing the panel, since the button and its info are about to go.
  m_selection = nullptr;
  TChartButtonInfo& info = button->Info();
  m_buttons.erase(std::remove(m_buttons.begin(), m_buttons.end(), button), m_buttons.end());
  // The button refers to the info, so it is deleted before the layout gives the info up.
  delete button;
  if (auto* owner = dynamic_cast<TComponent*>(Layout().get())) owner->RemoveComponent(&info);
  fillCodeGrid();
  enableMenuItems();
  m_buttonContainer->update();
}

// --- treatment codes ---------------------------------------------------------------

TTreatmentButton* TChartingForm::selectedTreatmentButton() const {
  return m_selection ? dynamic_cast<TTreatmentButton*>(&m_selection->Info()) : nullptr;
}

// Column 0 carries the pointer to the treatment. It is null for the empty row shown when there are
// none, and for a row outside the grid.
TChartTreatmentInfo* TChartingForm::rowTreatment(int row) const {
  if (row < 0 || row >= m_codeGrid->rowCount()) return nullptr;
  const QTableWidgetItem* item = m_codeGrid->item(row, 0);
  return item ? reinterpret_cast<TChartTreatmentInfo*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

void TChartingForm::setCodeRow(int row, TChartTreatmentInfo* treatment) {
  auto* icon = new QTableWidgetItem;
  // The treatment still belongs to its button; the row only points to it and has to be cleared or
  // removed once the treatment is deleted.
  icon->setData(Qt::UserRole, QVariant::fromValue(quintptr(treatment)));
  // The row shows the icon and caption of quadrant 1. An icon ID of -1 gives no picture, while 0
  // still draws the button face with the caption.
  if (treatment && treatment->GetIconID(1) >= 0)
    icon->setData(Qt::DecorationRole, QPixmap::fromImage(m_icons.DrawGlyph(treatment->GetIconID(1),
                                                                           treatment->GetCaption(1), font())));
  m_codeGrid->setItem(row, 0, icon);
  m_codeGrid->setItem(row, 1, new QTableWidgetItem(treatment ? treatment->TreatmentCode : QString()));
  m_codeGrid->setItem(row, 2, new QTableWidgetItem(treatment ? treatment->Description : QString()));
}

void TChartingForm::fillCodeGrid() {
  TTreatmentButton* button = selectedTreatmentButton();
  // The grid is hidden only when a button of another class is selected; with no selection it
  // stays, showing the empty row.
  m_codeGrid->setVisible(button != nullptr || !m_selection);
  const int count = button ? button->TreatmentCount() : 0;
  // One row is kept even for an empty list, with no treatment behind it. The other grid methods
  // recognise it by the null pointer.
  m_codeGrid->setRowCount(std::max(1, count));
  if (count == 0) setCodeRow(0, nullptr);
  for (int i = 0; i < count; ++i) setCodeRow(i, button->GetTreatment(i));
}

// The list, drawer and look-up are set before the treatment, because SetTreatment chooses icons
// from the list and sets the code, which starts a look-up. The result is true only when OK has
// written the edits.
bool TChartingForm::editTreatment(TChartTreatmentInfo& treatment) {
  TChartTreatmentForm form(this);
  form.SetIconItems(iconItems());
  form.SetIconDrawer([this](QPainter& canvas, const QRect& rect, int32_t id, bool selected) {
    drawIconItem(canvas, rect, id, selected);
  });
  form.SetCodeLookup([this](TChartTreatmentForm&, const QString& code, bool& found, QString& description) {
    LookupCode(code, found, description);
  });
  form.SetTreatment(&treatment);
  return RunDialog(form) == QDialog::Accepted;
}

void TChartingForm::AddTreatmentCodeItemClick() {
  TTreatmentButton* button = selectedTreatmentButton();
  if (!button) return;
  // The dialog edits a treatment in place, so a new one is added first, starting with the button's
  // icon, and deleted again if the dialog is cancelled.
  TChartTreatmentInfo* treatment = button->AddTreatment(button->IconID, QString(), QString(), QString());
  if (!editTreatment(*treatment)) {
    button->DeleteTreatment(treatment->GetIndex());
    return;
  }
  // The first treatment takes over the empty row. Otherwise a row is appended: with three rows the
  // new one gets index 3 and the count becomes 4.
  const bool onlyEmptyRow = m_codeGrid->rowCount() == 1 && !rowTreatment(0);
  const int row = onlyEmptyRow ? 0 : m_codeGrid->rowCount();
  if (!onlyEmptyRow) m_codeGrid->setRowCount(row + 1);
  setCodeRow(row, treatment);
  enableButtons();
}

void TChartingForm::CodeGridDblClick(int row) {
  TChartTreatmentInfo* treatment = rowTreatment(row);
  if (!treatment) return;
  if (editTreatment(*treatment)) setCodeRow(row, treatment);
}

void TChartingForm::DeleteTreatmentCodeItemClick(int row) {
  TTreatmentButton* button = selectedTreatmentButton();
  TChartTreatmentInfo* treatment = rowTreatment(row);
  if (!button || !treatment) return;
  // The treatment must not be used after this line. Its row still holds the pointer, so the row is
  // removed next or, if it is the only one, turned back into the empty row.
  button->DeleteTreatment(treatment->GetIndex());
  if (m_codeGrid->rowCount() > 1)
    m_codeGrid->removeRow(row);
  else
    setCodeRow(0, nullptr);
  enableButtons();
}

// Asks the pricing services first and a fee scale second. A code found in neither leaves found
// false and the description empty, which also empties the dialog's description field.
void TChartingForm::LookupCode(const QString& code, bool& found, QString& description) {
  description.clear();
  found = false;
  std::shared_ptr<IPricingServices> pricing;
  if (const std::shared_ptr<IMediator> mediator = Mediator()) pricing = mediator->GetPricingServices();
  if (pricing) {
    double fee = 0, charge = 0;
    if (pricing->LookupFeeCode(code, description, Date(), fee, charge)) {
      found = true;
      return;
    }
    // A failed look-up may have left something in the description.
    description.clear();
  }
  // A missing scale is taken by today's date and kept on the page for later look-ups.
  if (!FeeScale())
    if (const std::shared_ptr<IFeeScalesManager> scales = FeeScalesManager()) SetFeeScale(scales->FeeScaleAtDate(Date()));
  const std::shared_ptr<IFeeScale2> scale = FeeScale();
  if (!scale) return;
  int32_t line = scale->IndexOfCode(code);
  // The alternative codes are tried only when the code itself is not in the scale.
  if (line < 0) line = scale->IndexOfAlternativeCode(code);
  if (line < 0) return;
  QString category, lineCode, nhsCode;
  double fee = 0, charge = 0;
  // Only the description is used; the other values are received because the call returns them
  // together.
  scale->GetFeeDetails(line, 1, category, lineCode, nhsCode, description, fee, charge);
  found = true;
}

void TChartingForm::drawIconItem(QPainter& canvas, const QRect& rect, int32_t iconID, bool selected) {
  canvas.fillRect(rect, palette().color(selected ? QPalette::Highlight : QPalette::Base));
  if (iconID > 0) {
    // The glyph is 33 high and starts 4 below the top, which leaves 3 pixels free at the bottom of
    // a 40 pixel item.
    canvas.drawImage(rect.topLeft() + QPoint(4, 4), m_icons.DrawGlyph(iconID, QString(), font()));
  } else {
    canvas.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    canvas.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("None"));
  }
}

// The button class is registered before any page is made, so it is there when a page first enters
// design mode.
void RegisterChartingTab(IPatientTabs& tabs) {
  RegisterChartButtonClass(QStringLiteral("Treatment button"), TTreatmentButton::StaticClass());
  tabs.RegisterTab(TPatientTabForm::MakerOf<TChartingForm>(), QStringLiteral("TChartingForm"),
                   QStringLiteral("Charting"), PageRoom);
}

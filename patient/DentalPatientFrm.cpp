/*
 * Adds courses of treatment to the patient window: a bar to choose, start, complete and print
 * them, and the link between the shown course, its pricing engine and the treatment pages.
 * Switching goes through SetCurrentCourse, which detaches pages, engine and observers from the old
 * course and attaches them to the new one. The shown course, m_currentCourse, is separate from the
 * container's current course, which the New and Complete buttons follow. Observers on the shown
 * course turn edits into a new balance and prior-approval state. RegisterDentalPatientTabs
 * registers the pages and reads the estimate setting.
 */
#include "patient/DentalPatientFrm.h"

#include "model/PracticeRoutines.h"
#include "model/eDentalUtils.h"
#include "model/decl/DentalIntf.h"
#include "patient/ApptHistoryFrm.h"
#include "patient/ChartingFrm.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/NotesFrm.h"
#include "patient/PaymentsFrm.h"
#include "patient/PerioFrm.h"
#include "patient/TreatmentFrm.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"
#include "store/DataServer.h"
#include "ui/ApplicationException.h"
#include "ui/NameControls.h"
#include "ui/TarvisModule.h"
#include "ui/WindowsColors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

const QString TDentalPatientForm::Caption = QStringLiteral("Dental Patient Details");
const QString TDentalPatientForm::CompleteCourseText =
    QStringLiteral("Are you sure you want to complete the course of treatment?");

namespace {

constexpr int CourseItemHeight = 17;
// Colour values in the Windows byte order, with red in the low byte: 128 is half-strength red and
// nothing else. ColorToQColor turns them into Qt colours.
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Maroon = 128;

// The item changes that move the balance or the prior-approval need.
constexpr TTreatmentChanges BalanceChanges{TTreatmentChange::Date,       TTreatmentChange::Status,
                                           TTreatmentChange::Fee,        TTreatmentChange::PatientFee,
                                           TTreatmentChange::Tooth,      TTreatmentChange::Surfaces,
                                           TTreatmentChange::SpecialFillingInlay};

// False until RegisterDentalPatientTabs reads the registry; a later change of the registry value
// is not noticed until that runs again.
bool useWordForEstimates = false;

// The map is made on first use, so an opener can be registered at any point of start-up, whatever
// the order of static initialisation.
QMap<QString, TCourseOpener>& openers() {
  static QMap<QString, TCourseOpener> map;
  return map;
}

TXRayTabRegistration& xrayHook() {
  static TXRayTabRegistration hook;
  return hook;
}

// An owner-drawn course list: the list and the closed box draw each course through
// the window's text and image of it.
class TCourseCombo : public QComboBox {
public:
  // Set by buildCourseBar to the same drawing routine the list's delegate uses, so the closed box
  // and the open list look alike.
  std::function<void(QPainter& painter, const QRect& rect, int index)> DrawItem;

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // With no text and no icon in the option, the style is left to draw the frame and the arrow,
    // and DrawItem fills the edit field. At index -1 the field stays empty.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (DrawItem && currentIndex() >= 0) DrawItem(painter, field, currentIndex());
  }
};

}  // namespace

// Draws one row of the open course list. It fills the background and sets the pen for the selected
// or normal state itself, because drawCourseItem adds only the image and the text, and draws
// nothing for a row without a course. The row height is fixed, while the width comes from the
// item's stored text.
class TDentalPatientForm::TCourseItemDelegate : public QStyledItemDelegate {
public:
  explicit TCourseItemDelegate(TDentalPatientForm& form) : QStyledItemDelegate(&form), m_form(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    m_form.drawCourseItem(*painter, option.rect, index.row());
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), CourseItemHeight};
  }

private:
  TDentalPatientForm& m_form;
};

// ---------------------------------------------------------------------------------
// Construction

TDentalPatientForm::TDentalPatientForm(QWidget* owner) : TPatientForm(owner) {
  setObjectName(QStringLiteral("DentalPatientForm"));
  setWindowTitle(Caption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Dialogs run through this member so that a caller can put another runner in its place; it is
  // handed to EditNHSClaimOptions.
  RunDialog = [](QDialog& dialog) { return dialog.exec(); };
  // The bar must be built first, since the three calls after it work on its widgets. The bundle is
  // not known yet, so UpdateCourseButtons finds no current course and enables New.
  buildCourseBar();
  UpdateCourseButtons();
  fillFeeScalesCombo();
  fillStaffCombo();
  m_filler = std::make_shared<TTreatmentFiller>();
  // One filler and one observer serve the window for its whole life; BeforeCourseChange and
  // AfterCourseChange move them from course to course.
  m_courseObserver = std::make_shared<TTreatmentObserver>(
      [this](TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) {
        CourseEvent(sender, course, kind, what);
      },
      [this](TTreatmentObserver& sender, TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
        TreatmentItemChanged(sender, item, kind, changes);
      });
}

TDentalPatientForm::~TDentalPatientForm() {
  // The old hook is put back only if AfterConstruction installed ours; otherwise an empty function
  // would overwrite the hook in place.
  if (m_followsChanges) SetObjectChangedHook(m_previousObjectChangedHook);
  // Detaches the pages, the engine and the observers while the window is still whole. An exception
  // must not leave a destructor, as it would end the program, so it is logged.
  try {
    SetCurrentCourse(nullptr);
  } catch (const std::exception& e) {
    WriteAppLogException(e);
  }
}

// Creates the two panels of the course bar, their signals and the blink timer, then fits the
// panels into the layout the base window has already made.
void TDentalPatientForm::buildCourseBar() {
  const QList<QPixmap>& images = TTarvisModule::Images();
  auto toolButton = [&](const QString& name, int image, const QString& hint) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    // For an index outside the list, value gives an empty pixmap instead of failing, so a missing
    // image leaves a button without an icon.
    button->setIcon(images.value(image));
    button->setToolTip(hint);
    // Tool buttons take the focus only by Tab unless told otherwise. With strong focus a click
    // also moves it, so the field being edited is left before the command runs.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
  };

  m_coursePanel = new QWidget;
  m_coursePanel->setObjectName(QStringLiteral("CoursePanel"));
  auto* courseLabel = new QLabel(QStringLiteral("Course"));
  auto* combo = new TCourseCombo;
  combo->DrawItem = [this](QPainter& painter, const QRect& rect, int index) { drawCourseItem(painter, rect, index); };
  m_courseCombo = combo;
  m_courseCombo->setObjectName(QStringLiteral("CourseCombo"));
  m_courseCombo->setItemDelegate(new TCourseItemDelegate(*this));
  m_courseCombo->setMinimumWidth(170);
  // The activated signal comes from the user's choice and not from setCurrentIndex, so selecting a
  // row in code does not switch the course again.
  connect(m_courseCombo, &QComboBox::activated, this, [this] { CourseComboClick(); });
  m_newButton = toolButton(QStringLiteral("NewButton"), TTarvisModule::CourseImage,
                           QStringLiteral("Start a new course of treatment"));
  // Exceptions may not pass through Qt's signal delivery, so each command is wrapped in guarded.
  connect(m_newButton, &QToolButton::clicked, this, [this] { guarded([this] { NewCourseClick(); }); });
  m_completeButton = toolButton(QStringLiteral("CompleteButton"), TTarvisModule::OtherCourseImage,
                                QStringLiteral("Complete the current course of treatment"));
  connect(m_completeButton, &QToolButton::clicked, this, [this] { guarded([this] { CompleteCourseClick(); }); });
  m_printBtn = toolButton(QStringLiteral("PrintBtn"), TTarvisModule::PrintImage, QStringLiteral("Print"));
  m_printPopupMenu = new QMenu(this);
  m_printPopupMenu->setObjectName(QStringLiteral("PrintPopupMenu"));
  m_printPopupMenu->addAction(QStringLiteral("&Estimate"), this, [this] { guarded([this] { PrintEstimateClick(); }); });
  m_printPopupMenu->addAction(QStringLiteral("&GP17"), this, [this] { guarded([this] { PrintGP17Click(); }); });
  m_printPopupMenu->addSeparator();
  m_printPopupMenu->addAction(QStringLiteral("Invoice"), this, [this] { guarded([this] { InvoiceClick(); }); });
  m_printBtn->setMenu(m_printPopupMenu);
  m_printBtn->setPopupMode(QToolButton::InstantPopup);
  m_feeScalesCombo = new QComboBox;
  m_feeScalesCombo->setObjectName(QStringLiteral("FeeScalesCombo"));
  m_feeScalesCombo->setToolTip(QStringLiteral("Default fee scale when adding new treatments to this course"));
  connect(m_feeScalesCombo, &QComboBox::activated, this, [this] { guarded([this] { FeeScalesComboClick(); }); });
  auto* courseRow = new QHBoxLayout(m_coursePanel);
  courseRow->setContentsMargins(0, 0, 0, 0);
  courseRow->addWidget(courseLabel);
  courseRow->addWidget(m_courseCombo, 1);
  courseRow->addWidget(m_newButton);
  courseRow->addWidget(m_completeButton);
  courseRow->addWidget(m_printBtn);
  courseRow->addWidget(m_feeScalesCombo);

  m_coursePanel2 = new QWidget;
  m_coursePanel2->setObjectName(QStringLiteral("CoursePanel2"));
  auto* staffLabel = new QLabel(QStringLiteral("Staff"));
  m_staffCombo = new QComboBox;
  m_staffCombo->setObjectName(QStringLiteral("StaffCombo"));
  connect(m_staffCombo, &QComboBox::activated, this, [this] { guarded([this] { StaffComboClick(); }); });
  m_exemptionPanel = new QLineEdit;
  m_exemptionPanel->setObjectName(QStringLiteral("ExemptionPanel"));
  m_exemptionPanel->setReadOnly(true);
  m_exemptionPanel->setFocusPolicy(Qt::NoFocus);
  m_exemptionButton = new QToolButton;
  m_exemptionButton->setObjectName(QStringLiteral("ExemptionButton"));
  m_exemptionButton->setText(QStringLiteral("..."));
  m_exemptionButton->setFocusPolicy(Qt::StrongFocus);
  connect(m_exemptionButton, &QToolButton::clicked, this, [this] { guarded([this] { ExemptionButtonClick(); }); });
  m_priorApprovalPanel = new QLabel(QStringLiteral("Prior\nApproval"));
  m_priorApprovalPanel->setObjectName(QStringLiteral("PriorApprovalPanel"));
  m_priorApprovalPanel->setAlignment(Qt::AlignCenter);
  QFont bold = m_priorApprovalPanel->font();
  bold.setBold(true);
  m_priorApprovalPanel->setFont(bold);
  setPriorApprovalColor(White);
  m_priorApprovalPanel->setHidden(true);
  auto* staffRow = new QHBoxLayout(m_coursePanel2);
  staffRow->setContentsMargins(0, 0, 0, 0);
  staffRow->addWidget(staffLabel);
  staffRow->addWidget(m_staffCombo);
  staffRow->addWidget(m_exemptionPanel);
  m_exemptionPanel->setMinimumWidth(230);
  staffRow->addWidget(m_exemptionButton);
  staffRow->addWidget(m_priorApprovalPanel);
  staffRow->addStretch(1);

  m_priorApprovalTimer = new QTimer(this);
  m_priorApprovalTimer->setObjectName(QStringLiteral("PriorApprovalTimer"));
  connect(m_priorApprovalTimer, &QTimer::timeout, this, [this] { PriorApprovalTimerTimer(); });

  // The course panel stands at the bottom left, beside the window's buttons; the
  // staff panel above it, across the window.
  auto* main = qobject_cast<QBoxLayout*>(layout());
  // Relies on the base layout being a box whose item 1 is the button row. The staff panel is then
  // inserted at index 1, which moves that row to index 2.
  if (auto* buttons = qobject_cast<QBoxLayout*>(main->itemAt(1)->layout())) {
    buttons->insertWidget(0, m_coursePanel, 1);
    // The item now at 1 stood at 0 before the insert. It loses its stretch so that the course
    // panel gets the spare width.
    buttons->setStretch(1, 0);
  }
  main->insertWidget(1, m_coursePanel2);
  // Only the course pages show the bars, but the window keeps their room on every
  // page, so that its size and its buttons stay where they are from page to page.
  for (QWidget* panel : {m_coursePanel, m_coursePanel2}) {
    QSizePolicy policy = panel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    panel->setSizePolicy(policy);
    panel->setHidden(true);
  }
  // Each call places its second widget right after its first, so the pairs must run in this order
  // to form one chain from the pages to OK.
  setTabOrder(PageControl(), m_courseCombo);
  setTabOrder(m_courseCombo, m_newButton);
  setTabOrder(m_newButton, m_completeButton);
  setTabOrder(m_completeButton, m_printBtn);
  setTabOrder(m_printBtn, m_feeScalesCombo);
  setTabOrder(m_feeScalesCombo, m_staffCombo);
  setTabOrder(m_staffCombo, m_exemptionButton);
  setTabOrder(m_exemptionButton, OKButton());
}

// Runs a command and shows any standard exception to the user, so that a failed command leaves the
// window open and the event loop running.
void TDentalPatientForm::guarded(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    ShowApplicationException(e);
  }
}

void TDentalPatientForm::AfterConstruction() {
  TPatientForm::AfterConstruction();
  // Until this line m_dentalBundle is empty, which is why courses and several other methods test
  // it. The cast succeeds because CreateBundle makes a TDentalPatientBundle.
  m_dentalBundle = std::dynamic_pointer_cast<IDentalPatientBundle>(Bundle());
  // The hook is a single slot, so the former one is kept and called first; without that call,
  // whoever installed it would hear nothing while this window is open.
  m_previousObjectChangedHook = SetObjectChangedHook([this](IDataServer* sender, int32_t id, uint8_t kind) {
    if (m_previousObjectChangedHook) m_previousObjectChangedHook(sender, id, kind);
    GuardEventHandler([&] { StoredObjectChanged(id); });
  });
  m_followsChanges = true;
}

// Takes up what was stored elsewhere for the patient, the payments or the notes. Announcements
// during the window's own save are ignored, and so are those that come while the patient is
// unsaved, with an ID of 0 or less.
void TDentalPatientForm::StoredObjectChanged(int32_t id) {
  if (Saving() || !m_dentalBundle) return;
  const std::shared_ptr<IDentalPatient> patient = m_dentalBundle->GetDentalPatient();
  if (!patient || patient->GetID() <= 0) return;
  if (id == patient->GetID() || id == patient->GetPaymentsID() || id == patient->GetNotesID()) {
    // What another desk stored is no change of this window's.
    const bool changed = HasChanges();
    m_dentalBundle->TakeUpStoredChanges();
    // HasChanges was asked before the bundle took up the new data. Only a window without edits of
    // its own takes the new state as its baseline; otherwise the user's unsaved edits would no
    // longer count as changes.
    if (!changed) KeepBundleState();
  }
  // The pages get the ID even when it matched none of the three above, as a page may show other
  // objects.
  ForEachTabForm([id](TPatientTabForm& page) { page.StoredObjectChanged(id); });
}

std::shared_ptr<IPatientBundle> TDentalPatientForm::CreateBundle() { return std::make_shared<TDentalPatientBundle>(); }

// The position in this list is the fee type: "Baseline" is 0 and the first practice name is 1.
// refreshCourseBar and FeeScalesComboClick use the index directly, so no entry may be left out,
// sorted or put in front.
void TDentalPatientForm::fillFeeScalesCombo() {
  const QSignalBlocker block(m_feeScalesCombo);
  m_feeScalesCombo->clear();
  m_feeScalesCombo->addItem(QStringLiteral("Baseline"));
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  if (!prefs) return;
  const TStrings& names = prefs->GetFeeScaleNames();
  for (int i = 0; i < names.Count(); ++i) m_feeScalesCombo->addItem(names.Get(i));
  // Adding to an empty combo box selects its first item; this takes that selection away until a
  // course sets one.
  m_feeScalesCombo->setCurrentIndex(-1);
}

void TDentalPatientForm::fillStaffCombo() {
  const QSignalBlocker block(m_staffCombo);
  m_staffCombo->clear();
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  if (!staff) return;
  TStaffList list;
  staff->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}, list, true);
  // The staff ID travels as item data, because the position in this list says nothing about the
  // person; refreshCourseBar finds the row by that ID.
  for (const TStaffListEntry& entry : list) m_staffCombo->addItem(ShownName(entry.Name), entry.ID);
  m_staffCombo->setCurrentIndex(-1);
}

// ---------------------------------------------------------------------------------
// The window's overrides

std::shared_ptr<ICourses> TDentalPatientForm::courses() const {
  // Null while there is no bundle, no patient or no course container, so callers test this one
  // result.
  return m_dentalBundle && m_dentalBundle->GetDentalPatient() ? m_dentalBundle->GetCourses() : nullptr;
}

// The course the container holds as current, which may differ from the one on screen when the user
// looks at an older course.
std::shared_ptr<ITreatmentCourse> TDentalPatientForm::containerCurrentCourse() const {
  const auto list = courses();
  return list ? list->GetCurrentCourse() : nullptr;
}

void TDentalPatientForm::SetCourseID(int32_t courseID) {
  const auto list = courses();
  // Changes only the course on screen, not the container's current one. If FindCourse answers
  // null, the window shows no course.
  if (list) SetCurrentCourse(list->FindCourse(courseID));
}

void TDentalPatientForm::BundleChanged() {
  TPatientForm::BundleChanged();
  // The list is filled before the course is switched, because SelectCourseInCombo looks the course
  // up in its rows. If the course stays the same, SetCurrentCourse would return at once, so the
  // bar is refreshed directly to restore the selection lost in the refill.
  fillCourseCombo();
  const auto course = containerCurrentCourse();
  if (course != m_currentCourse)
    SetCurrentCourse(course);
  else
    refreshCourseBar();
}

TPatientTabForm* TDentalPatientForm::BuildTabForm(QWidget* sheet, const TTabInfo& info) {
  TPatientTabForm* page = TPatientForm::BuildTabForm(sheet, info);
  // A page built after a course was chosen has missed the round in AfterCourseChange, so it gets
  // the course here.
  if (auto* coursePage = dynamic_cast<TTreatmentTabForm*>(page)) coursePage->SetCourse(m_currentCourse);
  return page;
}

void TDentalPatientForm::TabShow(QWidget* sheet) {
  TPatientForm::TabShow(sheet);
  const TTabLink* link = LinkOf(sheet);
  // False for a sheet without a link and for a page not yet built or of another kind; both panels
  // are hidden then.
  const bool coursePage = link && dynamic_cast<TTreatmentTabForm*>(link->TabForm.data());
  m_coursePanel->setVisible(coursePage);
  m_coursePanel2->setVisible(coursePage);
}

QList<QByteArray> TDentalPatientForm::BundleState() {
  // An absent container adds no entry, so making one alters the state even if it holds nothing.
  // That is why NewCourseClick removes a container it made when no course is started.
  QList<QByteArray> state;
  if (m_dentalBundle) {
    // Read before the patient: reading may link a container to it.
    const std::shared_ptr<IInterface> held[] = {m_dentalBundle->GetCourses(), m_dentalBundle->GetPayments(),
                                                m_dentalBundle->GetNotes()};
    for (const auto& object : held)
      if (const auto stored = std::dynamic_pointer_cast<IDataObject>(object)) state << DataObjectBytes(*stored);
  }
  return state + TPatientForm::BundleState();
}

void TDentalPatientForm::StoreAll() {
  if (const auto list = courses()) list->SetErrorsCorrected();
  TPatientForm::StoreAll();
}

void TDentalPatientForm::AfterSaveAll() {
  TPatientForm::AfterSaveAll();
  const auto patient = m_dentalBundle->GetDentalPatient();
  const auto list = courses();
  // A new patient has an ID above 0 only after the base's save. The courses are linked to that ID
  // first and stored afterwards, so they do not go out with the old link.
  if (!patient || patient->GetID() <= 0 || !list) return;
  list->SetLinkID(patient->GetID());
  // Through the bundle: an answer applied since its save stays applied.
  m_dentalBundle->SaveCourses();
}

// ---------------------------------------------------------------------------------
// Switching courses

void TDentalPatientForm::SetCurrentCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  if (course == m_currentCourse) return;
  // The engine and every page may meet the same pricing fault: it is shown once.
  const TReportEachMessageOnce once;
  // BeforeCourseChange still works on the old m_currentCourse and AfterCourseChange on the new
  // one, so the assignment must stand between them.
  BeforeCourseChange(course);
  m_currentCourse = course;
  AfterCourseChange();
}

void TDentalPatientForm::BeforeCourseChange(const std::shared_ptr<ITreatmentCourse>&) {
  // The pages let go first, before the engine and the observers are taken off, so no page keeps
  // hold of a course that is being dismantled. This happens even when no course was shown.
  ForEachTabFormOf<TTreatmentTabForm>([](TTreatmentTabForm& page) { page.DetachCourse(); });
  if (!m_currentCourse) return;
  m_currentCourse->DetachPricingEngine();
  m_currentCourse->RemoveObserver(m_filler);
  m_currentCourse->RemoveObserver(m_courseObserver);
}

void TDentalPatientForm::attachEngine() {
  // Needs a current course, which both callers make sure of. A pricing fault ends as a warning
  // here; if it went further, AfterCourseChange would stop before adding the observers and handing
  // the course to the pages.
  try {
    m_currentCourse->AttachPricingEngine();
    if (const auto rules = NhsRulesObserver()) rules->CourseChanged(*m_currentCourse, 1, TCourseChanges{});
  } catch (const std::exception& e) {
    ShowAndLogException(e, MessageKind::Warning);
  }
}

void TDentalPatientForm::AfterCourseChange() {
  if (m_currentCourse) {
    // The engine comes before the observers, so changes it makes while attaching do not run
    // through CourseEvent and TreatmentItemChanged.
    attachEngine();
    m_currentCourse->AddObserver(m_filler);
    m_currentCourse->AddObserver(m_courseObserver);
  }
  refreshCourseBar();
  // The pages come last and are also given a null course, so they follow when no course is left to
  // show.
  ForEachTabFormOf<TTreatmentTabForm>([this](TTreatmentTabForm& page) { page.SetCourse(m_currentCourse); });
}

void TDentalPatientForm::refreshCourseBar() {
  UpdatePriorApproval();
  SelectCourseInCombo();
  UpdateCourseButtons();
  const int feeType = m_currentCourse ? m_currentCourse->GetDefaultFeeType() : 0;
  // The fee type serves as the row number. With four rows, types 0 to 3 select a row, while 4 or
  // -1 leaves the box blank. Without a course the type is 0, "Baseline".
  m_feeScalesCombo->setCurrentIndex(feeType >= 0 && feeType < m_feeScalesCombo->count() ? feeType : -1);
  // Without a course the patient's dentist is shown. An ID that is not in the list makes findData
  // answer -1, which blanks the box and changes no data.
  int32_t staffID = 0;
  if (m_currentCourse)
    staffID = m_currentCourse->GetDefaultStaffID();
  else if (const auto patient = m_dentalBundle ? m_dentalBundle->GetDentalPatient() : nullptr)
    staffID = patient->GetDentist();
  m_staffCombo->setCurrentIndex(m_staffCombo->findData(staffID));
  UpdateExemptionPanel();
}

void TDentalPatientForm::SelectCourseInCombo() {
  // Stays -1, which clears the selection, when no course is shown or the course has no row.
  int found = -1;
  for (int i = 0; i < m_courseCombo->count() && found < 0; ++i)
    if (m_currentCourse && courseAt(i) == m_currentCourse) found = i;
  const QSignalBlocker block(m_courseCombo);
  m_courseCombo->setCurrentIndex(found);
}

// ---------------------------------------------------------------------------------
// The course list

std::shared_ptr<ITreatmentCourse> TDentalPatientForm::courseAt(int index) const {
  // Goes from the row to the course by the ID stored with the row, not by position. Rows out of
  // range give null, so an index of -1 may be passed in.
  const auto list = courses();
  if (!list || index < 0 || index >= m_courseCombo->count()) return nullptr;
  return list->FindCourse(m_courseCombo->itemData(index).toInt());
}

void TDentalPatientForm::fillCourseCombo() {
  // Signals and repainting are held back while the rows are replaced. The refill leaves the wrong
  // row selected, so BundleChanged selects the right one afterwards.
  const QSignalBlocker block(m_courseCombo);
  m_courseCombo->setUpdatesEnabled(false);
  m_courseCombo->clear();
  if (const auto list = courses()) {
    const auto current = list->GetCurrentCourse();
    for (int i = 0; i < list->CourseCount(); ++i) addCourseItem(list->GetCourse(i), current);
  }
  m_courseCombo->setUpdatesEnabled(true);
}

void TDentalPatientForm::addCourseItem(const std::shared_ptr<ITreatmentCourse>& course,
                                       const std::shared_ptr<ITreatmentCourse>& current) {
  // This text gives the row its width but is not what is painted: CourseItemText makes that at
  // each drawing, so a repaint is enough to show later changes.
  QString text = FormatDateTime(u"dd-mmm-yyyy", course->GetDate());
  if (course == current) text += QStringLiteral(" (Current)");
  m_courseCombo->addItem(text, course->GetID());
}

QString TDentalPatientForm::CourseItemText(int index) const {
  const auto course = courseAt(index);
  if (!course) return {};
  // Numbering starts at 1, so row 0 reads "1." and the date.
  QString text = Format(u"%d. %s", {index + 1, FormatDateTime(u"dd-MMM-yyyy", course->GetDate())});
  // Only a stored reference: drawing must not hand one out.
  if (course->GetHasEdiRef()) text += Format(u" (%d)", {course->GetEDIRef()});
  return text;
}

int TDentalPatientForm::CourseItemImage(int index) const {
  const auto course = courseAt(index);
  // The image for an open course goes only to the container's current course, and only until it is
  // complete; being shown in the window makes no difference.
  return course && course == containerCurrentCourse() && !course->IsComplete() ? TTarvisModule::CourseImage
                                                                               : TTarvisModule::OtherCourseImage;
}

void TDentalPatientForm::drawCourseItem(QPainter& painter, const QRect& rect, int index) const {
  try {
    // The row's course may be gone from the container by the time it is painted; such a row stays
    // blank.
    if (!courseAt(index)) return;
    const QPixmap image = TTarvisModule::Images().value(CourseItemImage(index));
    painter.drawPixmap(rect.left() + 1, rect.top() + 1, image);
    const QRect textRect(rect.left() + TTarvisModule::ImageSize + 2, rect.top() + 2, rect.width(), rect.height() - 2);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, CourseItemText(index));
  } catch (const std::exception& e) {
    // A course that cannot be drawn is left blank; painting goes on.
    CodeSite().LogWarning(ExceptionMessage(e));
  }
}

void TDentalPatientForm::CourseComboClick() {
  guarded([this] { SetCurrentCourse(courseAt(m_courseCombo->currentIndex())); });
}

// ---------------------------------------------------------------------------------
// The course bar's commands

void TDentalPatientForm::UpdateCourseButtons() {
  // Exactly one of the two buttons is enabled, so a patient has to finish the current course
  // before starting another. The container's course counts, not the one on screen.
  const bool hasCurrent = containerCurrentCourse() != nullptr;
  m_completeButton->setEnabled(hasCurrent);
  m_newButton->setEnabled(!hasCurrent);
}

// Adds a course, lets the user fill in its claim options and makes it current. Cancelling or an
// exception undoes the steps taken so far; an exception is then passed on to guarded.
void TDentalPatientForm::NewCourseClick() {
  const auto patient = m_dentalBundle->GetDentalPatient();
  if (!patient) return;
  // Must be read before GetOrCreateCourses, which would make the answer true every time;
  // dropCourse needs it to know whether the container was made here.
  const bool hadCourses = m_dentalBundle->GetCourses() != nullptr;
  const int32_t coursesID = patient->GetCoursesID();
  const auto list = m_dentalBundle->GetOrCreateCourses();
  // Must be read before AddCourse, after which the last course would be the new one. With three
  // courses this is index 2; with none it is null.
  const auto previous = list->CourseCount() > 0 ? list->GetCourse(list->CourseCount() - 1) : nullptr;
  const auto shown = m_currentCourse;
  const auto current = list->GetCurrentCourse();
  const TDateTime recallDate = patient->GetRecallDate();
  const TDateTime hygienistRecallDate = patient->GetHygienistRecallDate();
  const auto course = list->AddCourse();
  const int32_t courseID = course->GetID();
  // A course that is not started goes, and so does a container made for it: the
  // patient is left with nothing to save.
  const auto dropCourse = [&] {
    list->DeleteCourse(courseID);
    if (hadCourses) return;
    m_dentalBundle->SetCourses(nullptr);
    patient->SetCoursesID(coursesID);
  };
  bool added = false;
  try {
    m_dentalBundle->CopyPatientToCourse(patient, course, previous);
    // On Cancel the course has not been shown or listed yet, so dropping it is enough.
    if (!EditNHSClaimOptions(this, course, RunDialog)) {
      dropCourse();
      return;
    }
    const auto scales = FeeScalesManager();
    // Tested before the course is shown or made current. With no scale for its date, the exception
    // goes through the undo steps below, where only the course itself is left to remove.
    if (!scales || !scales->FeeScaleAtDate(course->GetDate())) RaiseNoFeeScaleForDate(course->GetDate());
    SetCurrentCourse(course);
    list->SetCurrentCourse(course);
    UpdateRecallDates(course->GetDate());
    {
      const QSignalBlocker block(m_courseCombo);
      addCourseItem(course, course);
      // Set right after the row is added, so the undo step removes the last row only when it
      // belongs to this course.
      added = true;
      m_courseCombo->setCurrentIndex(m_courseCombo->count() - 1);
    }
  } catch (...) {
    // Everything goes back to the course that was current before it is deleted.
    try {
      if (added) m_courseCombo->removeItem(m_courseCombo->count() - 1);
      SetCurrentCourse(shown);
      if (list->GetCurrentCourse() == course) list->SetCurrentCourse(current);
      // The dates are written back only where they differ, so a patient whose recalls were left
      // alone is not touched by the undo.
      if (patient->GetRecallDate() != recallDate) patient->SetRecallDate(recallDate);
      if (patient->GetHygienistRecallDate() != hygienistRecallDate) patient->SetHygienistRecallDate(hygienistRecallDate);
    } catch (const std::exception& e) {
      // A second fault is only logged, so that dropCourse still runs and the throw below passes on
      // the first exception, the one the user should see.
      WriteAppLogException(e);
    }
    dropCourse();
    throw;
  }
  m_courseCombo->update();
  UpdateCourseButtons();
}

void TDentalPatientForm::UpdateRecallDates(TDateTime courseDate) {
  const auto patient = m_dentalBundle->GetDentalPatient();
  if (!patient) return;
  const TDateTime today = Date();
  // A recall counts as passed when it is unset (0) or falls on today or earlier. Dropping the time
  // of day makes a recall for this afternoon count: a value of today plus 0.6 becomes today. Later
  // recalls are kept.
  const auto passed = [today](TDateTime recall) { return recall == 0 || std::floor(recall) <= today; };
  const auto logLine = [&](QStringView format, TDateTime date, int32_t months) {
    WriteAppLogFormat(format, {patient->GetFullName(), patient->GetCode(), FormatDateTime(ShortDateFormat, date),
                               months, FormatDateTime(ShortDateFormat, courseDate)});
  };
  if (passed(patient->GetRecallDate())) {
    const int32_t months = patient->GetDentistRecall();
    // The months run from the start of the course, not from today or from the old recall date.
    const TDateTime date = patient->AddMonths(int16_t(months), courseDate);
    patient->SetRecallDate(date);
    logLine(u"Updating dentist recall date for %s (%d) to %s (%d months from %s)", date, months);
  }
  if (passed(patient->GetHygienistRecallDate())) {
    const int32_t months = patient->GetHygienistRecall();
    const TDateTime date = patient->AddMonths(int16_t(months), courseDate);
    patient->SetHygienistRecallDate(date);
    logLine(u"Updating hygienist recall date for %s (%d) to %s (%d months from %s)", date, months);
  }
}

void TDentalPatientForm::CompleteCourseClick() {
  if (UserInteraction::messageBox(CompleteCourseText, windowTitle(), MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  const auto list = courses();
  if (const auto course = list ? list->GetCurrentCourse() : nullptr) {
    // The date is set while the course is still the container's current one. The window goes on
    // showing the finished course, since m_currentCourse is not changed; only the buttons turn to
    // New.
    course->SetCompletionDate(Date());
    list->SetCurrentCourse(nullptr);
  }
  UpdatePriorApproval();
  m_courseCombo->update();
  UpdateCourseButtons();
}

void TDentalPatientForm::FeeScalesComboClick() {
  if (m_currentCourse) m_currentCourse->SetDefaultFeeType(m_feeScalesCombo->currentIndex());
}

void TDentalPatientForm::StaffComboClick() {
  if (!m_currentCourse) return;
  const int index = m_staffCombo->currentIndex();
  // 0 stands for no staff member, used when no row is selected.
  m_currentCourse->SetDefaultStaffID(index >= 0 ? m_staffCombo->itemData(index).toInt() : 0);
}

void TDentalPatientForm::UpdateExemptionPanel() {
  QString text;
  if (m_currentCourse) {
    const TExemptionType exemption = m_currentCourse->GetEffectiveExemption();
    text = TeDentalUtils::ExemptionName(exemption);
    // For this exemption the patient's contribution follows the name; other exemptions show the
    // name alone.
    if (exemption == etAG3) text = Format(u"%s, %m", {text, m_currentCourse->GetAG3Charge()});
  }
  m_exemptionPanel->setText(text);
  // Setting the text leaves the cursor at its end; moving it back shows the beginning of a text
  // wider than the field.
  m_exemptionPanel->setCursorPosition(0);
}

void TDentalPatientForm::ExemptionButtonClick() {
  if (!m_currentCourse) return;
  // Read before the dialog, which edits this same course; afterwards the old answer would be lost
  // and ClaimOptionsChanged could not tell that it changed.
  const bool usedCalculator = m_currentCourse->UsesCalculator();
  if (EditNHSClaimOptions(this, m_currentCourse, RunDialog)) ClaimOptionsChanged(usedCalculator);
}

void TDentalPatientForm::ClaimOptionsChanged(bool usedCalculator) {
  UpdateExemptionPanel();
  // The engine is replaced only when the answer flipped, in either direction. The balance is
  // worked out anew in both cases, as the exemption may have changed without it.
  if (m_currentCourse && m_currentCourse->UsesCalculator() != usedCalculator) {
    m_currentCourse->DetachPricingEngine();
    attachEngine();
  }
  m_dentalBundle->RecalculateBalance();
}

void TDentalPatientForm::UpdatePriorApproval() {
  // The panel needs a shown course that is still open and calls for approval. Whenever it is
  // hidden the timer stops as well.
  const bool show = m_currentCourse && !m_currentCourse->IsComplete() && m_currentCourse->GetNeedsPriorApproval();
  m_priorApprovalPanel->setHidden(!show);
  m_priorApprovalTimer->setInterval(1000);
  if (!show)
    m_priorApprovalTimer->stop();
  else if (!m_priorApprovalTimer->isActive())
    m_priorApprovalTimer->start();
}

void TDentalPatientForm::setPriorApprovalColor(uint32_t color) {
  // The colour is remembered here because the panel holds it only as style sheet text, and the
  // timer needs it to choose the next one.
  m_priorApprovalColor = color;
  m_priorApprovalPanel->setStyleSheet(
      QStringLiteral("QLabel { background-color: red; padding: 0 4px; color: %1; }").arg(ColorToQColor(color).name()));
}

void TDentalPatientForm::PriorApprovalTimerTimer() {
  // Each tick swaps the text between white and maroon on the red panel, so at one tick a second a
  // full blink takes two seconds.
  setPriorApprovalColor(m_priorApprovalColor == White ? Maroon : White);
}

void TDentalPatientForm::TreatmentItemChanged(TTreatmentObserver&, TTreatment&, uint8_t kind,
                                              TTreatmentChanges changes) {
  // Kinds 0 and 2 pass whatever changed. For other kinds at least one change must be in
  // BalanceChanges: a changed tooth goes on, while a set with none of those flags stops here and
  // saves the recalculation.
  if (kind != 0 && kind != 2 && (changes.Bits() & BalanceChanges.Bits()) == 0) return;
  m_dentalBundle->RecalculateBalance();
  UpdatePriorApproval();
}

void TDentalPatientForm::CourseEvent(TTreatmentObserver&, ITreatmentCourse&, uint8_t kind, TCourseChanges what) {
  // The same filter for the course itself: apart from kinds 0 and 2, only a change of the
  // completion date moves the balance.
  if (kind == 0 || kind == 2 || what.Contains(ccCompletionDate)) m_dentalBundle->RecalculateBalance();
}

// ---------------------------------------------------------------------------------
// Printing

void TDentalPatientForm::runOpener(const QString& name, const QString& caption) {
  // A copy of the opener is called, so it stays alive even if the registration changes while it
  // runs. An unregistered name gives an empty function and leads to the message below.
  const TCourseOpener opener = openers().value(name);
  if (opener) {
    opener(*this);
    return;
  }
  QString text = caption;
  // The ampersand marks a menu shortcut and would show up in the message.
  text.remove(QLatin1Char('&'));
  UserInteraction::messageBox(Format(u"%s is not available in this version of Arvale.", {text}), windowTitle(),
                              MessageKind::Information, MessageButton::Ok);
}

void TDentalPatientForm::PrintGP17Click() { runOpener(QStringLiteral("GP17"), QStringLiteral("GP17")); }

void TDentalPatientForm::PrintEstimateClick() {
  // The two openers have different names but the same caption, so the user reads the same message
  // whichever one is absent.
  if (UseWordForEstimates())
    runOpener(QStringLiteral("WordEstimate"), QStringLiteral("Estimate"));
  else
    runOpener(QStringLiteral("Estimate"), QStringLiteral("Estimate"));
}

void TDentalPatientForm::InvoiceClick() { runOpener(QStringLiteral("Invoice"), QStringLiteral("Invoice")); }

// Puts an opener under a name, replacing an earlier one; an empty opener removes the name. The
// former opener is returned, empty if there was none, so that a caller can put it back later.
TCourseOpener RegisterCourseOpener(const QString& name, TCourseOpener opener) {
  TCourseOpener previous = openers().value(name);
  if (opener)
    openers().insert(name, std::move(opener));
  else
    openers().remove(name);
  return previous;
}

// ---------------------------------------------------------------------------------
// Start-up

bool UseWordForEstimates() { return useWordForEstimates; }

// The current user's setting goes before the machine's. The first root that has the value decides,
// even when its type is wrong: the answer is then false and the other root is not asked. A value
// found nowhere or a registry error also gives false.
bool ReadUseWordForEstimates() {
  const QString key = QStringLiteral("Software\\Arvale\\Preferences");
  const QString name = QStringLiteral("UseWordForEstimates");
  try {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      TMyRegistry registry;
      registry.SetRootKey(root);
      if (!registry.OpenKeyReadOnly(key) || !registry.ValueExists(name)) continue;
      const RegDataType type = registry.GetDataType(name);
      if (type != RegDataType::Boolean && type != RegDataType::Integer) {
        CodeSite().LogWarning(QStringLiteral("UseWordForEstimates is not a boolean value; estimates are not "
                                                       "sent to Word."));
        return false;
      }
      return registry.ReadBool(name, false);
    }
  } catch (const std::exception& e) {
    CodeSite().LogWarning(ExceptionMessage(e));
  }
  return false;
}

// Returns the hook it replaces. It has to be set before RegisterDentalPatientTabs runs, which
// reads it once to place the x-ray page.
TXRayTabRegistration SetXRayTabRegistration(TXRayTabRegistration hook) { return std::exchange(xrayHook(), std::move(hook)); }

void RegisterDentalPatientTabs() {
  const std::shared_ptr<IPatientTabs> tabs = PatientTabs();
  // Page order: "Personal Details", "Treatment", "Charting", "Perio", then the x-ray
  // page, then "Appointments", "Payments", "Notes".
  RegisterDentalPatientDetailsTab(*tabs);
  RegisterTreatmentTab(*tabs);
  RegisterChartingTab(*tabs);
  RegisterPerioTab(*tabs);
  // Without a hook the x-ray page is left out and the pages after it move up by one.
  if (const TXRayTabRegistration& hook = xrayHook()) hook(*tabs);
  RegisterApptHistoryTab(*tabs);
  RegisterPaymentsTab(*tabs);
  RegisterNotesTab(*tabs);
  useWordForEstimates = ReadUseWordForEstimates();
}

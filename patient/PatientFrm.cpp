/*
 * Runs the editing of one patient in a modal dialog. The bundle is the shared state: a new patient
 * ID goes into it, its observers refresh the caption and the pages, and the pages write back to it
 * when told to store. Sheets exist from the start, but a page is built only when its sheet is
 * shown, so storing and change checks reach built pages alone. Closing asks the pages for unsaved
 * edits and compares the bundle's bytes with a kept snapshot to decide whether to ask the user.
 */
#include "patient/PatientFrm.h"

#include "platform/TextLog.h"
#include "store/DataObjects.h"
#include "platform/UserInteraction.h"
#include "ui/ApplicationException.h"
#include "ui/ApplicationHelp.h"
#include "ui/Fonts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>

const QString TPatientForm::NewPatientText = QStringLiteral("New Patient");
const QString TPatientForm::SaveChangesText = QStringLiteral("Do you want to save any changes?");

namespace {

// The client area, and the smallest window with its frame (a frame of 4 pixels a
// side and a caption of 19).
constexpr int ClientWidth = 662;
constexpr int ClientHeight = 513;
// 670 less two 4-pixel sides is 662, equal to ClientWidth, so the window opens at its smallest
// width. 506 less 8 and the 19-pixel caption is 479, which leaves 34 pixels of height to shrink.
constexpr int MinWidth = 670 - 8;
constexpr int MinHeight = 506 - 27;
constexpr int Margin = 8;

}  // namespace

TPatientForm::TPatientForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("PatientForm"));
  setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  m_pageControl = new QTabWidget;
  m_pageControl->setObjectName(QStringLiteral("PageControl"));
  connect(m_pageControl, &QTabWidget::currentChanged, this, [this](int index) {
    // Adding the first sheet already makes it current, while the window is still hidden. Without
    // this test its page would be built before a patient or the application state is set;
    // showEvent builds it instead.
    if (isVisible()) TabShow(m_pageControl->widget(index));
  });

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  connect(m_okButton, &QPushButton::clicked, this, [this] { OKClick(m_okButton); });
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  // Push buttons in a dialog are auto-default, so Enter would press Cancel when it has the focus
  // instead of OK.
  m_cancelButton->setAutoDefault(false);
  connect(m_cancelButton, &QPushButton::clicked, this, &TPatientForm::reject);
  m_helpButton = new QPushButton(QStringLiteral("Help"));
  m_helpButton->setObjectName(QStringLiteral("HelpButton"));
  m_helpButton->setAutoDefault(false);
  connect(m_helpButton, &QPushButton::clicked, this, [this] { help(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_helpButton);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Margin, Margin, Margin, Margin);
  layout->addWidget(m_pageControl, 1);
  layout->addLayout(buttons);
  resize(ClientWidth, ClientHeight);
  setMinimumSize(MinWidth, MinHeight);

}

TPatientForm::~TPatientForm() {
  // The observer's callback holds this window's address, and the bundle is shared, so it could
  // outlive the window and call into freed memory if the observer stayed.
  if (m_bundle && m_bundleObserver) m_bundle->RemoveObserver(m_bundleObserver);
  // The pages go while the window is still whole.
  for (const auto& link : m_links) delete link->TabForm.data();
}

void TPatientForm::AfterConstruction() {
  m_bundle = CreateBundle();
  m_bundleObserver = std::make_shared<TPatientBundleObserver>([this](TPatientBundleObserver&) { BundleChanged(); });
  m_bundle->AddObserver(m_bundleObserver);
  addSheets();
}

std::shared_ptr<IPatientBundle> TPatientForm::CreateBundle() { return std::make_shared<TPatientBundle>(); }

void TPatientForm::addSheets() {
  const std::shared_ptr<IPatientTabs> tabs = PatientTabs();
  for (int32_t i = 0; i < tabs->Count(); ++i) {
    const TTabInfo& info = tabs->Items(i);
    QWidget* sheet = nullptr;
    // A sheet with the same caption is reused only while it has no link, so two registrations with
    // one caption get a sheet each.
    for (int s = 0; s < m_pageControl->count() && !sheet; ++s)
      if (m_pageControl->tabText(s).compare(info.Caption, Qt::CaseInsensitive) == 0 &&
          !LinkOf(m_pageControl->widget(s)))
        sheet = m_pageControl->widget(s);
    if (!sheet) {
      sheet = new QWidget;
      m_pageControl->addTab(sheet, info.Caption);
    }
    m_pageControl->setTabText(m_pageControl->indexOf(sheet), info.Caption);
    sheet->setObjectName(info.ClassName + QStringLiteral("Sheet"));
    // The window has the room a page asks for from the start, not when it is shown.
    if (info.Room.isValid()) sheet->setMinimumSize(info.Room);
    auto link = std::make_unique<TTabLink>();
    link->Sheet = sheet;
    link->TabInfo = info;
    // Links are held by pointer so that their addresses stay put when the vector grows:
    // BuildTabForm hands a page the address of its link's TabInfo.
    m_links.push_back(std::move(link));
  }
}

TTabLink* TPatientForm::LinkOf(const QWidget* sheet) const {
  for (const auto& link : m_links)
    if (sheet && link->Sheet == sheet) return link.get();
  return nullptr;
}

TPatientTabForm* TPatientForm::TabFormOf(const QString& caption) const {
  for (int i = 0; i < m_pageControl->count(); ++i)
    if (m_pageControl->tabText(i).compare(caption, Qt::CaseInsensitive) == 0)
      if (const TTabLink* link = LinkOf(m_pageControl->widget(i))) return link->TabForm.data();
  return nullptr;
}

void TPatientForm::SetPatientID(int32_t patientID) {
  // Before the first load the ID is -1, so 0 passes this test and starts a new patient. If
  // LoadPatient throws, the old snapshot is kept.
  if (patientID == m_bundle->GetPatientID()) return;
  m_bundle->LoadPatient(patientID);
  KeepBundleState();
}

QList<QByteArray> TPatientForm::BundleState() {
  QList<QByteArray> state;
  if (const auto patient = std::dynamic_pointer_cast<IDataObject>(m_bundle->GetPatient()))
    state << DataObjectBytes(*patient);
  // Without a patient that is a data object the list is empty, and two empty lists compare as
  // unchanged.
  return state;
}

void TPatientForm::KeepBundleState() { m_keptState = BundleState(); }

bool TPatientForm::HasChanges() {
  bool pageChanged = false;
  ForEachTabForm([&pageChanged](TPatientTabForm& page) { pageChanged = pageChanged || page.HasChanges(); });
  return pageChanged || BundleState() != m_keptState;
}

void TPatientForm::ShowTab(const QString& caption) {
  if (caption.isEmpty()) return;
  for (int i = 0; i < m_pageControl->count(); ++i) {
    if (m_pageControl->tabText(i).compare(caption, Qt::CaseInsensitive) == 0) {
      m_pageControl->setCurrentIndex(i);
      return;
    }
  }
}

int TPatientForm::ShowModal() {
  // reject() closes without asking while the result is mrOk, so the result of an earlier OK must
  // not linger.
  setResult(0);
  // QDialog::reject ends exec with 0, which becomes mrCancel (2) here.
  return exec() == mrOk ? mrOk : mrCancel;
}

void TPatientForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring a minimised window, and
  // need no page built.
  if (!event->spontaneous()) TabShow(m_pageControl->currentWidget());
}

void TPatientForm::TabShow(QWidget* sheet) {
  TTabLink* link = LinkOf(sheet);
  if (!link) return;
  try {
    if (link->TabForm)
      link->TabForm->setGeometry(sheet->contentsRect());
    else
      link->TabForm = BuildTabForm(sheet, link->TabInfo);
  } catch (const std::exception& e) {
    ShowAndLogException(e, MessageKind::Error);
  }
}

TPatientTabForm* TPatientForm::BuildTabForm(QWidget* sheet, const TTabInfo& info) {
  if (!sheet || m_pageControl->indexOf(sheet) < 0 || !info.TabFormClass) return nullptr;
  // The page is owned here until release(), so an exception in any later step frees it and leaves
  // the link empty for another try.
  std::unique_ptr<TPatientTabForm> page(info.TabFormClass(this, sheet));
  if (!page) return nullptr;
  // The state and the OK handler go in before the bundle, because SetBundle makes the page load
  // its patient at once.
  page->SetApplicationState(m_applicationState);
  page->SetOnOK([this](QObject* sender) { OKClick(sender); });
  page->SetBundle(m_bundle);
  if (!sheet->layout()) new QVBoxLayout(sheet);
  sheet->layout()->setContentsMargins(0, 0, 0, 0);
  sheet->layout()->addWidget(page.get());
  page->setVisible(true);
  page->setGeometry(sheet->contentsRect());
  if (const TTabLink* link = LinkOf(sheet)) page->SetTabInfo(&link->TabInfo);
  FitPages();
  return page.release();
}

void TPatientForm::FitPages() {
  // The sizes are the window's on its home system's font; a wider font here must not
  // squeeze a page's captions and fields under each other, so the window grows to
  // what its pages need. The tab widget has no layout of its own: the window's layout
  // hears of a page built into a sheet only when told that the tab widget's size changed.
  m_pageControl->updateGeometry();
  layout()->activate();
  const QSize needed = layout()->minimumSize();
  // Sizes only grow. If the pages need 700 by 450 and the window is 662 by 513, the minimum
  // becomes 700 by 479 and the window 700 by 513.
  setMinimumSize(QSize(MinWidth, MinHeight).expandedTo(needed));
  resize(size().expandedTo(needed));
}

void TPatientForm::ForEachTabForm(const std::function<void(TPatientTabForm&)>& method) const {
  // Walks the tabs rather than m_links so that pages are called in the order shown.
  for (int i = 0; i < m_pageControl->count(); ++i) {
    const TTabLink* link = LinkOf(m_pageControl->widget(i));
    if (link && link->TabForm) method(*link->TabForm);
  }
}

void TPatientForm::StoreAll() {
  ForEachTabForm([](TPatientTabForm& page) { page.StoreChanges(); });
}

void TPatientForm::AfterSaveAll() {
  ForEachTabForm([](TPatientTabForm& page) { page.ChangesSaved(); });
}

void TPatientForm::Save() {
  const QScopedValueRollback<bool> saving(m_saving, true);
  // The order matters: pages must write their edits before the bundle is saved, and the snapshot
  // is taken last so that it includes what the save and AfterSaveAll changed. An exception at any
  // step skips the rest, so the old snapshot stands, while m_saving is still reset.
  StoreAll();
  m_bundle->Save();
  AfterSaveAll();
  KeepBundleState();
}

void TPatientForm::OKClick(QObject*) {
  try {
    Save();
  } catch (const std::exception& e) {
    ShowApplicationException(e);
    return;
  }
  done(mrOk);
}

void TPatientForm::reject() {
  if (result() == mrOk) {
    done(mrOk);
    return;
  }
  bool changed = true;
  try {
    changed = HasChanges();
  } catch (const std::exception& e) {
    // What cannot be compared is asked about.
    WriteAppLogException(e);
  }
  if (!changed) {
    QDialog::reject();
    return;
  }
  const MessageButton answer =
      UserInteraction::messageBox(SaveChangesText, windowTitle(), MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No | MessageButton::Cancel);
  if (answer == MessageButton::Yes) {
    try {
      Save();
    } catch (const std::exception& e) {
      ShowApplicationException(e);
      return;
    }
  } else if (answer != MessageButton::No) {
    // Any answer but Yes or No, including a dismissed question, keeps the window open with its
    // edits.
    return;
  }
  QDialog::reject();
}

void TPatientForm::BundleChanged() {
  const auto patient = m_bundle->GetPatient();
  if (!patient) return;
  setWindowTitle(m_bundle->GetPatientID() != 0 ? patient->GetFullName() : NewPatientText);
}

void TPatientForm::keyPressEvent(QKeyEvent* event) {
  // Ctrl+Tab and Ctrl+Shift+Tab change page wherever the focus is.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  // Qt reports Shift+Tab as Key_Backtab, so both keys are tested.
  if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && modifiers.testFlag(Qt::ControlModifier)) {
    nextPage(event->key() == Qt::Key_Backtab || modifiers.testFlag(Qt::ShiftModifier) ? -1 : 1);
    return;
  }
  if (event->key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
    help();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TPatientForm::help() {
  try {
    ApplicationHelpRequest();
  } catch (const std::exception& e) {
    ShowApplicationException(e);
  }
}

void TPatientForm::nextPage(int step) {
  const int count = m_pageControl->count();
  if (count == 0) return;
  // Adding count keeps the sum from going negative. With 4 pages, stepping back from page 0 gives
  // (0 - 1 + 4) % 4 = 3, and stepping on from page 3 gives (3 + 1 + 4) % 4 = 0.
  m_pageControl->setCurrentIndex((m_pageControl->currentIndex() + step + count) % count);
}

/*
 * Edits one category through the dialog's controls, leaving the category itself alone until OK.
 * SetCategory loads it into the controls by way of ShowCategory and LoadCategory; OKButtonClick
 * writes the controls back with StoreCategory and accepts. The re-categorisation target is the
 * exception to this: it lives in m_deferTo, and the panel merely shows its name. A target from the
 * category or from the picker goes through SetDeferTo, which checks it before taking it.
 */
#include "shell/EditCategoryFrm.h"

#include "model/Appointments.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

TEditCategoryForm::TEditCategoryForm(QWidget* owner)
    : QDialog(owner), RunDialog([](QDialog& dialog) { return dialog.exec(); }) {
  setWindowTitle(QStringLiteral("Edit Category"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_nameEdit = new QLineEdit;
  m_nameEdit->setObjectName(QStringLiteral("NameEdit"));
  auto* nameLabel = new QLabel(QStringLiteral("&Name"));
  nameLabel->setBuddy(m_nameEdit);

  m_deferToPanel = new QLabel;
  m_deferToPanel->setObjectName(QStringLiteral("DeferToPanel"));
  m_deferToPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  m_deferToPanel->setToolTip(QStringLiteral("Re-categorise the current category to this other category"));
  m_dropDownButton = new QToolButton;
  m_dropDownButton->setObjectName(QStringLiteral("DropDownButton"));
  m_dropDownButton->setText(QStringLiteral("..."));
  m_dropDownButton->setEnabled(false);
  // The button sits inside the panel, at its right end.
  auto* panelLayout = new QHBoxLayout(m_deferToPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->addStretch(1);
  panelLayout->addWidget(m_dropDownButton);
  m_deferToPanel->setMinimumHeight(m_nameEdit->sizeHint().height());
  auto* deferLabel = new QLabel(QStringLiteral("&Re-categorise as"));
  deferLabel->setBuddy(m_dropDownButton);
  deferLabel->setToolTip(m_deferToPanel->toolTip());

  m_visibleCheckBox = new QCheckBox(QStringLiteral("&Visible"));
  m_visibleCheckBox->setObjectName(QStringLiteral("VisibleCheckBox"));
  m_visibleCheckBox->setToolTip(QStringLiteral("Category can be seleceted from the appointment book popup menu"));
  m_sensitiveCheckBox = new QCheckBox(QStringLiteral("&Sensitive"));
  m_sensitiveCheckBox->setObjectName(QStringLiteral("SensitiveCheckBox"));
  m_sensitiveCheckBox->setToolTip(QStringLiteral("Setting this prevents the category from appearing in the appointment book"));
  m_appendixCheckBox = new QCheckBox(QStringLiteral("&Detail in appendix"));
  m_appendixCheckBox->setObjectName(QStringLiteral("AppendixCheckBox"));
  m_appendixCheckBox->setToolTip(QStringLiteral("Give details on square-bracketed notes in statistical report appendix"));

  m_okButton = new QPushButton(QStringLiteral("OK"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_okButton->setDefault(true);
  m_okButton->setEnabled(false);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_cancelButton->setObjectName(QStringLiteral("Button2"));

  auto* grid = new QGridLayout;
  grid->addWidget(nameLabel, 0, 0);
  grid->addWidget(m_nameEdit, 0, 1);
  grid->addWidget(deferLabel, 1, 0);
  grid->addWidget(m_deferToPanel, 1, 1);
  grid->addWidget(m_visibleCheckBox, 2, 1);
  grid->addWidget(m_sensitiveCheckBox, 3, 1);
  grid->addWidget(m_appendixCheckBox, 4, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setFixedSize(DesignWidth, DesignHeight);

  connect(m_nameEdit, &QLineEdit::textChanged, this, &TEditCategoryForm::NameEditChange);
  connect(m_okButton, &QPushButton::clicked, this, &TEditCategoryForm::OKButtonClick);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_dropDownButton, &QToolButton::clicked, this, &TEditCategoryForm::DropDownButtonClick);
  // Puts the dialog in its state for no category; OK is disabled as long as m_category is null.
  ClearControls();
}

TEditCategoryForm::~TEditCategoryForm() = default;

// Sets the source without looking again at a target already shown, which is why the source has to
// come first.
void TEditCategoryForm::SetCategories(const std::shared_ptr<IAppointmentPrefs>& categories) {
  if (categories == m_categories) return;
  m_categories = categories;
  m_dropDownButton->setEnabled(m_categories != nullptr);
}

// Passing the category already held does nothing, so its fields are not read again and unsaved
// typing stays.
void TEditCategoryForm::SetCategory(TCategory* category) {
  if (category == m_category) return;
  m_category = category;
  ShowCategory();
}

void TEditCategoryForm::ShowCategory() {
  if (m_category)
    LoadCategory();
  else
    ClearControls();
  // Set here as well as in NameEditChange, because a line edit does not signal textChanged when
  // the new name equals the text it already holds.
  m_okButton->setEnabled(m_category && !m_nameEdit->text().trimmed().isEmpty());
}

void TEditCategoryForm::ClearControls() {
  m_nameEdit->clear();
  m_visibleCheckBox->setChecked(true);
  m_sensitiveCheckBox->setChecked(false);
  m_appendixCheckBox->setChecked(false);
}

// Copies the category into the controls. The sensitive box shows the effective state, inherited or
// own, and is locked when the parent is sensitive, since the category cannot undo that itself.
void TEditCategoryForm::LoadCategory() {
  m_nameEdit->setText(m_category->Text);
  m_visibleCheckBox->setChecked(m_category->Visible);
  m_sensitiveCheckBox->setChecked(m_category->IsSensitive());
  m_sensitiveCheckBox->setEnabled(!m_category->ParentIsSensitive());
  m_appendixCheckBox->setChecked(m_category->Appendix);
  // The target is checked afresh for every category shown.
  m_deferTo = 0;
  // With m_deferTo at 0 the panel is emptied first. The reset also matters to SetDeferTo, which
  // returns early for an unchanged ID: two categories in a row that both defer to 12 would
  // otherwise skip the check for the second. If the check raises, 0 remains, and OK then stores
  // "no target".
  showDeferTo();
  try {
    SetDeferTo(m_category->DeferTo);
  } catch (const EArvaleError& e) {
    UserInteraction::messageBox(e.message(), windowTitle(), MessageKind::Warning, MessageButton::Ok);
  }
}

// Writes the controls back. The name is stored as typed, outer blanks included, though OK requires
// something other than blanks in it. The sensitive flag is left out under a sensitive parent
// because the box then shows the inherited state, and storing it would make that the category's
// own.
void TEditCategoryForm::StoreCategory() {
  if (!m_category) return;
  m_category->Text = m_nameEdit->text();
  m_category->Visible = m_visibleCheckBox->isChecked();
  // An inherited sensitivity leaves the category's own flag as it was.
  if (!m_category->ParentIsSensitive()) m_category->Sensitive = m_sensitiveCheckBox->isChecked();
  m_category->Appendix = m_appendixCheckBox->isChecked();
  m_category->DeferTo = m_deferTo;
}

void TEditCategoryForm::SetDeferTo(int32_t id) {
  if (id == m_deferTo) return;
  // Only positive IDs are checked; 0 means no target. The check comes before the assignment, so
  // when it raises, both the old target and its shown name stay.
  if (id > 0) ValidateDeferTo(id);
  m_deferTo = id;
  showDeferTo();
}

// Checks against the category being edited and the source; whichever of them is not set yet is
// left out of the check. Category 7 deferring to 7 is refused before the source is asked.
void TEditCategoryForm::ValidateDeferTo(int32_t id) const {
  if (m_category && id == m_category->ID) throw EArvaleError(QStringLiteral("A category cannot defer to itself"));
  if (m_categories && !m_categories->FindCategory(id))
    throw EArvaleError(Format(u"Category %d does not exist", {id}));
}

// Shows an empty panel when there is no target, no source, or no category with that ID.
void TEditCategoryForm::showDeferTo() {
  TCategory* target = m_deferTo > 0 && m_categories ? m_categories->FindCategory(m_deferTo) : nullptr;
  m_deferToPanel->setText(target ? target->Text : QString());
}

void TEditCategoryForm::NameEditChange() {
  m_okButton->setEnabled(m_category && !m_nameEdit->text().trimmed().isEmpty());
}

void TEditCategoryForm::OKButtonClick() {
  StoreCategory();
  accept();
}

// Opens the category tree with the present target preselected and takes over what is picked there.
// Cancelling changes nothing, while accepting with nothing selected sets the target to 0.
void TEditCategoryForm::DropDownButtonClick() {
  if (!m_categories) return;
  // Destroys the picker on every way out, exceptions included, so Picker() is null again. The tree
  // and its items belong to the picker, so they must be read before this method returns.
  const auto release = qScopeGuard([this] { m_picker.reset(); });
  m_picker = std::make_unique<TPopupTreeViewForm>();
  m_picker->setWindowTitle(QStringLiteral("Select a Category"));
  QTreeWidget& tree = *m_picker->TreeView();
  FillTreeView(tree, *m_categories->GetRootCategory(), true);
  tree.expandAll();
  if (m_deferTo != 0) {
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
      const TCategory* category = CategoryOfNode(*it);
      if (category && category->ID == m_deferTo) {
        m_picker->Preselect(*it);
        break;
      }
    }
  }
  if (RunDialog(*m_picker) != QDialog::Accepted) return;
  const QList<QTreeWidgetItem*> selected = tree.selectedItems();
  const TCategory* picked = selected.isEmpty() ? nullptr : CategoryOfNode(selected.first());
  SetDeferTo(picked ? picked->ID : 0);
}

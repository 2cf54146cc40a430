/*
 * Edits one chart treatment in a dialog, on controls that hold a copy until OK writes it back.
 * SetTreatment fills the controls from the treatment; OKButtonClick stores them into the same
 * object and accepts, so a cancelled dialog leaves the treatment as it was. In between, the change
 * handlers carry an icon, caption or surfaces text from one quadrant to the others while the
 * matching link box is ticked. They share m_filling, which keeps text set by the dialog itself
 * from being linked. Icon items, drawer and code look-up have to be set before SetTreatment, which
 * already uses them.
 */
#include "patient/ChartTreatmentFrm.h"

#include "model/ChartButtons.h"
#include "model/eDentalUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

namespace {

// Surfaces are typed in either case and shown in upper case.
class TUpperCaseValidator : public QValidator {
public:
  using QValidator::QValidator;
  // The line edit takes over the changed input, so a typed "mod" appears as "MOD". Nothing is
  // refused here; the letters are interpreted only when OK parses the text.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// The blocks as the mouth is seen from the front: upper right top left, upper left
// top right, lower right bottom left, lower left bottom right.
struct TBlockPlace {
  // The quadrant is the number in the control names and the handlers; row and column place the
  // block in the group's grid, counted without the row of link boxes.
  int quadrant;
  const char* caption;
  int row, column;
};
// The table is ordered by quadrant, not by place: quadrant 3 sits bottom right and quadrant 4
// bottom left.
constexpr TBlockPlace BlockPlaces[] = {
    {1, "Upper right", 0, 0}, {2, "Upper left", 0, 1}, {3, "Lower left", 1, 1}, {4, "Lower right", 1, 0}};

}  // namespace

TChartTreatmentForm::TChartTreatmentForm(QWidget* parent)
    : QDialog(parent),
      m_codeEdit(new QLineEdit),
      m_descriptionEdit(new QLineEdit),
      m_modifierCombo(new QComboBox),
      m_toothSpecific(new QCheckBox(QStringLiteral("Tooth specific"))),
      m_iconCheck(new QCheckBox(QStringLiteral("Show icon on chart"))),
      m_iconGroup(new QGroupBox(QStringLiteral(" Chart Icon "))),
      m_linkIcons(new QCheckBox(QStringLiteral("Link icons"))),
      m_linkCaptions(new QCheckBox(QStringLiteral("Link captions"))),
      m_linkSurfaces(new QCheckBox(QStringLiteral("Link surfaces"))),
      m_okButton(new QPushButton(QStringLiteral("OK"))),
      m_cancelButton(new QPushButton(QStringLiteral("Cancel"))) {
  setObjectName(QStringLiteral("ChartTreatmentForm"));
  setWindowTitle(QStringLiteral("Chart Button Treatment"));
  m_codeEdit->setObjectName(QStringLiteral("CodeEdit"));
  m_descriptionEdit->setObjectName(QStringLiteral("DescriptionEdit"));
  m_modifierCombo->setObjectName(QStringLiteral("ModifierCombo"));
  m_modifierCombo->setEditable(true);
  m_toothSpecific->setObjectName(QStringLiteral("ToothSpecificCheckbox"));
  m_iconCheck->setObjectName(QStringLiteral("IconCheckbox"));
  m_iconGroup->setObjectName(QStringLiteral("IconGroup"));
  m_linkIcons->setObjectName(QStringLiteral("LinkIconsCheck"));
  m_linkCaptions->setObjectName(QStringLiteral("LinkCaptionsCheck"));
  m_linkSurfaces->setObjectName(QStringLiteral("LinkSurfacesCheck"));
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));

  auto* sheets = new QTabWidget(this);
  auto* sheet = new QWidget;
  sheets->addTab(sheet, QStringLiteral("Treatment"));

  auto* fields = new QGridLayout;
  const auto addField = [&](int row, const QString& caption, QWidget* control) {
    auto* label = new QLabel(caption);
    label->setBuddy(control);
    fields->addWidget(label, row, 0);
    fields->addWidget(control, row, 1);
    return label;
  };
  addField(0, QStringLiteral("&Code"), m_codeEdit);
  addField(1, QStringLiteral("&Description"), m_descriptionEdit);
  // The modifier row is built but hidden. The combo is still filled by loadTreatment and read by
  // OKButtonClick, so a stored modifier survives an edit although the user never sees it.
  QLabel* modifierLabel = addField(2, QStringLiteral("&Modifier Code"), m_modifierCombo);
  modifierLabel->hide();
  m_modifierCombo->hide();
  m_codeEdit->setMaximumWidth(100);

  auto* options = new QHBoxLayout;
  options->addWidget(m_toothSpecific);
  options->addWidget(m_iconCheck);
  options->addStretch();

  auto* group = new QGridLayout(m_iconGroup);
  auto* links = new QHBoxLayout;
  links->addWidget(m_linkIcons);
  links->addWidget(m_linkCaptions);
  links->addWidget(m_linkSurfaces);
  links->addStretch();
  // The link boxes take grid row 0 across both columns, which is why the blocks below are placed
  // at place.row + 1.
  group->addLayout(links, 0, 0, 1, 2);
  for (const TBlockPlace& place : BlockPlaces) {
    auto* block = new QGroupBox(QString::fromLatin1(place.caption));
    auto* blockLayout = new QGridLayout(block);
    auto* icons = new TIconCombo;
    icons->setObjectName(QStringLiteral("IconCombo%1").arg(place.quadrant));
    auto* caption = new QLineEdit;
    caption->setObjectName(QStringLiteral("CaptionEdit%1").arg(place.quadrant));
    caption->setMaxLength(TChartTreatmentInfo::MaxCaptionLength);
    auto* surfaces = new QLineEdit;
    surfaces->setObjectName(QStringLiteral("SurfacesEdit%1").arg(place.quadrant));
    surfaces->setMaxLength(TChartTreatmentInfo::MaxCaptionLength);
    // The validator is a child of its edit and is deleted with it.
    surfaces->setValidator(new TUpperCaseValidator(surfaces));
    // The icon list spans both rows, beside the caption line and the surfaces line.
    blockLayout->addWidget(icons, 0, 0, 2, 1);
    blockLayout->addWidget(new QLabel(QStringLiteral("Caption")), 0, 1);
    blockLayout->addWidget(caption, 0, 2);
    blockLayout->addWidget(new QLabel(QStringLiteral("Surfaces")), 1, 1);
    blockLayout->addWidget(surfaces, 1, 2);
    icons->setMinimumWidth(72);
    caption->setMaximumWidth(80);
    surfaces->setMaximumWidth(80);
    group->addWidget(block, place.row + 1, place.column);
  }
  // The blocks by name, in quadrant order.
  for (int q = 1; q <= QuadrantCount; ++q) {
    // The search goes through all levels below the group, so it finds the controls inside the
    // blocks. It depends on the object names given above: a name changed in one place only leaves
    // a null pointer here.
    m_iconCombos[std::size_t(q - 1)] = m_iconGroup->findChild<TIconCombo*>(QStringLiteral("IconCombo%1").arg(q));
    m_captionEdits[std::size_t(q - 1)] = m_iconGroup->findChild<QLineEdit*>(QStringLiteral("CaptionEdit%1").arg(q));
    m_surfacesEdits[std::size_t(q - 1)] = m_iconGroup->findChild<QLineEdit*>(QStringLiteral("SurfacesEdit%1").arg(q));
    // QComboBox::activated comes from the user's choice only, not from setCurrentIndex. Setting
    // the other lists in IconComboClick therefore does not call the handler again.
    connect(IconCombo(q), &QComboBox::activated, this, [this, q] { IconComboClick(q); });
    // textChanged also fires for setText, unlike the signal of the icon lists. This is why the
    // text handlers need m_filling.
    connect(CaptionEdit(q), &QLineEdit::textChanged, this, [this, q] { CaptionEditChange(q); });
    connect(SurfacesEdit(q), &QLineEdit::textChanged, this, [this, q] { SurfacesEditChange(q); });
  }

  auto* sheetLayout = new QVBoxLayout(sheet);
  sheetLayout->addLayout(fields);
  sheetLayout->addLayout(options);
  sheetLayout->addWidget(m_iconGroup);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sheets);
  layout->addLayout(buttons);

  m_okButton->setDefault(true);
  // OK stays off until loadTreatment has a treatment to write to.
  m_okButton->setEnabled(false);
  connect(m_okButton, &QPushButton::clicked, this, &TChartTreatmentForm::OKButtonClick);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // This fires when loadTreatment sets the code too, so a look-up runs on loading as well as on
  // typing.
  connect(m_codeEdit, &QLineEdit::textChanged, this, &TChartTreatmentForm::CodeEditChange);
  // QCheckBox::clicked is not sent by setChecked. Loading a treatment with linked icons therefore
  // does not copy the first quadrant over the others.
  connect(m_linkIcons, &QCheckBox::clicked, this, &TChartTreatmentForm::LinkIconsCheckClick);
  connect(m_linkCaptions, &QCheckBox::clicked, this, &TChartTreatmentForm::LinkCaptionsCheckClick);
  connect(m_linkSurfaces, &QCheckBox::clicked, this, &TChartTreatmentForm::LinkSurfacesCheckClick);
}

// The lists all get the same items in the same order; IconComboClick relies on that when it copies
// an index instead of an ID.
void TChartTreatmentForm::SetIconItems(const TIconCombo::TItems& items) {
  for (TIconCombo* combo : m_iconGroup->findChildren<TIconCombo*>()) combo->SetItems(items);
}

void TChartTreatmentForm::SetIconDrawer(const TIconCombo::TItemDrawer& drawer) {
  for (TIconCombo* combo : m_iconGroup->findChildren<TIconCombo*>()) combo->SetDrawer(drawer);
}

// The treatment is only pointed to, not owned, and must outlive its use in the dialog. Passing the
// one already shown does not reload it, so edits under way are kept.
void TChartTreatmentForm::SetTreatment(TChartTreatmentInfo* treatment) {
  if (treatment == m_treatment) return;
  m_treatment = treatment;
  loadTreatment();
}

// Without a treatment only OK is switched off; the controls keep what they showed.
void TChartTreatmentForm::loadTreatment() {
  m_okButton->setEnabled(m_treatment != nullptr);
  if (!m_treatment) return;
  // The stored description replaces what the code's look-up put there.
  m_codeEdit->setText(m_treatment->TreatmentCode);
  // The link boxes may still be ticked from before. Without the flag, setting quadrant 2 to "B"
  // would then overwrite the "A" just put into quadrant 1.
  m_filling = true;
  m_descriptionEdit->setText(m_treatment->Description);
  m_modifierCombo->setEditText(m_treatment->Modifier);
  for (int q = 1; q <= QuadrantCount; ++q) {
    IconCombo(q)->SelectID(m_treatment->GetIconID(q));
    CaptionEdit(q)->setText(m_treatment->GetCaption(q));
    SurfacesEdit(q)->setText(TeDentalUtils::SurfacesText(m_treatment->GetSurfaceInfo(q)));
  }
  const TChartOptions& options = m_treatment->Options;
  m_toothSpecific->setChecked(options.Contains(coToothSpecific));
  m_iconCheck->setChecked(options.Contains(coIcon));
  m_linkIcons->setChecked(options.Contains(coLinkIcons));
  m_linkCaptions->setChecked(options.Contains(coLinkCaptions));
  m_linkSurfaces->setChecked(options.Contains(coLinkSurfaces));
  m_filling = false;
}

// Each change of the code replaces the description, including one typed by hand. The description
// starts empty, so a code for which the look-up supplies none clears the field.
void TChartTreatmentForm::CodeEditChange() {
  if (!m_lookup) return;
  bool found = false;
  QString description;
  m_lookup(*this, m_codeEdit->text(), found, description);
  m_descriptionEdit->setText(description);
}

void TChartTreatmentForm::IconComboClick(int quadrant) {
  if (m_filling || !m_linkIcons->isChecked()) return;
  const int index = IconCombo(quadrant)->currentIndex();
  for (int q = 1; q <= QuadrantCount; ++q)
    if (q != quadrant) IconCombo(q)->setCurrentIndex(index);
}

// The flag is set while the other edits are filled, because each setText calls this handler again
// for its own quadrant, which would start another round of copying.
void TChartTreatmentForm::CaptionEditChange(int quadrant) {
  if (m_filling || !m_linkCaptions->isChecked()) return;
  const QString text = CaptionEdit(quadrant)->text();
  m_filling = true;
  for (int q = 1; q <= QuadrantCount; ++q)
    if (q != quadrant) CaptionEdit(q)->setText(text);
  m_filling = false;
}

void TChartTreatmentForm::SurfacesEditChange(int quadrant) {
  if (m_filling || !m_linkSurfaces->isChecked()) return;
  const QString text = SurfacesEdit(quadrant)->text();
  m_filling = true;
  for (int q = 1; q <= QuadrantCount; ++q)
    if (q != quadrant) SurfacesEdit(q)->setText(text);
  m_filling = false;
}

// Quadrant 1 is the source, so the loop starts at 2. The flag keeps the copied texts from being
// linked onwards.
void TChartTreatmentForm::copyFromFirst(const std::function<void(int quadrant)>& copy) {
  m_filling = true;
  for (int q = 2; q <= QuadrantCount; ++q) copy(q);
  m_filling = false;
}

// Ticking the box aligns the other quadrants with the first at once; unticking changes nothing and
// leaves them to be edited separately.
void TChartTreatmentForm::LinkIconsCheckClick() {
  if (!m_linkIcons->isChecked()) return;
  copyFromFirst([this](int q) { IconCombo(q)->setCurrentIndex(IconCombo(1)->currentIndex()); });
}

void TChartTreatmentForm::LinkCaptionsCheckClick() {
  if (!m_linkCaptions->isChecked()) return;
  copyFromFirst([this](int q) { CaptionEdit(q)->setText(CaptionEdit(1)->text()); });
}

void TChartTreatmentForm::LinkSurfacesCheckClick() {
  if (!m_linkSurfaces->isChecked()) return;
  copyFromFirst([this](int q) { SurfacesEdit(q)->setText(SurfacesEdit(1)->text()); });
}

// Nothing was written to the treatment before this point. The fields are stored first and accept()
// comes last, so the caller sees the finished treatment when the dialog returns Accepted.
void TChartTreatmentForm::OKButtonClick() {
  if (!m_treatment) return;
  m_treatment->TreatmentCode = m_codeEdit->text();
  m_treatment->Description = m_descriptionEdit->text();
  m_treatment->Modifier = m_modifierCombo->currentText();
  TChartOptions& options = m_treatment->Options;
  // Each box is paired with its option, and the loop both includes and excludes, so an unticked
  // box removes an option the treatment had.
  const std::pair<QCheckBox*, TChartOption> boxes[] = {{m_toothSpecific, coToothSpecific},
                                                       {m_iconCheck, coIcon},
                                                       {m_linkIcons, coLinkIcons},
                                                       {m_linkCaptions, coLinkCaptions},
                                                       {m_linkSurfaces, coLinkSurfaces}};
  for (const auto& [box, option] : boxes) {
    if (box->isChecked())
      options.Include(option);
    else
      options.Exclude(option);
  }
  for (int q = 1; q <= QuadrantCount; ++q) {
    // -1 stands for a list with nothing chosen and differs from 0, the ID of the "None" item.
    m_treatment->SetIconID(q, IconCombo(q)->SelectedID(-1));
    // The edit's maximum length already limits the text; cutting it here keeps the limit even if
    // the edit is set up differently.
    m_treatment->SetCaption(q, CaptionEdit(q)->text().left(TChartTreatmentInfo::MaxCaptionLength));
    m_treatment->SetSurfaceInfo(q, TeDentalUtils::ParseSurfaces(SurfacesEdit(q)->text()));
  }
  accept();
}

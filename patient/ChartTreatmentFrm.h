#pragma once
// "Chart Button Treatment": the dialog in which one treatment of a chart treatment
// button is edited in place: its code, description and options, and per quadrant of
// the mouth the icon, caption and surfaces an item added for a tooth there is drawn
// with. The charting page fills its icon lists, gives it a code look-up and runs it.

#include "patient/ChartIcons.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TChartTreatmentInfo;

class TChartTreatmentForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int QuadrantCount = 4;
  // Answers whether the code is known and, when it is, its description.
  using TCodeLookup =
      std::function<void(TChartTreatmentForm& sender, const QString& code, bool& found, QString& description)>;

  explicit TChartTreatmentForm(QWidget* parent = nullptr);

  // Every icon list inside IconGroup gets the items, and is drawn by the drawer.
  void SetIconItems(const TIconCombo::TItems& items);
  void SetIconDrawer(const TIconCombo::TItemDrawer& drawer);
  void SetCodeLookup(TCodeLookup lookup) { m_lookup = std::move(lookup); }

  TChartTreatmentInfo* Treatment() const { return m_treatment; }
  // Shows the treatment (nothing for the one already shown); OK is enabled only with
  // a treatment.
  void SetTreatment(TChartTreatmentInfo* treatment);

  QLineEdit* CodeEdit() const { return m_codeEdit; }
  QLineEdit* DescriptionEdit() const { return m_descriptionEdit; }
  QComboBox* ModifierCombo() const { return m_modifierCombo; }
  QCheckBox* ToothSpecificCheckbox() const { return m_toothSpecific; }
  QCheckBox* IconCheckbox() const { return m_iconCheck; }
  QGroupBox* IconGroup() const { return m_iconGroup; }
  QCheckBox* LinkIconsCheck() const { return m_linkIcons; }
  QCheckBox* LinkCaptionsCheck() const { return m_linkCaptions; }
  QCheckBox* LinkSurfacesCheck() const { return m_linkSurfaces; }
  // Quadrants 1 to 4.
  TIconCombo* IconCombo(int quadrant) const { return m_iconCombos[std::size_t(quadrant - 1)]; }
  QLineEdit* CaptionEdit(int quadrant) const { return m_captionEdits[std::size_t(quadrant - 1)]; }
  QLineEdit* SurfacesEdit(int quadrant) const { return m_surfacesEdits[std::size_t(quadrant - 1)]; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

  void CodeEditChange();
  void IconComboClick(int quadrant);
  void CaptionEditChange(int quadrant);
  void SurfacesEditChange(int quadrant);
  void LinkIconsCheckClick();
  void LinkCaptionsCheckClick();
  void LinkSurfacesCheckClick();
  // The edits written into the treatment; the dialog closes with OK.
  void OKButtonClick();

private:
  void loadTreatment();
  void copyFromFirst(const std::function<void(int quadrant)>& copy);

  TChartTreatmentInfo* m_treatment = nullptr;
  TCodeLookup m_lookup;
  // Set while the dialog itself fills the controls: nothing is linked then.
  bool m_filling = false;

  QLineEdit* m_codeEdit;
  QLineEdit* m_descriptionEdit;
  QComboBox* m_modifierCombo;
  QCheckBox* m_toothSpecific;
  QCheckBox* m_iconCheck;
  QGroupBox* m_iconGroup;
  QCheckBox* m_linkIcons;
  QCheckBox* m_linkCaptions;
  QCheckBox* m_linkSurfaces;
  std::array<TIconCombo*, QuadrantCount> m_iconCombos{};
  std::array<QLineEdit*, QuadrantCount> m_captionEdits{};
  std::array<QLineEdit*, QuadrantCount> m_surfacesEdits{};
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};

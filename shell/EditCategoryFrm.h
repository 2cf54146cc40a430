#pragma once
// The dialog in which one appointment category is edited: its name, whether it shows
// in the book's menu, whether it is sensitive, whether its bracketed notes go to the
// report appendix, and the category its appointments are re-categorised as, picked
// from the tree of visible categories (TPopupTreeViewForm).
//
// Give the category source (SetCategories) before the category (SetCategory): the
// category's target is checked against the source and its name read from it when the
// category is shown.

#include "shell/PopupTreeViewFrm.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class IAppointmentPrefs;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TCategory;

class TEditCategoryForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int DesignWidth = 345;
  static constexpr int DesignHeight = 211;

  explicit TEditCategoryForm(QWidget* owner = nullptr);
  ~TEditCategoryForm() override;

  // The tree the re-categorisation target is picked from and checked against; the
  // "..." button is enabled exactly when one is given.
  void SetCategories(const std::shared_ptr<IAppointmentPrefs>& categories);
  // The category edited (not owned); shown at once.
  void SetCategory(TCategory* category);
  TCategory* GetCategory() const { return m_category; }

  virtual void ShowCategory();
  virtual void ClearControls();
  // A stored target that names the category itself or a category that does not
  // exist is dropped with a warning: the editor opens with no target.
  virtual void LoadCategory();
  virtual void StoreCategory();

  // The chosen re-categorisation target (0: none).
  int32_t GetDeferTo() const { return m_deferTo; }
  // EArvaleError (see ValidateDeferTo) for a bad target; the old one stays then.
  void SetDeferTo(int32_t id);
  // EArvaleError "A category cannot defer to itself", or "Category %d does not exist"
  // when the source cannot find it.
  void ValidateDeferTo(int32_t id) const;

  void NameEditChange();
  void OKButtonClick();
  // Picks the target from the visible categories; a bad pick raises and the old
  // target stays.
  void DropDownButtonClick();

  // Runs the picker modally and answers its result; exec() unless a test replaces it.
  std::function<int(QDialog&)> RunDialog;
  // The picker while it is open.
  TPopupTreeViewForm* Picker() const { return m_picker.get(); }

  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLabel* DeferToPanel() const { return m_deferToPanel; }
  QToolButton* DropDownButton() const { return m_dropDownButton; }
  QCheckBox* VisibleCheckBox() const { return m_visibleCheckBox; }
  QCheckBox* SensitiveCheckBox() const { return m_sensitiveCheckBox; }
  QCheckBox* AppendixCheckBox() const { return m_appendixCheckBox; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  void showDeferTo();

  QLineEdit* m_nameEdit;
  QLabel* m_deferToPanel;
  QToolButton* m_dropDownButton;
  QCheckBox* m_visibleCheckBox;
  QCheckBox* m_sensitiveCheckBox;
  QCheckBox* m_appendixCheckBox;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;

  TCategory* m_category = nullptr;
  std::unique_ptr<TPopupTreeViewForm> m_picker;
  std::shared_ptr<IAppointmentPrefs> m_categories;
  int32_t m_deferTo = 0;
};

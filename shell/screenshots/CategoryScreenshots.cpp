// Pictures of the category editor and the category picker.

#include "ui/Pictures.h"
#include "model/Appointments.h"
#include "shell/EditCategoryFrm.h"
#include "shell/PopupTreeViewFrm.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>

namespace {

TCategory* addNode(TComponent* owner, const char* text, int32_t id) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  return category.get();
}

}  // namespace

bool SaveCategoryScreenshots(const QDir& folder) {
  auto prefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = prefs->GetRootCategory();
  TCategory* treatment = addNode(root, "Treatment", 1);
  TCategory* fillings = addNode(treatment, "Fillings", 2);
  addNode(treatment, "Crowns", 3);
  addNode(treatment, "Extractions", 4);
  TCategory* priv = addNode(root, "Private", 5);
  priv->Sensitive = true;
  TCategory* whitening = addNode(priv, "Whitening", 6);
  TCategory* hidden = addNode(root, "Retired", 7);
  hidden->Visible = false;
  addNode(hidden, "Old recall", 8);
  addNode(root, "Recall", 9);
  fillings->DeferTo = 3;
  fillings->Appendix = true;
  (void)whitening;

  bool ok = true;
  TEditCategoryForm form;
  form.SetCategories(prefs);
  form.SetCategory(fillings);
  form.show();
  ok &= SaveWidgetPicture(form, folder, "category-editor.png");
  form.SetCategory(whitening);
  ok &= SaveWidgetPicture(form, folder, "category-editor-sensitive-parent.png");
  form.SetCategory(fillings);

  // The picker as the "..." button opens it, over the editor.
  form.RunDialog = [&](QDialog& dialog) {
    dialog.show();
    ok &= SaveWidgetPicture(dialog, folder, "category-picker.png");
    return int(QDialog::Rejected);
  };
  form.DropDownButtonClick();
  return ok;
}

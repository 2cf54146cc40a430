// Pictures of the category editor and the category picker.

#include "ui/Pictures.h"
#include "model/Appointments.h"
#include "shell/EditCategoryFrm.h"
#include "shell/PopupTreeViewFrm.h"
#include "shell/screenshots/CategoryNodes.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>

// Builds a small category tree, then takes the editor on two of its categories and the picker on
// top. A failed picture does not stop the later ones, but makes the result false.
bool SaveCategoryScreenshots(const QDir& folder) {
  auto prefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = prefs->GetRootCategory();
  TCategory* treatment = AddCategoryNode(root, "Treatment", 1);
  TCategory* fillings = AddCategoryNode(treatment, "Fillings", 2);
  AddCategoryNode(treatment, "Crowns", 3);
  AddCategoryNode(treatment, "Extractions", 4);
  TCategory* priv = AddCategoryNode(root, "Private", 5);
  priv->Sensitive = true;
  TCategory* whitening = AddCategoryNode(priv, "Whitening", 6);
  TCategory* hidden = AddCategoryNode(root, "Retired", 7);
  hidden->Visible = false;
  AddCategoryNode(hidden, "Old recall", 8);
  AddCategoryNode(root, "Recall", 9);
  // The ID of Crowns, a sibling under the same parent.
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
  // The picker opens from the category the editor holds, so Fillings is put back first.
  form.SetCategory(fillings);

  // The picker as the "..." button opens it, over the editor.
  form.RunDialog = [&](QDialog& dialog) {
    // Unlike a modal run, show returns at once, so the picture is taken without waiting for a
    // user. Rejected then ends the dialog as a cancel, with nothing picked.
    dialog.show();
    ok &= SaveWidgetPicture(dialog, folder, "category-picker.png");
    return int(QDialog::Rejected);
  };
  form.DropDownButtonClick();
  return ok;
}

// The category editor and the category picker, driven without showing them.

#include "model/Appointments.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/EditCategoryFrm.h"
#include "shell/PopupTreeViewFrm.h"
#include "shell/screenshots/CategoryNodes.h"
#include "shell/tests/ShellTestSupport.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedUserInteraction;


// Treatment (2): Fillings (4), Crowns (5); Private (3, sensitive): Whitening (6);
// Hidden (7, invisible): Secret (8); Recall (9).
std::shared_ptr<TAppointmentPrefs> makeCategories() {
  // Builds the tree afresh for every caller, so a test may change categories freely. The tests
  // keep the returned pointer in a local variable for as long as they use the raw TCategory
  // pointers found through it.
  auto prefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = prefs->GetRootCategory();
  TCategory* treatment = AddCategoryNode(root, "Treatment", 2);
  AddCategoryNode(treatment, "Fillings", 4);
  AddCategoryNode(treatment, "Crowns", 5);
  TCategory* priv = AddCategoryNode(root, "Private", 3);
  // The flag is set on the parent alone. Its child keeps Sensitive false in its own record and
  // gets the quality through the parent, which the load test relies on.
  priv->Sensitive = true;
  AddCategoryNode(priv, "Whitening", 6);
  TCategory* hidden = AddCategoryNode(root, "Hidden", 7);
  hidden->Visible = false;
  AddCategoryNode(hidden, "Secret", 8);
  AddCategoryNode(root, "Recall", 9);
  return prefs;
}

// Searches the whole tree, collapsed branches included, and passes over nodes that carry no
// category. Gives nullptr for an ID that isn't in the tree, such as an invisible category's.
QTreeWidgetItem* nodeOf(QTreeWidget& tree, int32_t id) {
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (const TCategory* c = CategoryOfNode(*it); c && c->ID == id) return *it;
  return nullptr;
}

// Lists a parent before its children, so the result shows the shape of the tree as well as its
// contents.
QStringList nodeTexts(QTreeWidget& tree) {
  QStringList texts;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) texts << (*it)->text(0);
  return texts;
}

}  // namespace

TEST(EditCategoryForm, HasItsTextsAndStartsEmpty) {
  TEditCategoryForm form;
  EXPECT_EQ(form.windowTitle(), "Edit Category");
  EXPECT_EQ(form.size(), QSize(345, 211));
  EXPECT_EQ(form.VisibleCheckBox()->text(), "&Visible");
  EXPECT_EQ(form.SensitiveCheckBox()->text(), "&Sensitive");
  EXPECT_EQ(form.AppendixCheckBox()->text(), "&Detail in appendix");
  EXPECT_EQ(form.DeferToPanel()->toolTip(), "Re-categorise the current category to this other category");
  EXPECT_TRUE(form.VisibleCheckBox()->isChecked());
  EXPECT_FALSE(form.OKButton()->isEnabled());
  EXPECT_TRUE(form.OKButton()->isDefault());
  EXPECT_FALSE(form.DropDownButton()->isEnabled());
  // A name alone isn't enough for OK: with no category set there is no record to write to, so the
  // button has to stay disabled.
  form.NameEdit()->setText("Typed without a category");
  EXPECT_FALSE(form.OKButton()->isEnabled());  // nothing to store into
  form.SetCategories(makeCategories());
  EXPECT_TRUE(form.DropDownButton()->isEnabled());
  form.SetCategories(nullptr);
  EXPECT_FALSE(form.DropDownButton()->isEnabled());
}

// Each case puts a category into a given stored state, loads it, checks what the form shows, then
// types, toggles the sensitivity box, presses OK and checks the record. The two stored targets
// that are not allowed must give a warning on loading and be stored as 0 after OK.
TEST(EditCategoryForm, LoadsAndStoresTheCategory) {
  struct Case {
    const char* what;
    int32_t id;
    int32_t deferTo;           // stored before
    // A null string and a blank one differ here: null leaves the loaded name alone, while blanks
    // are typed and have to disable OK.
    QString typed;             // null: the name is left as loaded
    bool sensitiveChecked;     // as loaded
    bool sensitiveEnabled;
    QString panel;             // as loaded
    QStringList warnings;
    bool okEnabled;            // after typing
    QString storedText;
    bool storedSensitive;      // after the box is toggled
    int32_t storedDeferTo;
  };
  const Case cases[] = {
      {"leading blanks are kept", 4, 5, "  Composite ", false, true, "Crowns", {}, true, "  Composite ", true, 5},
      {"blank name", 4, 0, "   ", false, true, "", {}, false, "", false, 0},
      {"sensitive parent", 6, 0, QString(), true, false, "", {}, true, "Whitening", false, 0},
      {"own sensitivity", 3, 9, QString(), true, true, "Recall", {}, true, "Private", false, 9},
      {"stored target is itself", 4, 4, QString(), false, true, "",
       {"A category cannot defer to itself"}, true, "Fillings", true, 0},
      {"stored target is missing", 5, 99, QString(), false, true, "", {"Category 99 does not exist"}, true, "Crowns",
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedUserInteraction ui;
    auto prefs = makeCategories();
    TCategory* category = prefs->FindCategory(c.id);
    // Written straight into the record, past the check that SetDeferTo makes, so that a target
    // which is the category itself or doesn't exist can be loaded at all.
    category->DeferTo = c.deferTo;
    TEditCategoryForm form;
    form.SetCategories(prefs);
    form.SetCategory(category);
    EXPECT_EQ(form.SensitiveCheckBox()->isChecked(), c.sensitiveChecked);
    EXPECT_EQ(form.SensitiveCheckBox()->isEnabled(), c.sensitiveEnabled);
    EXPECT_EQ(form.DeferToPanel()->text(), c.panel);
    // A bad stored target must not stop the category from loading. For category 5 with target 99
    // the panel is empty, the warning names 99, and the rest of the form stays usable.
    EXPECT_EQ(ui->messageTexts(), c.warnings);
    if (!c.warnings.isEmpty()) {
      EXPECT_EQ(ui->messages.front().kind, MessageKind::Warning);
    }
    if (!c.typed.isNull()) form.NameEdit()->setText(c.typed);
    EXPECT_EQ(form.OKButton()->isEnabled(), c.okEnabled);
    // toggle() works on a disabled box too, so this changes the box even where sensitivity is
    // inherited. In that case the record's own flag still has to stay false.
    form.SensitiveCheckBox()->toggle();  // ignored when inherited
    // With a blank name OK is disabled, so there is nothing stored to check for that case.
    if (!c.okEnabled) continue;
    form.OKButton()->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(category->Text, c.storedText);
    EXPECT_EQ(category->Sensitive, c.storedSensitive);
    EXPECT_EQ(category->DeferTo, c.storedDeferTo);
  }
}

TEST(EditCategoryForm, CancelChangesNothingAndANewCategoryStartsClear) {
  ScopedUserInteraction ui;
  auto prefs = makeCategories();
  TCategory* crowns = prefs->FindCategory(5);
  // Loading clears the bad target in the form but not in the record, so after Cancel the record
  // must still hold 99.
  crowns->DeferTo = 99;  // a stored bad target stays stored until OK
  crowns->Appendix = true;
  TEditCategoryForm form;
  form.SetCategories(prefs);
  form.SetCategory(crowns);
  EXPECT_TRUE(form.AppendixCheckBox()->isChecked());
  form.NameEdit()->setText("Bridges");
  form.VisibleCheckBox()->setChecked(false);
  form.CancelButton()->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(crowns->Text, "Crowns");
  EXPECT_TRUE(crowns->Visible);
  EXPECT_EQ(crowns->DeferTo, 99);

  // Taking the category away has to reset what the last one left behind: the typed name, the
  // cleared Visible box and the ticked appendix box.
  form.SetCategory(nullptr);
  EXPECT_EQ(form.NameEdit()->text(), "");
  EXPECT_TRUE(form.VisibleCheckBox()->isChecked());
  EXPECT_FALSE(form.AppendixCheckBox()->isChecked());
  EXPECT_FALSE(form.OKButton()->isEnabled());
}

TEST(EditCategoryForm, PickerOffersVisibleCategoriesAndPicksOnlyALeaf) {
  ScopedUserInteraction ui;
  auto prefs = makeCategories();
  TCategory* recall = prefs->FindCategory(9);
  recall->DeferTo = 5;
  TEditCategoryForm form;
  form.SetCategories(prefs);  // the source before the category
  form.SetCategory(recall);
  EXPECT_EQ(form.DeferToPanel()->text(), "Crowns");

  // A QPointer turns null when its object is deleted, so it shows after the dialog that the form
  // has freed the picker.
  QPointer<TPopupTreeViewForm> seen;
  // Runs in place of the modal loop while the picker exists. It selects nodes as a user would and
  // returns the picker's own result, which stays 0 until a leaf is selected.
  form.RunDialog = [&](QDialog& dialog) {
    auto& picker = static_cast<TPopupTreeViewForm&>(dialog);
    seen = &picker;
    EXPECT_EQ(form.Picker(), &picker);
    EXPECT_EQ(picker.windowTitle(), "Select a Category");
    QTreeWidget& tree = *picker.TreeView();
    // The invisible branch is missing together with its child, although the flag was set on the
    // parent alone.
    EXPECT_EQ(nodeTexts(tree), (QStringList{"Appointment Categories (0)", "Treatment (2)", "Fillings (4)",
                                            "Crowns (5)", "Private (3)", "Whitening (6)", "Recall (9)"}));
    // The current target is preselected, and that does not close the picker.
    EXPECT_EQ(tree.currentItem(), nodeOf(tree, 5));
    EXPECT_TRUE(tree.currentItem()->isSelected());
    EXPECT_EQ(picker.result(), 0);
    tree.setCurrentItem(nodeOf(tree, 2));  // a branch is only selected
    EXPECT_EQ(picker.result(), 0);
    tree.setCurrentItem(nodeOf(tree, 4));  // a leaf is picked
    return picker.result();
  };
  form.DropDownButton()->click();
  EXPECT_TRUE(seen.isNull());
  EXPECT_EQ(form.Picker(), nullptr);
  EXPECT_EQ(form.GetDeferTo(), 4);
  EXPECT_EQ(form.DeferToPanel()->text(), "Fillings");
  // The picked target lives in the form at first; the record keeps 5 until OK writes 4.
  EXPECT_EQ(recall->DeferTo, 5);  // until OK
  form.OKButton()->click();
  EXPECT_EQ(recall->DeferTo, 4);
}

// Covers how the form treats each outcome of the picker. A cancelled picker leaves target 5
// although leaf 4 was selected, an accepted one with no selection clears it to 0, and picking the
// category itself raises an error and leaves 5.
TEST(EditCategoryForm, PickerResults) {
  struct Case {
    const char* what;
    int32_t pick;  // 0: nothing selected
    int result;
    int32_t deferTo;
    QString panel;
    QString error;
  };
  const Case cases[] = {
      {"cancelled", 4, QDialog::Rejected, 5, "Crowns", ""},
      {"nothing selected", 0, QDialog::Accepted, 0, "", ""},
      {"the category itself", 9, QDialog::Accepted, 5, "Crowns", "A category cannot defer to itself"},
      {"another leaf", 6, QDialog::Accepted, 6, "Whitening", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto prefs = makeCategories();
    TCategory* recall = prefs->FindCategory(9);
    recall->DeferTo = 5;
    TEditCategoryForm form;
    form.SetCategories(prefs);
    form.SetCategory(recall);
    QPointer<TPopupTreeViewForm> seen;
    form.RunDialog = [&](QDialog& dialog) {
      auto& picker = static_cast<TPopupTreeViewForm&>(dialog);
      seen = &picker;
      QTreeWidget& tree = *picker.TreeView();
      // The picker opens with the current target preselected, so the case without a pick has to
      // clear that selection first.
      if (c.pick)
        tree.setCurrentItem(nodeOf(tree, c.pick));
      else
        tree.clearSelection();
      return c.result;
    };
    // The handler is called directly and not by a click, so that its exception reaches the catch
    // here without passing through a Qt signal.
    if (c.error.isEmpty()) {
      form.DropDownButtonClick();
    } else {
      try {
        form.DropDownButtonClick();
        ADD_FAILURE() << "no error";
      } catch (const EArvaleError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
    EXPECT_TRUE(seen.isNull());  // freed on every path
    EXPECT_EQ(form.Picker(), nullptr);
    EXPECT_EQ(form.GetDeferTo(), c.deferTo);
    EXPECT_EQ(form.DeferToPanel()->text(), c.panel);
  }
}

TEST(EditCategoryForm, TargetIsCheckedWhenSet) {
  auto prefs = makeCategories();
  TEditCategoryForm form;
  form.SetCategories(prefs);
  form.SetCategory(prefs->FindCategory(4));
  EXPECT_THROW(form.SetDeferTo(4), EArvaleError);
  EXPECT_THROW(form.SetDeferTo(42), EArvaleError);
  // Both refused calls must leave the target as it was, here 0.
  EXPECT_EQ(form.GetDeferTo(), 0);
  form.SetDeferTo(8);  // invisible categories exist all the same
  EXPECT_EQ(form.DeferToPanel()->text(), "Secret");
  form.SetDeferTo(0);
  EXPECT_EQ(form.DeferToPanel()->text(), "");
}

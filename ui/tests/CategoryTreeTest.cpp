// Filling a tree widget from a category tree.

#include "model/decl/TarvisIntf.h"
#include "ui/SharedWidgetRoutines.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds small category trees and checks what FillTreeView makes of them in a real tree widget.
// The widget is read back as indented captions, so one list comparison covers order, nesting and
// text. The tests go through a full and a visible-only fill, a fill under an existing node, and a
// fill whose node adder throws halfway.
std::shared_ptr<TCategory> add(TComponent* owner, const char* text, int32_t id, bool visible = true) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  category->Visible = visible;
  return category;
}

// Appointments (1) > Treatment (2) > Fillings (4), Private (5, hidden) > Crowns (7);
// Recall (3).
std::shared_ptr<TCategory> tree() {
  // The local pointers to the children end with this function. The owner passed to add keeps the
  // children, so holding the root is enough to hold the tree.
  auto root = add(nullptr, "Appointments", 1);
  auto treatment = add(root.get(), "Treatment", 2);
  add(treatment.get(), "Fillings", 4);
  auto priv = add(treatment.get(), "Private", 5, false);
  add(priv.get(), "Crowns", 7);
  add(root.get(), "Recall", 3);
  return root;
}

// The tree as indented captions, one line per node.
QStringList captions(QTreeWidget& widget) {
  QStringList lines;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* node, int depth) {
    lines.append(QString(depth * 2, u' ') + node->text(0));
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  for (int i = 0; i < widget.topLevelItemCount(); ++i) walk(widget.topLevelItem(i), 0);
  return lines;
}

TEST(CategoryTree, FormatNameWithNumber) {
  auto category = add(nullptr, "Check-up", 12);
  EXPECT_EQ(FormatNameWithNumber(*category), "Check-up (12)");
}

TEST(CategoryTree, FillsEveryOrOnlyVisibleCategories) {
  auto root = tree();
  QTreeWidget widget;
  widget.addTopLevelItem(new QTreeWidgetItem(QStringList{"old"}));
  // With no parent node given, the fill clears the widget first, so "old" must not appear in the
  // captions.
  FillTreeView(widget, *root, false);
  EXPECT_EQ(captions(widget),
            (QStringList{"Appointments (1)", "  Treatment (2)", "    Fillings (4)",
                         "    Private (5)", "      Crowns (7)", "  Recall (3)"}));
  // Child 1 of the root is Recall in both trees: the node leads back to the very same object, not
  // to a copy.
  EXPECT_EQ(CategoryOfNode(widget.topLevelItem(0)->child(1)), root->GetChild(1));

  // A hidden category goes with everything below it.
  FillTreeView(widget, *root, true);
  EXPECT_EQ(captions(widget), (QStringList{"Appointments (1)", "  Treatment (2)",
                                           "    Fillings (4)", "  Recall (3)"}));
  EXPECT_TRUE(widget.updatesEnabled());
}

TEST(CategoryTree, AddsUnderAParentNodeWithoutClearing) {
  auto root = tree();
  QTreeWidget widget;
  FillTreeView(widget, *root, true);
  QTreeWidgetItem* recall = widget.topLevelItem(0)->child(1);
  auto extra = add(nullptr, "Hygiene", 8);
  // The empty adder selects the default one. The visible tree has 4 lines and Hygiene makes 5;
  // under Recall it sits at depth 2, hence four spaces.
  FillTreeView(widget, *extra, true, {}, recall);
  EXPECT_EQ(captions(widget).last(), "    Hygiene (8)");
  EXPECT_EQ(captions(widget).size(), 5);
}

TEST(CategoryTree, OwnNodeAdderAndAFailureRemovesTheNode) {
  auto root = tree();
  QTreeWidget widget;
  int calls = 0;
  TCategoryNodeAdder adder = [&](QTreeWidget& tree, QTreeWidgetItem* parent, TCategory& category) {
    // Nodes are added parent first, so call 1 is Appointments, call 2 Treatment and call 3
    // Fillings, which throws before its node exists.
    if (++calls == 3) throw EArvaleError(QStringLiteral("cannot add %1").arg(category.Text));
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
    node->setText(0, category.Text);
    return node;
  };
  EXPECT_THROW(FillTreeView(widget, *root, false, adder), EArvaleError);
  // Treatment's node was made, its child failed: Treatment's node is gone again (and
  // so is the root's, whose children failed with it).
  EXPECT_EQ(widget.topLevelItemCount(), 0);
  EXPECT_TRUE(widget.updatesEnabled());
}

}  // namespace

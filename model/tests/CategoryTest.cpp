// Category trees: sensitivity passed down, children in order, and the stream form
// against Free Pascal's writer.

#include "model/ModelClasses.h"
#include "model/decl/TarvisIntf.h"
#include "model/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::read;

// Builds a small category tree in code and compares its stream byte for byte with a stored
// fixture, then reads that fixture back to check order, owners, flags and inherited sensitivity.
// The tree in code and the fixture must describe the same categories, so a change to one needs the
// same change in the other.
class CategoryTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// The owner keeps the new category alive, which is why callers may drop the returned pointer; a
// root has no owner and must be held by the caller.
std::shared_ptr<TCategory> add(TComponent* owner, const char* text, int32_t id) {
  auto category = TCategory::Create(owner);
  category->Text = text;
  category->ID = id;
  return category;
}

// The tree that ModelFixtures.pas writes to categories.bin.
std::shared_ptr<TCategory> fixtureTree() {
  // Children are stored in the order they are added, not by ID, so reordering these calls changes
  // the bytes.
  auto root = add(nullptr, "Appointments", 1);
  auto treatment = add(root.get(), "Treatment", 2);
  add(treatment.get(), "Fillings", 4);
  auto priv = add(treatment.get(), "Private", 5);
  priv->Visible = false;
  priv->DeferTo = 2;
  auto recall = add(root.get(), "Recall", 3);
  recall->Sensitive = true;
  recall->Appendix = true;
  add(recall.get(), "Hygiene", 6);
  return root;
}

TEST_F(CategoryTest, TreeWritesAsFreePascalDoes) {
  EXPECT_EQ(hexOf(ComponentToBytes(*fixtureTree())), hexOf(fixture("categories.bin")));
}

TEST_F(CategoryTest, TreeReadsBackInOrder) {
  auto root = read<TCategory>(fixture("categories.bin"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Text, "Appointments");
  ASSERT_EQ(root->ChildCount(), 2);
  TCategory* treatment = root->GetChild(0);
  TCategory* recall = root->GetChild(1);
  EXPECT_EQ(treatment->Text, "Treatment");
  EXPECT_EQ(treatment->GetOwner(), root.get());
  ASSERT_EQ(treatment->ChildCount(), 2);
  EXPECT_EQ(treatment->GetChild(0)->ID, 4);
  const TCategory* priv = treatment->GetChild(1);
  EXPECT_EQ(priv->Text, "Private");
  EXPECT_FALSE(priv->Visible);
  EXPECT_EQ(priv->DeferTo, 2);
  EXPECT_EQ(priv->GetOwner(), treatment);
  EXPECT_TRUE(recall->Sensitive);
  EXPECT_TRUE(recall->Appendix);
  ASSERT_EQ(recall->ChildCount(), 1);
  EXPECT_EQ(recall->GetChild(0)->Text, "Hygiene");
  // Writing the tree again also covers stored values not checked one by one above.
  EXPECT_EQ(ComponentToBytes(*root), fixture("categories.bin"));
}

TEST_F(CategoryTest, SensitivityIsInherited) {
  auto root = read<TCategory>(fixture("categories.bin"));
  ASSERT_TRUE(root);
  const TCategory* recall = root->GetChild(1);
  const TCategory* hygiene = recall->GetChild(0);
  const TCategory* fillings = root->GetChild(0)->GetChild(0);
  EXPECT_FALSE(root->IsSensitive());
  EXPECT_FALSE(root->ParentIsSensitive());
  EXPECT_TRUE(recall->IsSensitive());
  // A category's own flag does not count here, only what comes from above: Recall is sensitive
  // under a root that is not, while Hygiene is sensitive purely through Recall.
  EXPECT_FALSE(recall->ParentIsSensitive());
  EXPECT_FALSE(hygiene->Sensitive);
  EXPECT_TRUE(hygiene->IsSensitive());
  EXPECT_TRUE(hygiene->ParentIsSensitive());
  EXPECT_FALSE(fillings->IsSensitive());
}

TEST_F(CategoryTest, NewCategoryIsVisibleAndChildrenMustBeCategories) {
  auto root = TCategory::Create(nullptr);
  EXPECT_TRUE(root->Visible);
  // Inserting a plain component succeeds and it is counted; the type is checked when the child is
  // fetched. Index 1 is past the end and gives a list error instead.
  root->InsertComponent(std::make_shared<TComponent>());
  EXPECT_EQ(root->ChildCount(), 1);
  EXPECT_THROW(root->GetChild(0), EInvalidCast);
  EXPECT_THROW(root->GetChild(1), EListError);
}

}  // namespace

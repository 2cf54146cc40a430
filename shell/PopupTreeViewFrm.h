#pragma once
// The small window from which a category is picked out of a tree: a read-only tree
// filling a sizeable window. Only a leaf can be picked: selecting it closes the window
// with the OK result; selecting a branch only selects it.

#include <QDialog>

class QTreeWidget;
class QTreeWidgetItem;

class TPopupTreeViewForm : public QDialog {
  Q_OBJECT
public:
  explicit TPopupTreeViewForm(QWidget* owner = nullptr);

  QTreeWidget* TreeView() const { return m_treeView; }

  // Makes the node the selected one without closing the window: the choice made
  // before the window is shown is not the user's pick.
  void Preselect(QTreeWidgetItem* node);

  // The selected node changed: a leaf that is the selected node closes the window
  // with the OK result.
  void TreeViewChange(QTreeWidgetItem* node);

private:
  QTreeWidget* m_treeView;
  bool m_preselecting = false;
};

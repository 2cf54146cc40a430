/*
 * Shows a tree in a small dialog and ends the dialog as soon as a leaf becomes current. The caller
 * fills TreeView(), may call Preselect, runs the dialog and then reads the tree's current item.
 */
#include "shell/PopupTreeViewFrm.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

TPopupTreeViewForm::TPopupTreeViewForm(QWidget* owner) : QDialog(owner) {
  setSizeGripEnabled(true);
  m_treeView = new QTreeWidget;
  m_treeView->setObjectName(QStringLiteral("TreeView"));
  m_treeView->setHeaderHidden(true);
  m_treeView->setColumnCount(1);
  m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_treeView->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_treeView);
  resize(260, 300);
  connect(m_treeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeViewChange(current); });
}

void TPopupTreeViewForm::Preselect(QTreeWidgetItem* node) {
  // setCurrentItem emits currentItemChanged before it returns, so without the flag a preselected
  // leaf would close the window at once.
  m_preselecting = true;
  m_treeView->setCurrentItem(node);
  if (node) m_treeView->scrollToItem(node);
  m_preselecting = false;
}

void TPopupTreeViewForm::TreeViewChange(QTreeWidgetItem* node) {
  if (m_preselecting || !node) return;
  if (node == m_treeView->currentItem() && node->childCount() == 0) done(QDialog::Accepted);
}

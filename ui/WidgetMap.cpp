/*
 * Keeps a JSON picture of the visible windows in a file, driven by a repeating timer. Each tick
 * builds the whole map afresh: currentMap walks the top-level windows and their children, describe
 * makes the entry of one widget, and textOf, actionsOf and rowsOf supply the parts that depend on
 * its type. The result is compared with the bytes last written, and the file is written only when
 * they differ. The helpers keep nothing between ticks; that last text is the one thing remembered.
 */
#include "ui/WidgetMap.h"

#include "platform/AtomicFile.h"
#include "platform/Env.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace {

// Each check walks all visible widgets on the thread that runs the windows, so a shorter interval
// costs the program itself time.
constexpr int kEveryMilliseconds = 200;

// Gives [x, y, width, height]; only the corner is mapped to the screen, the size stays as it is.
// `local` must be in the coordinates of `widget`: with the widget's corner at (100, 50) on the
// screen, a local (5, 5, 20, 10) becomes [105, 55, 20, 10].
QJsonArray rectOf(const QWidget* widget, const QRect& local) {
  const QPoint topLeft = widget->mapToGlobal(local.topLeft());
  return QJsonArray{topLeft.x(), topLeft.y(), local.width(), local.height()};
}

// The first type that fits decides, and any other widget gives an empty text, which describe
// leaves out of the entry. QPlainTextEdit is not a QTextEdit, so each needs its own test.
QString textOf(const QWidget* widget) {
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
  if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) return memo->toPlainText();
  if (auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->toPlainText();
  if (auto* status = qobject_cast<const QStatusBar*>(widget)) return status->currentMessage();
  return {};
}

// The actions of a menu bar or a menu with their screen rectangles.
QJsonArray actionsOf(const QWidget* widget) {
  QJsonArray actions;
  auto add = [&](QAction* action, const QRect& local) {
    // What is hidden, a separator or without an area offers nothing to click.
    if (!action->isVisible() || action->isSeparator() || local.isEmpty()) return;
    actions.append(QJsonObject{{QStringLiteral("text"), action->text()},
                               {QStringLiteral("name"), action->objectName()},
                               {QStringLiteral("enabled"), action->isEnabled()},
                               {QStringLiteral("checked"), action->isChecked()},
                               {QStringLiteral("rect"), rectOf(widget, local)}});
  };
  if (auto* bar = qobject_cast<const QMenuBar*>(widget))
    for (QAction* action : bar->actions()) add(action, bar->actionGeometry(action));
  if (auto* menu = qobject_cast<const QMenu*>(widget))
    for (QAction* action : menu->actions()) add(action, menu->actionGeometry(action));
  // A tab bar's tabs count as its actions.
  if (auto* tabs = qobject_cast<const QTabBar*>(widget))
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->isTabVisible(i))
        actions.append(QJsonObject{{QStringLiteral("text"), tabs->tabText(i)},
                                   {QStringLiteral("name"), QString()},
                                   {QStringLiteral("enabled"), tabs->isTabEnabled(i)},
                                   {QStringLiteral("checked"), tabs->currentIndex() == i},
                                   {QStringLiteral("rect"), rectOf(tabs, tabs->tabRect(i))}});
  return actions;
}

// The rows of a list, tree or table that are on the screen (first column, top level).
QJsonArray rowsOf(const QWidget* widget) {
  QJsonArray rows;
  const auto* view = qobject_cast<const QAbstractItemView*>(widget);
  if (!view || !view->model()) return rows;
  const QAbstractItemModel* model = view->model();
  const QRect shown = view->viewport()->rect();
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, view->rootIndex());
    // visualRect answers in viewport coordinates, so the row is cropped to the viewport and later
    // mapped from it, not from the view. In a viewport 100 high, a row at 90 with height 20 is
    // reported 10 high, which keeps the middle of the rectangle on the visible part. Rows scrolled
    // out of sight come out empty and are skipped.
    const QRect rect = view->visualRect(index).intersected(shown);
    if (rect.isEmpty()) continue;
    QJsonObject entry{{QStringLiteral("text"), index.data().toString()},
                      {QStringLiteral("selected"), view->selectionModel() && view->selectionModel()->isSelected(index)},
                      {QStringLiteral("rect"), rectOf(view->viewport(), rect)}};
    // A view of several columns: every column's text, in the model's order.
    if (const int columns = model->columnCount(view->rootIndex()); columns > 1) {
      QJsonArray cells;
      for (int column = 0; column < columns; ++column)
        cells.append(model->index(row, column, view->rootIndex()).data().toString());
      entry.insert(QStringLiteral("cells"), cells);
    }
    rows.append(entry);
  }
  return rows;
}

// The keys text, checked, actions, rows and details are present only when there is something to
// tell; currentMap relies on this when it tests for text and actions.
QJsonObject describe(const QWidget* widget) {
  QJsonObject entry{{QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
                    {QStringLiteral("name"), widget->objectName()},
                    {QStringLiteral("rect"), rectOf(widget, widget->rect())},
                    {QStringLiteral("enabled"), widget->isEnabled()},
                    {QStringLiteral("focus"), widget->hasFocus()}};
  const QString text = textOf(widget);
  if (!text.isEmpty()) entry.insert(QStringLiteral("text"), text);
  if (auto* button = qobject_cast<const QAbstractButton*>(widget); button && button->isCheckable())
    entry.insert(QStringLiteral("checked"), button->isChecked());
  const QJsonArray actions = actionsOf(widget);
  if (!actions.isEmpty()) entry.insert(QStringLiteral("actions"), actions);
  const QJsonArray rows = rowsOf(widget);
  if (!rows.isEmpty()) entry.insert(QStringLiteral("rows"), rows);
  // Asked first because invokeMethod prints a warning for a method that does not exist, which
  // would come from nearly every widget at every tick. The lookup wants the full signature with
  // its parentheses, the call only the bare name. Widgets must therefore declare the method
  // invokable, without parameters and returning a QJsonObject.
  if (widget->metaObject()->indexOfMethod("WidgetMapDetails()") >= 0) {
    QJsonObject details;
    if (QMetaObject::invokeMethod(const_cast<QWidget*>(widget), "WidgetMapDetails", Qt::DirectConnection,
                                  Q_RETURN_ARG(QJsonObject, details)))
      entry.insert(QStringLiteral("details"), details);
  }
  return entry;
}

QByteArray currentMap() {
  QJsonArray windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    QJsonObject entry = describe(window);
    entry.insert(QStringLiteral("title"), window->windowTitle());
    entry.insert(QStringLiteral("active"), window->isActiveWindow());
    entry.insert(QStringLiteral("modal"), window->isModal());
    QJsonArray widgets;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      // findChildren goes down through all levels, so the list is flat. A child that is a window
      // itself, such as a dialog with a parent, is left out here because it has its own entry
      // among the top-level windows.
      if (!child->isVisible() || child->isWindow()) continue;
      // Unnamed widgets count only when they show text or have actions (message
      // boxes' labels and buttons, the menu bar).
      QJsonObject described = describe(child);
      if (child->objectName().isEmpty() && !described.contains(QStringLiteral("text")) &&
          !described.contains(QStringLiteral("actions")))
        continue;
      widgets.append(described);
    }
    entry.insert(QStringLiteral("widgets"), widgets);
    windows.append(entry);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}}).toJson(QJsonDocument::Indented);
}

}  // namespace

void InstallWidgetMap(QObject* application) {
  const QString path = qEnvironmentVariable("ARVALE_WIDGET_MAP");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(application);
  // Shared, because the lambda's own captures are const while it runs; the text behind the pointer
  // can still be replaced. It starts empty and a map never is, so the first tick always tries to
  // write.
  auto last = std::make_shared<QByteArray>();
  QObject::connect(timer, &QTimer::timeout, timer, [path, last] {
    const QByteArray map = currentMap();
    if (map == *last) return;
    try {
      // The write comes before the text is remembered: if it throws, `last` keeps its old value
      // and the next tick still sees a difference.
      AtomicFile::write(path, map);
      *last = map;
    } catch (const EFileError&) {
      // A measuring aid: a map that cannot be written is tried again next time.
    }
  });
  timer->start(kEveryMilliseconds);
}

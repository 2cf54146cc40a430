/*
 * Feeds a Qt table view with rows fetched on demand. Reset sets the row count and the reader, and
 * data asks Row, which calls the reader on first use and keeps the result until the next Reset.
 * The free functions build a matching view and turn an exception into text for an error row.
 */
#include "claims/EdiListRows.h"

#include "platform/Exceptions.h"
#include "ui/TarvisModule.h"

#include <QIcon>

TEdiListRows::TEdiListRows(std::vector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)) {}

// Drops all kept rows between the begin and end calls, so that attached views discard their state
// too. A negative count gives an empty list; the read counter runs on.
void TEdiListRows::Reset(int count, TReader reader) {
  beginResetModel();
  m_reader = std::move(reader);
  m_rows.assign(size_t(std::max(count, 0)), std::nullopt);
  endResetModel();
}

// If the reader raises, nothing is kept and the next call reads the row again. The returned
// reference holds until the next Reset; a row out of range raises through at().
const TEdiListRow& TEdiListRows::Row(int row) const {
  std::optional<TEdiListRow>& kept = m_rows.at(size_t(row));
  if (!kept) {
    ++m_reads;
    kept = m_reader(row);
  }
  return *kept;
}

int TEdiListRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TEdiListRows::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TEdiListRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    const TEdiListRow& row = Row(index.row());
    // A row with fewer texts than there are columns shows blanks in the rest.
    return index.column() < row.Texts.size() ? row.Texts[index.column()] : QString();
  }
  if (role == Qt::DecorationRole && index.column() == 0) {
    const int image = Row(index.row()).Image;
    // An image number outside the list, -1 included, gives no icon.
    if (image >= 0 && image < TTarvisModule::ImageCount) return QIcon(TTarvisModule::Images().at(image));
  }
  return {};
}

QVariant TEdiListRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(m_columns.size()))
    return {};
  return m_columns[size_t(section)].Caption;
}

void DescribeException(const std::exception& e, QString& message, QString& className) {
  // The platform's own exceptions carry a class name; others are reported as plain "Exception"
  // with their what() text.
  if (const auto* error = dynamic_cast<const Exception*>(&e)) {
    message = error->message();
    className = QString::fromLatin1(error->className());
  } else {
    message = QString::fromLocal8Bit(e.what());
    className = QStringLiteral("Exception");
  }
}

#include "ui/TarvisModule.h"

#include <QHeaderView>
#include <QTableView>

// With characters 7 pixels wide on average the scale is 1.4, so a width of 100 becomes 140. A
// smaller font never shrinks it, and the image's room is added after the comparison with the
// caption.
int EdiListColumnWidth(const QWidget& list, int width, const QString& caption, bool withImage) {
  const double scale = std::max(1.0, list.fontMetrics().averageCharWidth() / 5.0);
  const int image = withImage ? TTarvisModule::ImageSize + 6 : 0;
  return std::max(int(width * scale + 0.5), list.fontMetrics().horizontalAdvance(caption) + 16) + image;
}

QTableView* NewEdiListView(TEdiListRows* rows, const char* objectName, bool withImages) {
  auto* view = new QTableView;
  view->setObjectName(QLatin1String(objectName));
  view->setModel(rows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setTabKeyNavigation(false);
  view->setIconSize(QSize(TTarvisModule::ImageSize, TTarvisModule::ImageSize));
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows are as tall as the larger of text and image, plus 4 pixels.
  view->verticalHeader()->setDefaultSectionSize(std::max(view->fontMetrics().height(), TTarvisModule::ImageSize) + 4);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view->horizontalHeader()->setStretchLastSection(true);
  for (size_t column = 0; column < rows->Columns().size(); ++column) {
    const TEdiListRows::TColumn& c = rows->Columns()[column];
    if (c.Width <= 0) continue;
    view->setColumnWidth(int(column), EdiListColumnWidth(*view, c.Width, c.Caption, withImages && column == 0));
  }
  return view;
}

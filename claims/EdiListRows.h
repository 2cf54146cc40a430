#pragma once
// The rows of the EDI administration lists: a report list whose row texts and image
// are read when the list first shows the row and kept, so that scrolling reads nothing
// twice (in the client program each read is a round trip to the data server). A row
// whose reading raises shows what the window's reader made of it.

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// One row: its texts in column order and its image in the shared image list (-1: none).
struct TEdiListRow {
  QStringList Texts;
  int Image = -1;
};

class TEdiListRows : public QAbstractTableModel {
public:
  struct TColumn {
    QString Caption;
    int Width;  // 0: the list's default
  };
  // Reads row i; may raise (the reader itself decides what an error row shows).
  using TReader = std::function<TEdiListRow(int row)>;

  TEdiListRows(std::vector<TColumn> columns, QObject* parent = nullptr);

  const std::vector<TColumn>& Columns() const { return m_columns; }
  // New rows: every row read again when next shown.
  void Reset(int count, TReader reader);
  // The row, read now when it was not read before.
  const TEdiListRow& Row(int row) const;
  // How many row reads there were so far.
  int Reads() const { return m_reads; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::vector<TColumn> m_columns;
  TReader m_reader;
  mutable std::vector<std::optional<TEdiListRow>> m_rows;
  mutable int m_reads = 0;
};

// The message and class name of an exception, for the lists' error rows.
void DescribeException(const std::exception& e, QString& message, QString& className);

class QTableView;
class QWidget;
// A report list over the rows: whole-row selection, no grid, the columns' widths,
// the last column taking what is left; withImages: the first column also holds the
// rows' images.
QTableView* NewEdiListView(TEdiListRows* rows, const char* objectName, bool withImages = false);
// A column's width in the list: the width given for the classic 8-point dialog font
// (5 pixels a character on average) grown with the list's font, never narrower than
// the caption, plus an image's width where the column shows one.
int EdiListColumnWidth(const QWidget& list, int width, const QString& caption, bool withImage);

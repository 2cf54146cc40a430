#pragma once
// What the printed reports share: their HTML pages as the viewer and the printer take
// them, printed with the progress window; the numbers of key rows. Joining, saving and
// printing the lines is ui/HtmlOutput's.

#include <QFont>
#include <QStringList>

class QWidget;
class TRawPropertyInfo;

namespace ReportOutput {

// The page as the viewer and the printer take it: the lines joined, and colours
// written as bare hexadecimal digits (bgcolor="C2FEFE", which browsers accept) given
// their "#" so that the viewer shows them too. The saved page keeps its lines as built.
QString ViewerHtml(const QStringList& lines);
// What a table cell of an amount, a date, a payment type or a fee scale carries in
// the page the viewer and the printer take (built for them), so that a narrow window
// never breaks it mid-word ("173." over "52"): white-space: nowrap. Nothing for the
// saved page, which keeps its bytes.
QString NoWrap(bool viewer);
// The print dialog; on OK the page is printed in the font on the current printer
// (pages 1 to 9999) with the progress window open. False when cancelled.
bool PrintHtml(QWidget* parent, const QString& html, const QFont& font);
// The value of an integer or floating-point segment of the current row; 0 without a
// descriptor.
double RawNumber(const TRawPropertyInfo* property);
// The class library's comma text of the values (quoted when holding a blank, a
// control character, a comma or a double quote; inner quotes doubled).
QString CommaText(const QStringList& values);

}  // namespace ReportOutput

#include "reports/ReportOutput.h"

#include "model/decl/TarvisIntf.h"
#include "reports/ReportProgress.h"
#include "store/DataObjects.h"
#include "ui/HtmlOutput.h"

#include <QRegularExpression>

namespace ReportOutput {

QString ViewerHtml(const QStringList& lines) {
  static const QRegularExpression bareColour(QStringLiteral("bgcolor=\"([0-9A-Fa-f]{6})\""));
  return HtmlOutput::JoinLines(lines).replace(bareColour, QStringLiteral("bgcolor=\"#\\1\""));
}

QString NoWrap(bool viewer) { return viewer ? QStringLiteral(" style=\"white-space: nowrap\"") : QString(); }

bool PrintHtml(QWidget* parent, const QString& html, const QFont& font) {
  if (!HtmlOutput::SetUpPrinter(parent)) return false;
  // Laying a long report out on the pages takes a while and tells nothing of it.
  TReportProgress progress(QStringLiteral("Printing..."), 1);
  progress.Show();
  HtmlOutput::PrintHtml(html, font, QStringLiteral("the report"));
  progress.Finish();
  return true;
}

double RawNumber(const TRawPropertyInfo* property) {
  // The kind names the descriptor's class (TRawPropertyInfo::Create makes one class a
  // kind): no type test per row, which the reports' loops over every row paid for.
  if (!property) return 0;
  switch (property->GetKind()) {
    case rkShortInt:
    case rkByte:
    case rkSmallInt:
    case rkWord:
    case rkLongint:
      return static_cast<const TRawIntegerInfo*>(property)->GetValue();
    case rkSingle:
    case rkDouble:
    case rkExtended:
    case rkComp:
    case rkCurrency:
      return static_cast<double>(static_cast<const TRawFloatInfo*>(property)->GetValue());
    case rkString:
      break;
  }
  return 0;
}

QString CommaText(const QStringList& values) { return TCommaStrings(values).GetCommaText(); }

}  // namespace ReportOutput

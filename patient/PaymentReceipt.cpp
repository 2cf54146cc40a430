/*
 * Fills a practice's HTML page with one payment's details by treating the page as a format string,
 * then prints the result; the text is complete before the printer is touched.
 */
#include "patient/PaymentReceipt.h"

#include "model/PaymentsUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "ui/Fonts.h"
#include "ui/HtmlOutput.h"

#include <QPrinter>

namespace {

constexpr int AddressLineCount = 5;

}  // namespace

QString ReceiptTemplateFileName() { return TemplatesFolder(QStringLiteral("Receipts")) + QStringLiteral("/Receipt.htm"); }

QString ReceiptHtml(const QString& templateText, const IPayment& payment, const IPatient& patient,
                    const QStringList& practiceAddress) {
  // Padded below to exactly five lines: a missing line becomes an empty argument, because dropping
  // it would shift the amount and the practice address to earlier positions.
  const QStringList address = TextToLines(patient.GetAddress(), patient.GetPostcode(), AddressLineCount);
  std::vector<FormatArg> args;
  args.reserve(9);
  args.emplace_back(FormatDateTime(u"d mmmm yyyy", payment.GetDate()));
  args.emplace_back(HtmlEscape(patient.GetFullName()));
  for (int i = 0; i < AddressLineCount; ++i) args.emplace_back(HtmlEscape(address.value(i)));
  // Passed as a number, not as text, so the template's own specifier, such as "%.2f", decides how
  // it looks.
  args.emplace_back(payment.GetAmount());
  args.emplace_back(HtmlEscape(practiceAddress.join(QStringLiteral("\r\n"))));
  return Format(templateText, args);
}

bool PrintReceipt(const IPayment& payment, const IPatient& patient, const QStringList& practiceAddress,
                  QWidget* parent) {
  const QString html = ReceiptHtml(ReadFileText(ReceiptTemplateFileName()), payment, patient, practiceAddress);
  CurrentPrinter().setFromTo(0, 0);  // every page
  return HtmlOutput::PrintHtmlWithoutDialog(parent, html, QFont(MappedFontFamily(QStringLiteral("Times New Roman")), 12),
                                            QStringLiteral("the receipt"), QStringLiteral("Receipt"));
}

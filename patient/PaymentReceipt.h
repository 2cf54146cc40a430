#pragma once
// The receipt of one payment: the practice's own HTML page, "Receipt.htm" in the
// templates' "Receipts" folder, used as a format string and printed on the current
// printer. The page's arguments, in order: the payment date ("d mmmm yyyy"), the
// patient's full name, the five address lines (the postcode the last filled one),
// the amount (a floating-point value, negative for a refund) and the practice
// address (its lines joined by line breaks). Every text argument is escaped for
// HTML; a literal percent sign in the page is written "%%".

#include <QString>
#include <QStringList>

class IPatient;
class IPayment;
class QWidget;

// The receipt's page, relative to the base folder, as it is looked for: exactly.
inline const QString ReceiptTemplate = QStringLiteral("Templates/Receipts/Receipt.htm");
// "<templates>/Receipts/Receipt.htm"; the folders are made when missing.
QString ReceiptTemplateFileName();

// The page filled in. A template that does not fit the arguments (a bare "%", "%d"
// for the amount, an index past the ninth) raises the formatter's EConvertError.
QString ReceiptHtml(const QString& templateText, const IPayment& payment, const IPatient& patient,
                    const QStringList& practiceAddress);

// Reads the template whole (EFileError naming it when it cannot be read), fills it
// in and prints every page on the current printer, without a preview or the print
// dialog. Nothing is printed when reading or filling in fails. A printer that cannot
// print says so (no printer installed, one no longer there); one that writes a file
// (the PDF printer last used) writes the receipt into a file chosen for it in the save
// dialog, never into the file it wrote before: false when that is cancelled.
bool PrintReceipt(const IPayment& payment, const IPatient& patient, const QStringList& practiceAddress,
                  QWidget* parent = nullptr);

#pragma once
// Pictures of the payments page, the payment dialog, the opening-balance dialog and a
// printed receipt over a sample practice in a temporary data file.

#include <QDir>

// Saves payments-page.png, payments-page-credit.png, payment-dialog.png,
// opening-balance-dialog.png and receipt.png; false when one failed.
bool SavePaymentsPictures(const QDir& folder);

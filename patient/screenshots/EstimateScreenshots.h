#pragma once
// Pictures of the estimate and invoice window over a sample course and sample
// templates of a practice, in a temporary data file.

#include <QDir>

// Saves estimate.png and invoice.png; false when one failed.
bool SaveEstimatePictures(const QDir& folder);

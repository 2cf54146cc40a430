#pragma once
// Pictures of the "Treatment" page over a sample course (every status mark, a free
// replacement, baseline items shown, the context menu open) and of the NHS pricing
// breakdown window.

#include <QDir>

// Saves treatment-page.png and nhs-pricing-breakdown.png; false when one failed.
bool SaveTreatmentPictures(const QDir& folder);

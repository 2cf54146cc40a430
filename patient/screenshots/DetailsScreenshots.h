#pragma once
// Pictures of the personal details page (with the band and the AG3 contribution
// showing), the band calculator and the search result selector.

#include <QDir>

bool SaveDetailsPictures(const QDir& folder);

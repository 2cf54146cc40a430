#pragma once
// Pictures of the NHS claim options dialog, one a page, for people to look at.

#include <QDir>

bool SaveClaimOptionsPictures(const QDir& folder);

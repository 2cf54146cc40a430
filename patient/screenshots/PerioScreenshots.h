#pragma once
// A picture of the "Perio" page with a scored course and the editor open, for people
// to look at.

#include <QDir>

bool SavePerioPictures(const QDir& folder);

#pragma once
// Pictures of the "Charting" page: run mode with a charted course and selected teeth,
// the tooth menu, design mode with a selected button, and the chart button treatment
// editor, for people to look at. The layout is stored in the data server set.

#include <QDir>

bool SaveChartingPictures(const QDir& folder);

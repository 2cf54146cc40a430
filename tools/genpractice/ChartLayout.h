#pragma once
// The chart layout of a practice made for trying the program out: a row of treatment
// buttons for the everyday items of the generated fee scale, as a practice would make
// them in the charting page's design mode.

#include "model/ChartButtons.h"

#include <memory>

// The layout "Everyday": examination, small film and scale and polish for the mouth;
// sealant, amalgam fillings of one and two surfaces, a resin filling, crown and
// extraction for the chosen teeth, each with its chart icon.
std::shared_ptr<TChartLayout> MakeEverydayChartLayout();

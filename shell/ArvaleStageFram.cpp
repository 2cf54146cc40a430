/*
 * Gives wizard pages a frame with an empty StageShown hook.
 */
#include "shell/ArvaleStageFram.h"

TArvaleStageFrame::TArvaleStageFrame(QWidget* parent) : QFrame(parent) {}

void TArvaleStageFrame::StageShown() {}

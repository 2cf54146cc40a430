#pragma once
// A store header that reaches up into the model: the layer check must refuse it.
#include "model/StaffUnit.h"

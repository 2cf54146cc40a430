// A model test may use the store's test support.
#include "store/testsupport/StreamBytes.h"
#include "model/tests/Helper.h"

#pragma once
// The client-side test support lives in dataserver/testsupport/, where the tests of
// the layers above reach it too.
#include "dataserver/testsupport/TransportTestSupport.h"

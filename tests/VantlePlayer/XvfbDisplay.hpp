#pragma once

namespace vantle::testing {
// Whether the test program runs on an X server of its own (XvfbTestMain.cpp).
extern bool hasXServer;
}  // namespace vantle::testing

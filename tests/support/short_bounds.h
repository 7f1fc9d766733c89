// Bounds a test sets for its own run, so that a stall, a start with no audio
// or a server that does not answer is over in a fraction of what a user
// would sit through; the program's own bounds are back when it ends. Each
// bound is still checked at its real value by one test that leaves it alone
// (tests/capture/stalled_service_test.cpp, tests/switch/lost_device_test.cpp).
#pragma once

#include "capture/service_bounds.h"

namespace testsupport {

class ShortBounds {
public:
    explicit ShortBounds(const capture::Bounds& bounds) { capture::SetBounds(bounds); }
    ~ShortBounds() { capture::SetBounds(capture::DefaultBounds); }
    ShortBounds(const ShortBounds&) = delete;
    ShortBounds& operator=(const ShortBounds&) = delete;
};

}  // namespace testsupport

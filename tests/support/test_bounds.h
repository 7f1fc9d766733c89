// Bounds a test sets for its own run, and the program's own back when it
// ends: mostly short ones, so that a stall, a start with no audio or a server
// that does not answer is over in a fraction of what a user would sit
// through; now and then a roomy one, where a test is about what happens and
// not how soon. Each bound is still checked at its real value by one test
// that leaves it alone (tests/capture/stalled_service_test.cpp,
// tests/switch/lost_device_test.cpp).
#pragma once

#include "capture/service_bounds.h"

namespace testsupport {

// For a test about whether the tuner opens and measures, not how soon (after
// a fault is mended, say): an open, its re-read of the devices included, and
// the first buffer may take as long as a heavily loaded machine needs for
// them. A device that never opens still fails, only later.
inline constexpr capture::Bounds Roomy{.firstBuffer = std::chrono::seconds(20),
                                       .openTimeout = std::chrono::seconds(20)};

class BoundsForTest {
public:
    explicit BoundsForTest(const capture::Bounds& bounds) { capture::SetBounds(bounds); }
    ~BoundsForTest() { capture::SetBounds(capture::DefaultBounds); }
    BoundsForTest(const BoundsForTest&) = delete;
    BoundsForTest& operator=(const BoundsForTest&) = delete;
};

}  // namespace testsupport

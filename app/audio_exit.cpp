/*
 * Notes when closing began, then gives the sound system what is left of its grace to release
 * everything, and ends the process itself if that is not enough.
 */
#include "app/audio_exit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "capture/service_bounds.h"
#include "capture/wavein.h"

namespace app {

namespace {
std::optional<std::chrono::steady_clock::time_point> g_closing;
}  // namespace

void ClosingStarts() {
    // A repeated call keeps the first moment, so it cannot lengthen the bound.
    if (!g_closing) g_closing = std::chrono::steady_clock::now();
}

int LeaveSoundSystem(int status) {
    auto bound = wavein::ExitGrace();
    if (g_closing) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *g_closing);
        // Still a moment for a server that answers.
        bound = std::max(bound - spent, std::chrono::milliseconds(100));
    }
    if (wavein::waveInReleaseAll(bound)) return status;
    // _Exit need not write out buffered output, so that is done first.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace app

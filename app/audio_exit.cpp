#include "app/audio_exit.h"

#include <cstdio>
#include <cstdlib>

#include "capture/service_bounds.h"
#include "capture/wavein.h"

namespace app {

int LeaveSoundSystem(int status) {
    if (wavein::waveInReleaseAll(wavein::ExitGrace())) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace app

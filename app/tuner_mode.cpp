#include "app/tuner_mode.h"

#include <cstring>

namespace app {

TunerMode ModeOfArguments(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], PreciseOption) == 0) return TunerMode::Precise;
    return TunerMode::Classic;
}

}  // namespace app

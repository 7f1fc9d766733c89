// What can be seen of the sound servers without asking them: whether each
// one's socket is there (and which socket it is), and the variables that
// tell the sound libraries where to look. A server started, stopped or
// restarted since the devices were read, or a variable changed, makes this
// differ, so that the next On or Change reads them afresh. A few stat calls;
// no server is contacted.
#pragma once

#include <string>

namespace wavein {

std::string SoundServerPresence();

}  // namespace wavein

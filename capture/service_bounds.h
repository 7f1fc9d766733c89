// How long the tuner's side waits for the sound system before it goes on
// without it. Each is what a user would otherwise sit through with a sound
// server that has stopped answering; with one that answers, every call is
// over long before its bound.
#pragma once

#include <chrono>

namespace wavein {

// The first device list, at start: after this the window comes up as with
// no device, and shows the devices when the list arrives.
inline constexpr std::chrono::milliseconds DeviceListWait{1000};
// An open ("On", a re-read of the devices before it included): after this it
// counts as failed; should it succeed later, the device is closed again at
// once.
inline constexpr std::chrono::milliseconds OpenTimeout{4000};
// A start, reset or close waits this long for the stream, so that with a
// server that answers the stream has started, stopped or been released when
// the call returns; after it the call goes on in the background.
inline constexpr std::chrono::milliseconds StreamGrace{250};
// At exit: what is still open is closed and the sound system shut down;
// after this the program exits without waiting any longer.
inline constexpr std::chrono::milliseconds ExitGrace{2000};

}  // namespace wavein

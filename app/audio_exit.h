// The program's way out: the sound system gets a bounded time to close what
// is still open and shut down; a server that does not answer does not keep
// the program from exiting.
#pragma once

namespace app {

// The window is being closed: the exit's bound counts from here, so that the
// device's close on the way (a stop that waits its grace) is part of it and
// the whole way out takes no longer than the bound.
void ClosingStarts();

// Returns `status` once the sound system has shut down; when it has not
// within the bound (from ClosingStarts, if it was called), flushes the standard streams and ends the process with
// `status` at once, skipping destructors that would wait on it.
int LeaveSoundSystem(int status);

}  // namespace app

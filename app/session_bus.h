// Without a session bus, the D-Bus library behind the toolkit's
// accessibility bridge starts one of its own on the X display ("autolaunch"
// through dbus-launch) and leaves it running after the window has closed, a
// daemon for every start. Nothing reads such a bus: a screen reader only
// listens on the session's own.
#pragma once

namespace app {

// Called before the application object is made: when the environment names
// no session bus and there is none at $XDG_RUNTIME_DIR/bus (where the
// library looks next), tells the library that there is none, so that it
// launches none.
void LaunchNoSessionBus();

}  // namespace app

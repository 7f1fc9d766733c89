#include "capture/server_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace wavein {
namespace {

// The tuner reads its environment and never sets it.
std::string Env(const char* name) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return v != nullptr ? v : "";
}

void Describe(std::string& out, const std::string& path) {
    out += path;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        out += " -\n";
        return;
    }
    // A server started again makes a new socket: another inode, or the same
    // number made anew at another time.
    out += ' ' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_ctim.tv_sec) +
           '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

}  // namespace

std::string SoundServerPresence() {
    std::string out;
    for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR",
                             "JACK_DEFAULT_SERVER", "ALSA_CONFIG_PATH"})
        out += std::string(name) + '=' + Env(name) + '\n';
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    // PulseAudio (or pipewire-pulse): a unix socket named by PULSE_SERVER,
    // else its place in the runtime folder.
    const std::string pulse = Env("PULSE_SERVER");
    constexpr std::string_view unixPrefix = "unix:";
    if (pulse.rfind(unixPrefix, 0) == 0)
        Describe(out, pulse.substr(unixPrefix.size()));
    else if (pulse.empty() && !runtime.empty())
        Describe(out, runtime + "/pulse/native");
    // PipeWire's own socket.
    const std::string pipewireDir = Env("PIPEWIRE_RUNTIME_DIR").empty() ? runtime : Env("PIPEWIRE_RUNTIME_DIR");
    const std::string remote = Env("PIPEWIRE_REMOTE").empty() ? "pipewire-0" : Env("PIPEWIRE_REMOTE");
    if (!pipewireDir.empty()) Describe(out, remote.front() == '/' ? remote : pipewireDir + '/' + remote);
    // JACK 2's server socket, in /dev/shm under the server's name.
    const std::string jack = Env("JACK_DEFAULT_SERVER").empty() ? "default" : Env("JACK_DEFAULT_SERVER");
    Describe(out, "/dev/shm/jack_" + jack + '_' + std::to_string(::getuid()) + "_0");
    return out;
}

}  // namespace wavein

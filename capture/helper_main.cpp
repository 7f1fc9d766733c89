// vadorir-capture: the tuner's recording helper. It alone loads PortAudio and
// the sound libraries, lists the devices, opens one and sends what it records
// to the tuner (capture/helper_protocol.h). Whatever the libraries print, and
// however they fail or hang, stays in this process: the tuner drops or shows
// its output, and kills it when it does not answer.
//
//   vadorir-capture --control FD --audio FD
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture/helper_portaudio.h"
#include "capture/helper_protocol.h"
#include "capture/wavein.h"

namespace {

using namespace capture_helper;

int Number(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= 0 && n < 1 << 20 ? static_cast<int>(n) : -1;
}

bool SendWhole(int fd, const void* data, std::size_t bytes) {
    for (;;) {
        const ssize_t n = ::send(fd, data, bytes, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n) == bytes;
        if (errno != EINTR) return false;
    }
}

// Ends the helper as soon as the tuner has gone (its end of the control
// socket closed), even while a call into a stalled server holds the main
// thread.
void WatchForTheTuner(int control) {
    std::thread([control] {
        pollfd p{control, POLLRDHUP, 0};
        for (;;) {
            if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
            if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) std::_Exit(0);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    int control = -1, audio = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--control") control = Number(argv[i + 1]);
        if (option == "--audio") audio = Number(argv[i + 1]);
    }
    if (control < 0 || audio < 0) {
        std::fprintf(stderr, "usage: %s --control FD --audio FD (started by vadorir)\n", ProgramName);
        return 2;
    }
    // Nothing of the tuner's but our two sockets, and those not handed on to
    // a server the sound libraries may start.
    const auto [low, high] = std::minmax(control, audio);
    if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
    ::fcntl(control, F_SETFD, FD_CLOEXEC);
    ::fcntl(audio, F_SETFD, FD_CLOEXEC);
    // A tuner gone mid-send is no reason for a signal: the watch ends us.
    std::signal(SIGPIPE, SIG_IGN);
    WatchForTheTuner(control);

    StartPortAudio();

    Request request{};
    for (;;) {
        const ssize_t n = ::recv(control, &request, sizeof request, 0);
        if (n < 0 && errno == EINTR) continue;
        // The tuner has gone: nothing to tidy that the end of the process
        // does not (a stream left to the server is dropped by it).
        if (n != static_cast<ssize_t>(sizeof request)) std::_Exit(0);
        if (request.op == Op::List) {
            static DeviceList list;
            FillDeviceList(list);
            if (!SendWhole(control, &list, DeviceListBytes(list.count))) std::_Exit(0);
            continue;
        }
        Reply reply{};
        switch (request.op) {
        case Op::Open:
            reply = OpenStream(request.device, audio);
            break;
        case Op::Start:
            reply = StartStream(request.slot, request.generation);
            break;
        case Op::Stop:
            reply = StopStream(request.slot);
            break;
        case Op::Close:
            reply = CloseStream(request.slot);
            break;
        default:
            reply.result = wavein::MMSYSERR_INVALPARAM;
            break;
        }
        if (!SendWhole(control, &reply, sizeof reply)) std::_Exit(0);
    }
}

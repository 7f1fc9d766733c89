#include "capture/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

extern char** environ;

#ifndef VADORIR_LIBEXECDIR
#define VADORIR_LIBEXECDIR "libexec"
#endif

namespace wavein {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_liveMutex;
std::set<HelperProcess*>& Live() {
    static auto* live = new std::set<HelperProcess*>;  // outlives a helper still reaped at exit
    return *live;
}

bool Executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// An fd of ours at 3 or above, so that the child's 0 to 2 can be set freely.
int AboveStandard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void CloseAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace

// The tuner reads its environment and never sets it.
bool HelperVerbose() {
    const char* v = std::getenv("VADORIR_VERBOSE");  // NOLINT(concurrency-mt-unsafe)
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

std::string HelperProgram() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read, never set
    if (const char* given = std::getenv("VADORIR_CAPTURE_HELPER"); given != nullptr && *given != '\0') return given;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    const std::string name = capture_helper::ProgramName;
    const std::string libexec = VADORIR_LIBEXECDIR;
    std::string installed = libexec.front() == '/' ? libexec : folder + "../" + libexec;
    installed += "/vadorir/";
    installed += name;
    for (const std::string& candidate : {folder + name, installed})
        if (Executable(candidate)) return candidate;
    return {};
}

std::shared_ptr<HelperProcess> HelperProcess::Start() {
    const std::string program = HelperProgram();
    if (program.empty()) return nullptr;
    int control[2] = {-1, -1}, audio[2] = {-1, -1}, output[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) return nullptr;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, audio) != 0) {
        CloseAll({control[0], control[1]});
        return nullptr;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        CloseAll({control[0], control[1], audio[0], audio[1]});
        return nullptr;
    }
    // The reader drains the pipe without waiting on it at the end.
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    control[1] = AboveStandard(control[1]);
    audio[1] = AboveStandard(audio[1]);
    output[1] = AboveStandard(output[1]);
    // Room for a second of audio at any rate, should the tuner be slow to read.
    const int room = 1 << 20;
    ::setsockopt(audio[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    const std::string controlFd = std::to_string(control[1]);
    const std::string audioFd = std::to_string(audio[1]);
    std::vector<std::string> args = {program, "--control", controlFd, "--audio", audioFd};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // Onto themselves: only clears close-on-exec, so that they stay open.
    posix_spawn_file_actions_adddup2(&actions, control[1], control[1]);
    posix_spawn_file_actions_adddup2(&actions, audio[1], audio[1]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The caller may be any thread of ours, with signals blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseAll({control[1], audio[1], output[1]});
    if (spawned != 0) {
        CloseAll({control[0], audio[0], output[0]});
        return nullptr;
    }

    std::shared_ptr<HelperProcess> helper(new HelperProcess);
    helper->pid_ = pid;
    // Not reaped before we do it: the pid is still the helper's.
    helper->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    helper->control_ = control[0];
    helper->audio_ = audio[0];
    helper->output_ = output[0];
    helper->verbose_ = HelperVerbose();
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        Live().insert(helper.get());
    }
    helper->reader_ = std::thread([raw = helper.get()] { raw->ReadLoop(); });
    return helper;
}

HelperProcess::~HelperProcess() {
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        Live().erase(this);
    }
    Kill();
    if (reader_.joinable()) reader_.join();
    Reap();
    CloseAll({control_, audio_, output_, pidfd_});
}

void HelperProcess::Kill() noexcept {
    gone_.store(true);
    if (pidfd_ >= 0) {
        // The system call itself: glibc 2.36's <sys/pidfd.h> does not declare
        // its wrappers for C++.
        ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    } else {
        // No pidfd (an old kernel): the pid, which stays the helper's until
        // the destructor reaps it, once no one else can call this.
        ::kill(pid_, SIGKILL);
    }
}

void HelperProcess::Reap() noexcept {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (done != pid_ || !verbose_) return;
    // How it ended, for whoever reads the helper's words.
    const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "status " + std::to_string(WEXITSTATUS(status));
    const std::string line = std::string("vadorir: the recording helper ended (") + how + ")\n";
    PassOn(line.data(), line.size());
}

std::ptrdiff_t HelperProcess::Ask(const capture_helper::Request& request, void* answer, std::size_t size,
                                  std::optional<std::chrono::milliseconds> bound) {
    if (gone_.load()) return -1;
    if (::send(control_, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        Kill();
        return -1;
    }
    const auto until = bound ? Clock::now() + *bound : Clock::time_point::max();
    for (;;) {
        int wait = -1;
        if (bound) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd p{control_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // no answer in time
        const ssize_t n = ::recv(control_, answer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // gone
        return n;
    }
    Kill();
    return -1;
}

void HelperProcess::Attach(std::uint32_t slot, HelperStreamSink* sink) noexcept {
    if (slot >= capture_helper::MaxStreams) return;
    sinks_[slot].store(sink, std::memory_order_seq_cst);
    if (sink == nullptr) calls_.WaitOut();
}

void HelperProcess::Dispatch(const char* message, std::size_t bytes) noexcept {
    using namespace capture_helper;
    AudioHeader header{};
    if (bytes < sizeof header) return;
    std::memcpy(&header, message, sizeof header);
    if (header.slot >= MaxStreams) return;
    const InFlightGate::Pass pass(calls_);
    HelperStreamSink* sink = sinks_[header.slot].load(std::memory_order_seq_cst);
    if (sink == nullptr) return;
    if (header.kind == AudioKind::Failed) {
        sink->Ended(header.generation);
        return;
    }
    const std::size_t samples = (bytes - sizeof header) / sizeof(std::int16_t);
    if (header.kind != AudioKind::Frames || header.frames == 0 || samples % header.frames != 0) return;
    // The samples follow the header at an even offset of a buffer of ours.
    sink->Frames(reinterpret_cast<const std::int16_t*>(message + sizeof header), header.frames, header.generation);
}

void HelperProcess::PassOn(const char* text, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's report from the helper is a finding, never noise.
    if (!passAll_) {
        const std::string_view chunk(text, bytes);
        passAll_ =
            chunk.find("Sanitizer") != std::string_view::npos || chunk.find("runtime error") != std::string_view::npos;
    }
#endif
    if (!verbose_ && !passAll_) return;
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void HelperProcess::ReadLoop() {
    // Aligned for the samples that follow each header.
    std::vector<std::int16_t> buffer(capture_helper::MaxAudioMessage / sizeof(std::int16_t) + 1);
    char* message = reinterpret_cast<char*>(buffer.data());
    char text[4096];
    pollfd fds[2] = {{audio_, POLLIN, 0}, {output_, POLLIN, 0}};
    // Until the audio socket closes: the output pipe may live on in a server
    // the sound libraries started.
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(output_, text, sizeof text);
            if (n > 0)
                PassOn(text, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                fds[1].fd = -1;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::recv(audio_, message, capture_helper::MaxAudioMessage, MSG_DONTWAIT);
            if (n > 0) {
                Dispatch(message, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
    }
    // Whatever it still printed on the way out.
    for (ssize_t n; fds[1].fd >= 0 && (n = ::read(output_, text, sizeof text)) > 0;)
        PassOn(text, static_cast<std::size_t>(n));
    gone_.store(true);
    // The helper is on its way out (its socket closed): made sure of, and
    // reaped at once, so that no dead process waits for the next start.
    Kill();
    if (pidfd_ >= 0) Reap();
    for (auto& slot : sinks_) {
        const InFlightGate::Pass pass(calls_);
        if (HelperStreamSink* sink = slot.load(std::memory_order_seq_cst)) sink->Ended(std::nullopt);
    }
}

void InterruptHelpers() noexcept {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (HelperProcess* helper : Live()) helper->Kill();
}

}  // namespace wavein

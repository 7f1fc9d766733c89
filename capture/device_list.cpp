#include "capture/device_list.h"

#include <mutex>
#include <string>

#include "capture/server_presence.h"
#include "capture/service_bounds.h"
#include "capture/wavein.h"

namespace wavein {
namespace {

// Owner-side state, behind one mutex; the service publishes into it.
struct Shared {
    std::mutex mutex;
    DeviceList list;
    std::uint64_t epoch = 0;  // grows with each choice of backend
    bool asked = false;       // a list was asked for this epoch's backend
    std::shared_ptr<Completion> reading;
    // Every doubt raised counts one up; a list clears only the doubts raised
    // before its read began, so that a list read late, across a failed open,
    // does not vouch for devices it never saw fail.
    std::atomic<std::uint64_t> doubts{0};
    std::atomic<std::uint64_t> clearedDoubts{0};
    // The sound servers as they were seen when the last list's read began.
    std::string presence;
    std::mutex hookMutex;
    DeviceListHook hook = nullptr;
    void* hookContext = nullptr;
};
Shared& State() {
    static Shared* shared = new Shared;  // outlives a service still at work at exit
    return *shared;
}

// Service-side state: only the service's thread touches it.
struct ServiceSide {
    std::shared_ptr<Backend> backend;
    bool chosen = false;              // a backend was chosen (else PortAudio)
    std::shared_ptr<Backend> listed;  // the backend the last list was read from
    std::uint64_t number = 0;
};
ServiceSide& Service() {
    static ServiceSide* side = new ServiceSide;
    return *side;
}

std::shared_ptr<const Completion> RequestLocked(Shared& s) {
    if (s.reading && !s.reading->Done()) return s.reading;
    auto done = std::make_shared<Completion>();
    s.reading = done;
    const std::uint64_t epoch = s.epoch;
    AudioService::Get().Post([done, epoch] {
        const std::uint64_t doubtsBefore = State().doubts.load();
        std::string presence = SoundServerPresence();
        ServiceSide& side = Service();
        std::shared_ptr<Backend> backend = ServiceBackend();
        if (side.listed == backend)
            backend->Refresh();
        else
            side.listed = backend;
        DeviceList list;
        list.number = ++side.number;
        const UINT count = backend->DeviceCount();
        list.devices.resize(count);
        for (UINT i = 0; i < count; ++i)
            list.devices[i].result = backend->Caps(static_cast<int>(i), list.devices[i].caps);
        list.mapper.result = backend->Caps(-1, list.mapper.caps);
        Shared& shared = State();
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            // A backend chosen since then has its own read queued behind this.
            if (epoch == shared.epoch) {
                shared.list = std::move(list);
                shared.presence = std::move(presence);
                shared.clearedDoubts.store(doubtsBefore);
            }
        }
        done->Set();
        std::lock_guard<std::mutex> hookLock(shared.hookMutex);
        if (shared.hook != nullptr) shared.hook(shared.hookContext);
    });
    return done;
}

}  // namespace

DeviceList CurrentDeviceList() {
    Shared& s = State();
    std::shared_ptr<const Completion> first;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.asked) {
            s.asked = true;
            first = RequestLocked(s);
        }
    }
    if (first) first->WaitFor(DeviceListWait());
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.list;
}

std::shared_ptr<const Completion> RequestDeviceList() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.asked = true;
    return RequestLocked(s);
}

void ChooseBackend(std::shared_ptr<Backend> backend) {
    Shared& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.epoch;
        s.asked = false;
        s.reading.reset();
        s.list = DeviceList{};
    }
    AudioService::Get().Post([backend = std::move(backend)]() mutable {
        ServiceSide& side = Service();
        side.backend = std::move(backend);
        side.chosen = side.backend != nullptr;
    });
}

void MarkDevicesSuspect() noexcept { State().doubts.fetch_add(1); }
bool DevicesSuspect() noexcept {
    const Shared& s = State();
    return s.clearedDoubts.load() != s.doubts.load();
}

std::shared_ptr<Backend> ServiceBackend() {
    ServiceSide& side = Service();
    if (!side.backend) side.backend = MakeHelperBackend();
    return side.backend;
}

std::shared_ptr<Backend> ServiceBackendIfAny() { return Service().backend; }

std::uint64_t ServiceListNumber() { return Service().number; }

// --- the public calls --------------------------------------------------------

std::shared_ptr<const Completion> waveInRereadDevices() { return RequestDeviceList(); }

bool waveInDevicesMayHaveChanged() {
    if (DevicesSuspect()) return true;
    Shared& s = State();
    std::string seen;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.list.number == 0) return false;
        seen = s.presence;
    }
    // A server has come, gone or started again since, or the variables
    // that point the libraries at one have changed.
    return SoundServerPresence() != seen;
}

std::uint64_t waveInDeviceListNumber() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.list.number;
}

void SetDeviceListHook(DeviceListHook hook, void* context) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.hookMutex);
    s.hook = hook;
    s.hookContext = context;
}

}  // namespace wavein

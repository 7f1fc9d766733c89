// Simulated capture devices for the window's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/sim_backend.h"

namespace testsupport {

// n devices named "Sim 0", "Sim 1", ...; the wave mapper stands for device 0.
inline std::shared_ptr<wavein::SimBackend> InstallSimDevices(int n,
                                                             wavein::SimPace pace = wavein::SimPace::AsFastAsQueued) {
    std::vector<wavein::SimDevice> devices;
    for (int i = 0; i < n; ++i) {
        wavein::SimDevice d;
        d.name = "Sim " + std::to_string(i);
        d.mid = 1;
        d.pid = static_cast<wavein::WORD>(100 + i);
        devices.push_back(d);
    }
    auto backend = std::make_shared<wavein::SimBackend>(std::move(devices), pace);
    wavein::UseBackend(backend);
    return backend;
}

}  // namespace testsupport

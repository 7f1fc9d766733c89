// The hand-off between the audio side and the owner, built with
// ThreadSanitizer: the owner polls done bits, reads the buffers and queues
// them again while devices deliver on their own threads, as in the tuner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "capture/spsc_ring.h"
#include "held_backend.h"
#include "signal_analysis.h"
#include "sim_fixture.h"

namespace capture_test {
namespace {

using namespace wavein;

// The measurement loop's way with the two buffers: take a done one, copy it
// whole, queue it again. Returns the blocks in the order they were taken.
std::vector<std::vector<std::int16_t>> RunLoop(control::CaptureState& s, int blocks) {
    HWAVEIN h = *s.CaptureHandle;
    waveInAddBuffer(h, &s.CaptureHeader1, control::HeaderSize);
    waveInStart(h);
    waveInAddBuffer(h, &s.CaptureHeader2, control::HeaderSize);
    std::vector<std::vector<std::int16_t>> taken;
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (static_cast<int>(taken.size()) < blocks && std::chrono::steady_clock::now() < until) {
        WAVEHDR* header = nullptr;
        char* buffer = nullptr;
        if (IsDone(s.CaptureHeader1)) {
            header = &s.CaptureHeader1;
            buffer = s.CaptureBuffer1;
        } else if (IsDone(s.CaptureHeader2)) {
            header = &s.CaptureHeader2;
            buffer = s.CaptureBuffer2;
        } else {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(s.WorkBuffer, buffer, format::BlockBytes);
        waveInAddBuffer(h, header, control::HeaderSize);
        taken.emplace_back(s.WorkBuffer, s.WorkBuffer + format::BlockSamples);
    }
    waveInReset(h);
    return taken;
}

class HandOff : public SimCapture {};

TEST_F(HandOff, RealTimeDeviceAndPollingOwner) {
    SimDevice d;
    d.name = "Ramp";
    d.source = Ramp();
    Install({d}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    const auto blocks = RunLoop(state, 24);
    ASSERT_EQ(blocks.size(), 24u);
    // Every block is one unbroken stretch of the device's frames.
    for (const auto& b : blocks)
        for (std::size_t i = 1; i < b.size(); ++i)
            ASSERT_EQ(static_cast<std::uint16_t>(b[i]), static_cast<std::uint16_t>(b[i - 1] + 1));
}

TEST_F(HandOff, ConvertingWorkerBetweenDeviceAndOwner) {
    SimDevice d;
    d.name = "Native";
    d.nativeRate = 48000;
    d.channels = 2;
    d.source = ToneSource(440, 10000, 48000);
    Install({d}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    const auto blocks = RunLoop(state, 12);
    ASSERT_EQ(blocks.size(), 12u);
    EXPECT_NEAR(ZeroCrossingHz(blocks.back(), 22050), 440, 1.0);
}

TEST_F(HandOff, ResetsAndHookChangesWhileDelivering) {
    SimDevice d;
    d.name = "Tone";
    d.nativeRate = 44100;
    d.source = ToneSource(220, 8000, 44100);
    Install({d, d}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    // A second device on the same hook, so that hook calls overlap.
    control::CaptureState other;
    control::FillHeaders(other);
    control::FillFormat(other);
    control::AllocateHandle(other);
    ASSERT_EQ(waveInOpen(other.CaptureHandle.get(), 1, &other.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    waveInPrepareHeader(*other.CaptureHandle, &other.CaptureHeader1, control::HeaderSize);
    waveInPrepareHeader(*other.CaptureHandle, &other.CaptureHeader2, control::HeaderSize);

    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        while (!done.load()) {
            SetBufferDoneHook([](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }, &calls);
            std::this_thread::sleep_for(3ms);
            SetBufferDoneHook(nullptr, nullptr);
        }
    });
    std::thread second([&] { RunLoop(other, 10); });
    for (int round = 0; round < 4; ++round) EXPECT_EQ(RunLoop(state, 2).size(), 2u);
    second.join();
    done.store(true);
    toggler.join();
    SetBufferDoneHook(nullptr, nullptr);

    waveInUnprepareHeader(*other.CaptureHandle, &other.CaptureHeader1, control::HeaderSize);
    waveInUnprepareHeader(*other.CaptureHandle, &other.CaptureHeader2, control::HeaderSize);
    EXPECT_EQ(waveInClose(*other.CaptureHandle), MMSYSERR_NOERROR);
}

// A reset whose stop the sound system holds: the device goes on delivering
// while the owner takes its buffers back and queues them again, which must
// not race with what the device side still does with them.
TEST(StalledStop, ResetsWhileTheDeviceStillDelivers) {
    SimDevice d;
    d.name = "Ramp";
    d.source = Ramp();
    auto backend = std::make_shared<HeldBackend>(std::vector<SimDevice>{d}, SimPace::RealTime);
    UseBackend(backend);
    control::CaptureState s;
    control::FillHeaders(s);
    control::FillFormat(s);
    control::AllocateHandle(s);
    ASSERT_EQ(waveInOpen(s.CaptureHandle.get(), 0, &s.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    const HWAVEIN h = *s.CaptureHandle;
    waveInPrepareHeader(h, &s.CaptureHeader1, control::HeaderSize);
    waveInPrepareHeader(h, &s.CaptureHeader2, control::HeaderSize);
    ASSERT_EQ(RunLoop(s, 2).size(), 2u);
    backend->holds.stop.Close();
    for (int round = 0; round < 6; ++round) EXPECT_EQ(RunLoop(s, 2).size(), 2u);
    backend->holds.stop.Open();
    waveInUnprepareHeader(h, &s.CaptureHeader1, control::HeaderSize);
    waveInUnprepareHeader(h, &s.CaptureHeader2, control::HeaderSize);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(AudioService::Get().Call([] {}, Patience));
    EXPECT_EQ(backend->Sim()->OpenStreams(0), 0);
    UseBackend(nullptr);
}

TEST(SpscRingUnderThreads, ItemsArriveWhole) {
    struct Item {
        std::uint64_t a, b;
    };
    SpscRing<Item> ring(32);
    constexpr std::uint64_t Items = 100000;
    std::thread producer([&] {
        for (std::uint64_t v = 0; v < Items;)
            if (ring.Push(Item{v, ~v})) ++v;
    });
    std::uint64_t expected = 0;
    while (expected < Items) {
        Item item{};
        if (!ring.Pop(item)) continue;
        ASSERT_EQ(item.a, expected);
        ASSERT_EQ(item.b, ~expected);
        ++expected;
    }
    producer.join();
}

}  // namespace
}  // namespace capture_test

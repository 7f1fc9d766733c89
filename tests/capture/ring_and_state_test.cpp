/*
 * Checks the ring buffer first on one thread, where order and refusals can be predicted exactly,
 * then between a producer and a consumer thread, and last the capture state's set-up helpers. Both
 * ring tests push consecutive integers, so a lost, repeated or reordered item shows up as a
 * mismatch with a running counter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "capture/spsc_ring.h"
#include "control/capture_state.h"

namespace capture_test {
namespace {

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    wavein::SpscRing<int> ring(5);  // rounds up to 8
    ASSERT_EQ(ring.Capacity(), 8u);
    int next = 0, expected = 0;
    // Each round moves six items through eight slots, so the second round already runs past the
    // end: 6 + 6 = 12 > 8.
    for (int round = 0; round < 10; ++round) {
        std::vector<int> in(6);
        for (int& v : in) v = next++;
        ASSERT_EQ(ring.PushSome(in.data(), in.size()), 6u);
        int out[6];
        ASSERT_EQ(ring.PopSome(out, 6), 6u);
        for (int v : out) ASSERT_EQ(v, expected++);
    }
    // The ring is empty again here, so 8 of the 12 fit and PushSome reports the partial count.
    std::vector<int> many(12, 7);
    EXPECT_EQ(ring.PushSome(many.data(), many.size()), 8u);
    EXPECT_FALSE(ring.Push(1));
    EXPECT_EQ(ring.Size(), 8u);
}

TEST(SpscRing, TwoThreadsSeeEveryItemOnceInOrder) {
    wavein::SpscRing<std::uint32_t> ring(64);
    constexpr std::uint32_t Items = 200000;
    std::thread producer([&] {
        std::uint32_t v = 0;
        // A full ring refuses the push; v then stays put and the same value is tried again.
        while (v < Items)
            if (ring.Push(v)) ++v;
    });
    std::uint32_t expected = 0;
    while (expected < Items) {
        std::uint32_t got[16];
        const std::size_t n = ring.PopSome(got, 16);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], expected++);
    }
    producer.join();
}

TEST(CaptureStateSetUp, FormatHeadersAndHandleStorage) {
    auto state = std::make_unique<control::CaptureState>();
    // Stale flags, so that the zero check below proves the set-up clears them.
    state->CaptureHeader1.dwFlags = 0x13;
    control::FillHeaders(*state);
    control::FillFormat(*state);
    control::AllocateHandle(*state);

    const wavein::WAVEFORMATEX& f = state->CaptureFormat;
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    // 22050 samples of 2 bytes each, one channel.
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);

    EXPECT_EQ(state->CaptureHeader1.lpData, state->CaptureBuffer1);
    EXPECT_EQ(state->CaptureHeader2.lpData, state->CaptureBuffer2);
    for (const wavein::WAVEHDR* h : {&state->CaptureHeader1, &state->CaptureHeader2}) {
        EXPECT_EQ(h->dwBufferLength, 4096u);
        EXPECT_EQ(h->dwFlags.load(), 0u);
        EXPECT_EQ(h->dwBytesRecorded, 0u);
    }
    ASSERT_NE(state->CaptureHandle, nullptr);
}

}  // namespace
}  // namespace capture_test

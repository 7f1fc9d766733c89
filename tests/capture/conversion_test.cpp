// Devices that cannot record 22,050 Hz mono themselves: the layer mixes their
// channels and converts their rate, and the tuner still gets the pitch and
// level that were played.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cmath>
#include <vector>

#include "signal_analysis.h"
#include "sim_fixture.h"

namespace capture_test {
namespace {

using namespace wavein;

struct NativeCase {
    const char* label;
    double rate;
    int channels;
    double hertz;
    double peak;          // of the tone on channel 0
    bool secondSilent;    // channel 1 silent instead of carrying the same tone
    double expectedPeak;  // in the delivered mono blocks
};

void PrintTo(const NativeCase& c, std::ostream* os) { *os << c.label; }

class RateConversion : public SimCapture, public ::testing::WithParamInterface<NativeCase> {};

// Six buffers queued at once, so that they hold one unbroken stretch even
// where the device's audio has to pass through the converter.
TEST_P(RateConversion, DeliversTheTonesPitchAndLevel) {
    const NativeCase& c = GetParam();
    SimDevice d;
    d.name = "Native";
    d.nativeRate = c.rate;
    d.channels = c.channels;
    const SampleSource tone = ToneSource(c.hertz, c.peak, c.rate);
    const bool secondSilent = c.secondSilent;
    d.source = [tone, secondSilent](std::uint64_t frame, int channel) {
        return channel == 1 && secondSilent ? std::int16_t{0} : tone(frame, channel);
    };
    Install({d});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);

    constexpr std::size_t Blocks = 6;
    std::array<std::array<char, 4096>, Blocks> buffers{};
    std::array<WAVEHDR, Blocks> headers{};
    for (std::size_t i = 0; i < Blocks; ++i) {
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = 4096;
        ASSERT_EQ(waveInPrepareHeader(Handle(), &headers[i], control::HeaderSize), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(Handle(), &headers[i], control::HeaderSize), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Handle()), MMSYSERR_NOERROR);
    for (const WAVEHDR& h : headers) ASSERT_TRUE(WaitDone(h));
    waveInReset(Handle());
    for (WAVEHDR& h : headers) waveInUnprepareHeader(Handle(), &h, control::HeaderSize);

    // The first block holds the converter's start; judge the other five.
    std::vector<std::int16_t> stretch;
    for (std::size_t i = 1; i < Blocks; ++i) {
        EXPECT_EQ(headers[i].dwBytesRecorded, 4096u);
        const auto block = Samples(buffers[i].data(), 2048);
        stretch.insert(stretch.end(), block.begin(), block.end());
        // Each block on its own, as the measurement cycle sees it.
        EXPECT_NEAR(ZeroCrossingHz(block, 22050), c.hertz, c.hertz * 0.002) << "block " << i;
        EXPECT_NEAR(Rms(block), c.expectedPeak / std::sqrt(2.0), c.expectedPeak * 0.01) << "block " << i;
    }
    // The blocks follow one another: one sine of the played pitch runs through them.
    EXPECT_LT(SineFitResidual(stretch, c.hertz, 22050), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Devices, RateConversion,
                         ::testing::Values(NativeCase{"mono48000", 48000, 1, 440, 12000, false, 12000},
                                           NativeCase{"mono44100", 44100, 1, 82.41, 9000, false, 9000},
                                           NativeCase{"stereo48000", 48000, 2, 329.63, 10000, false, 10000},
                                           NativeCase{"stereo44100OneChannel", 44100, 2, 440, 16000, true, 8000},
                                           NativeCase{"mono16000", 16000, 1, 110, 10000, false, 10000},
                                           NativeCase{"mono96000", 96000, 1, 1000, 8000, false, 8000},
                                           NativeCase{"stereo22050", 22050, 2, 196, 10000, true, 5000}),
                         [](const ::testing::TestParamInfo<NativeCase>& paramInfo) {
                             return std::string(paramInfo.param.label);
                         });

TEST_F(SimCapture, MixedStereoAtTheCaptureRateIsExact) {
    // No conversion, only the mix: each delivered sample is the channels' mean.
    SimDevice d;
    d.name = "Stereo";
    d.channels = 2;
    d.source = [](std::uint64_t frame, int channel) {
        return static_cast<std::int16_t>(channel == 0 ? static_cast<int>(frame % 1000)
                                                      : -static_cast<int>(frame % 300));
    };
    Install({d});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    const auto block = Samples(state.CaptureBuffer1, 2048);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const int expected = (static_cast<int>(i % 1000) - static_cast<int>(i % 300)) / 2;
        ASSERT_EQ(block[i], expected) << "sample " << i;
    }
}

}  // namespace
}  // namespace capture_test

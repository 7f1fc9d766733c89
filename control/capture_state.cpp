/*
 * Readies a CaptureState for its first open: each header is tied to its buffer, the fixed format
 * is written out and storage for the handle is made.
 */
#include "control/capture_state.h"

namespace control {

CaptureState Capture;

namespace {
void FillHeader(wavein::WAVEHDR& header, char* buffer) {
    // The header points into the same CaptureState, so that object must stay where it is once
    // filled.
    header.lpData = buffer;
    header.dwBufferLength = format::BlockBytes;
    header.dwBytesRecorded = 0;
    header.dwUser = 0;
    header.dwFlags.store(0, std::memory_order_relaxed);
    header.dwLoops = 0;
    header.lpNext = nullptr;
    header.reserved = 0;
}
}  // namespace

void FillHeaders(CaptureState& state) {
    FillHeader(state.CaptureHeader1, state.CaptureBuffer1);
    FillHeader(state.CaptureHeader2, state.CaptureBuffer2);
}

void FillFormat(CaptureState& state) {
    wavein::WAVEFORMATEX& f = state.CaptureFormat;
    f.wFormatTag = wavein::WAVE_FORMAT_PCM;
    f.nChannels = format::Channels;
    f.nSamplesPerSec = format::SampleRate;
    f.nAvgBytesPerSec = format::BytesPerSecond;
    f.nBlockAlign = format::BytesPerFrame;
    f.wBitsPerSample = format::BitsPerSample;
    f.cbSize = 0;
}

// OpenDevice has the new handle written through this pointer and then dereferences it, so the
// storage must exist before the first open.
void AllocateHandle(CaptureState& state) { state.CaptureHandle = std::make_unique<wavein::HWAVEIN>(nullptr); }

}  // namespace control

// Plays sound into a JACK server for the live tests, as pacat does for a
// PulseAudio sink: raw signed 16-bit mono PCM at 22,050 Hz on standard input,
// resampled to the server's rate, out of one output port. JACK has no sink to
// play into: the tuner's PortAudio stream records from ports of its own, so
// this client connects its output to every input port whose name matches the
// pattern as soon as it appears (PortAudio registers them when the device
// opens). Until the first connection it plays silence and keeps what it has
// read, so that nothing is lost before the tuner listens.
//
//   jack_tone [REGEX]     default ^PortAudio[^:]*:in_
//
// Exits when standard input has ended and all of it has been played, or when
// the server goes away. Never starts a server; one that refuses the client
// is tried again for up to 10 s.
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <soxr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

jack_port_t* g_out = nullptr;
jack_ringbuffer_t* g_ring = nullptr;
std::atomic<bool> g_connected{false};
std::atomic<bool> g_input_done{false};
std::atomic<bool> g_server_gone{false};

int Process(jack_nframes_t frames, void*) {
    auto* out = static_cast<float*>(jack_port_get_buffer(g_out, frames));
    std::size_t got = 0;
    if (g_connected.load()) got = jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(out), frames * sizeof(float));
    std::memset(reinterpret_cast<char*>(out) + got, 0, frames * sizeof(float) - got);
    return 0;
}

void Shutdown(void*) { g_server_gone.store(true); }

// Reads standard input, resamples it and queues it for the process callback,
// waiting while the queue is full so that the writer is paced by the server.
void Feed(double rate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t resampler = soxr_create(22050.0, rate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        std::fprintf(stderr, "jack_tone: %s\n", error);
        g_input_done.store(true);
        return;
    }
    std::vector<std::int16_t> in(1024);
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(in.size()) * rate / 22050.0) + 64);
    bool end = false;
    while (!end && !g_server_gone.load()) {
        const ssize_t n = ::read(STDIN_FILENO, in.data(), in.size() * sizeof(std::int16_t));
        end = n <= 0;
        std::size_t done = 0;
        soxr_process(resampler, end ? nullptr : in.data(), end ? 0 : static_cast<std::size_t>(n) / 2, nullptr,
                     out.data(), out.size(), &done);
        const char* p = reinterpret_cast<const char*>(out.data());
        std::size_t left = done * sizeof(float);
        while (left > 0 && !g_server_gone.load()) {
            const std::size_t w = jack_ringbuffer_write(g_ring, p, left);
            p += w;
            left -= w;
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    soxr_delete(resampler);
    g_input_done.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    const char* pattern = argc > 1 ? argv[1] : "^PortAudio[^:]*:in_";
    // A server that is up can still fail a client for a moment: with other
    // servers of the machine starting or being killed beside it, a client was
    // seen to get a communication error (JackServerError, status 0x21, "Init
    // not done for -1") while the next one got in. So a failure to reach the
    // server is tried again for a while; a server that is not there still
    // fails, after the bound.
    constexpr auto ConnectBound = std::chrono::seconds(10);
    const auto giveUp = std::chrono::steady_clock::now() + ConnectBound;
    jack_status_t status{};
    jack_client_t* client = nullptr;
    for (;;) {
        client = jack_client_open("vadorir_tone", JackNoStartServer, &status);
        if (client != nullptr || (status & (JackServerFailed | JackServerError)) == 0 ||
            std::chrono::steady_clock::now() >= giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (client == nullptr) {
        std::fprintf(stderr, "jack_tone: no JACK server to play into (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    g_out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    const double rate = jack_get_sample_rate(client);
    // Two seconds of queue: enough for a loaded machine, little enough that
    // the writer stays close to what is heard.
    g_ring = jack_ringbuffer_create(static_cast<std::size_t>(2 * rate) * sizeof(float));
    if (g_out == nullptr || g_ring == nullptr) {
        std::fprintf(stderr, "jack_tone: could not make the output port\n");
        return 1;
    }
    jack_set_process_callback(client, &Process, nullptr);
    jack_on_shutdown(client, &Shutdown, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_tone: could not activate the client\n");
        return 1;
    }
    std::thread feeder(Feed, rate);

    const char* self = jack_port_name(g_out);
    while (!g_server_gone.load() && !(g_input_done.load() && jack_ringbuffer_read_space(g_ring) == 0)) {
        if (const char** ports = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
            for (const char** port = ports; *port != nullptr; ++port)
                if (!jack_port_connected_to(g_out, *port)) jack_connect(client, self, *port);
            jack_free(ports);
        }
        if (jack_port_connected(g_out) > 0) g_connected.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (g_server_gone.load()) {
        // The feeder may sit in a read that nothing will end.
        feeder.detach();
        std::fprintf(stderr, "jack_tone: the JACK server went away\n");
        return 1;
    }
    // Let the last period reach the connected ports before the client goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    feeder.join();
    jack_client_close(client);
    jack_ringbuffer_free(g_ring);
    return 0;
}

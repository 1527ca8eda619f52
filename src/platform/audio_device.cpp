/*
 * Provides the audio back ends behind AudioSystem. PulseAudioSystem opens blocking PulseAudio
 * simple streams for playback and for talk-back capture. MemoryAudioSystem keeps written samples
 * and feeds generated ones, and ToneAudioSystem captures a paced sine tone. TheAudioSystem returns
 * whatever SetAudioSystem installed, else a PulseAudioSystem made on first use. Every stream
 * checks an atomic abort flag before and after its blocking call, so an Abort from another thread
 * makes the call in progress, or the next one, return false.
 */
#include "platform/audio_device.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace ovidra::platform {
namespace {

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using UniqueSimple = std::unique_ptr<pa_simple, SimpleFree>;

UniqueSimple OpenSimple(const std::string& application, const std::string& device,
                        pa_stream_direction_t direction, const AudioFormat& format,
                        std::string& error) {
    const std::size_t block_bytes = format.block_bytes;
    // Only 16-bit little-endian samples with one or two channels and a positive rate are accepted;
    // otherwise `error` is set and null returned.
    if (format.sample_rate_hz <= 0 || format.channels < 1 || format.channels > 2) {
        error = "unsupported audio format";
        return nullptr;
    }
    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_S16LE;
    sample_format.rate = static_cast<uint32_t>(format.sample_rate_hz);
    sample_format.channels = static_cast<uint8_t>(format.channels);
    pa_buffer_attr attr{};
    // In pa_buffer_attr, (uint32_t)-1 asks the server for its default.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // With a block size, playback aims to hold three blocks and capture delivers one block per
    // fragment. Example: 640-byte blocks at 8000 Hz mono are 40 ms each, so about 120 ms are
    // buffered. A block size of 0 leaves both to the server.
    attr.tlength = block_bytes > 0 ? static_cast<uint32_t>(3 * block_bytes) : static_cast<uint32_t>(-1);
    attr.fragsize = block_bytes > 0 ? static_cast<uint32_t>(block_bytes) : static_cast<uint32_t>(-1);
    int code = 0;
    // Null server means the default server; an empty device name means the default sink or source.
    pa_simple* s = pa_simple_new(nullptr, application.c_str(), direction,
                                 device.empty() ? nullptr : device.c_str(),
                                 direction == PA_STREAM_PLAYBACK ? "device audio" : "talk-back",
                                 &sample_format, nullptr, &attr, &code);
    if (s == nullptr) error = pa_strerror(code);
    return UniqueSimple(s);
}

class PulseOutput final : public AudioOutput {
public:
    explicit PulseOutput(UniqueSimple simple) : m_Simple(std::move(simple)) {}
    bool Write(const void* data, std::size_t bytes) override {
        if (m_Aborted.load()) return false;
        int code = 0;
        // The second abort check makes an Abort that lands during the blocking write report false
        // even when the write succeeded.
        return pa_simple_write(m_Simple.get(), data, bytes, &code) == 0 && !m_Aborted.load();
    }
    void Flush() override {
        int code = 0;
        // Drops what is buffered for playback; a failure is ignored.
        pa_simple_flush(m_Simple.get(), &code);
    }
    void Abort() override { m_Aborted = true; }

private:
    UniqueSimple m_Simple;
    std::atomic<bool> m_Aborted{false};
};

class PulseInput final : public AudioInput {
public:
    explicit PulseInput(UniqueSimple simple) : m_Simple(std::move(simple)) {}
    bool Read(void* data, std::size_t bytes) override {
        if (m_Aborted.load()) return false;
        int code = 0;
        return pa_simple_read(m_Simple.get(), data, bytes, &code) == 0 && !m_Aborted.load();
    }
    void Abort() override { m_Aborted = true; }

private:
    UniqueSimple m_Simple;
    std::atomic<bool> m_Aborted{false};
};

using Clock = std::chrono::steady_clock;

// Sleeps until `bytes` more of the format would have played since the start.
class Pacer {
public:
    explicit Pacer(const AudioFormat& format) : m_Format(format), m_Next(Clock::now()) {}
    void Pace(std::size_t bytes) {
        // Example: 640 bytes at 2 bytes per frame and 8000 Hz moves the deadline 320 frames, 40000
        // µs, on. A trailing partial frame is not counted.
        const auto frames = static_cast<int64_t>(bytes / static_cast<std::size_t>(m_Format.BytesPerFrame()));
        m_Next += std::chrono::microseconds(frames * 1000000 / m_Format.sample_rate_hz);
        // A lag under a second is caught up by not sleeping. A deadline more than a second behind
        // restarts from now, so a stalled caller does not get a rushed burst.
        if (m_Next < Clock::now() - std::chrono::seconds(1)) m_Next = Clock::now();
        std::this_thread::sleep_until(m_Next);
    }

private:
    AudioFormat m_Format;
    Clock::time_point m_Next;
};

// Atomic so SetAudioSystem and TheAudioSystem may run on different threads; null means the Pulse
// system.
std::atomic<AudioSystem*> g_System{nullptr};

}  // namespace

class MemoryOutput final : public AudioOutput {
public:
    MemoryOutput(MemoryAudioSystem& system, const AudioFormat& format)
        : m_System(system), m_Pacer(format) {
        // The destructor decrements this count, so the system must outlive every stream it opened.
        m_System.m_OpenOutputs.fetch_add(1);
    }
    ~MemoryOutput() override { m_System.m_OpenOutputs.fetch_sub(1); }
    bool Write(const void* data, std::size_t bytes) override {
        if (m_Aborted.load()) return false;
        {
            // Only the append is locked; the pacing sleep happens outside the lock, so TakeWritten
            // is never held up by it.
            std::lock_guard lock(m_System.m_Lock);
            const auto* samples = static_cast<const int16_t*>(data);
            // An odd trailing byte is counted in m_WrittenBytes but adds no sample.
            m_System.m_Written.insert(m_System.m_Written.end(), samples, samples + bytes / 2);
            m_System.m_WrittenBytes += bytes;
        }
        // Pacing is read on every write here, whereas an input fixes it when it is opened.
        if (m_System.m_Paced.load()) m_Pacer.Pace(bytes);
        return !m_Aborted.load();
    }
    void Flush() override {}
    void Abort() override { m_Aborted = true; }

private:
    MemoryAudioSystem& m_System;
    Pacer m_Pacer;
    std::atomic<bool> m_Aborted{false};
};

class MemoryInput final : public AudioInput {
public:
    MemoryInput(MemoryAudioSystem& system, const AudioFormat& format,
                MemoryAudioSystem::Generator generator, bool paced)
        : m_System(system), m_Pacer(format), m_Generator(std::move(generator)), m_Paced(paced) {
        m_System.m_OpenInputs.fetch_add(1);
    }
    ~MemoryInput() override { m_System.m_OpenInputs.fetch_sub(1); }
    bool Read(void* data, std::size_t bytes) override {
        if (m_Aborted.load()) return false;
        auto* samples = static_cast<int16_t*>(data);
        // Without a generator the input reads silence.
        if (m_Generator)
            m_Generator(samples, bytes / 2);
        else
            std::fill(samples, samples + bytes / 2, int16_t{0});
        if (m_Paced) m_Pacer.Pace(bytes);
        return !m_Aborted.load();
    }
    void Abort() override { m_Aborted = true; }

private:
    MemoryAudioSystem& m_System;
    Pacer m_Pacer;
    MemoryAudioSystem::Generator m_Generator;
    bool m_Paced;
    std::atomic<bool> m_Aborted{false};
};

PulseAudioSystem::PulseAudioSystem(std::string application, std::string sink, std::string source)
    : m_Application(std::move(application)), m_Sink(std::move(sink)), m_Source(std::move(source)) {}

std::unique_ptr<AudioOutput> PulseAudioSystem::OpenOutput(const AudioFormat& format,
                                                          std::string& error) {
    UniqueSimple s = OpenSimple(m_Application, m_Sink, PA_STREAM_PLAYBACK, format, error);
    if (!s) return nullptr;
    return std::make_unique<PulseOutput>(std::move(s));
}

std::unique_ptr<AudioInput> PulseAudioSystem::OpenInput(const AudioFormat& format,
                                                        std::string& error) {
    UniqueSimple s = OpenSimple(m_Application, m_Source, PA_STREAM_RECORD, format, error);
    if (!s) return nullptr;
    return std::make_unique<PulseInput>(std::move(s));
}

AudioSystem& TheAudioSystem() {
    // The Pulse system is built on the first call even when another system is installed.
    static PulseAudioSystem pulse;
    AudioSystem* system = g_System.load();
    return system != nullptr ? *system : pulse;
}

void SetAudioSystem(AudioSystem* system) {
    g_System.store(system);
}

std::unique_ptr<AudioOutput> MemoryAudioSystem::OpenOutput(const AudioFormat& format,
                                                           std::string& error) {
    // A refused open counts nothing and remembers no format.
    if (m_FailOpens.load()) {
        error = "refused by the test";
        return nullptr;
    }
    {
        std::lock_guard lock(m_Lock);
        m_OutputFormat = format;
    }
    m_OutputsOpened.fetch_add(1);
    return std::make_unique<MemoryOutput>(*this, format);
}

std::unique_ptr<AudioInput> MemoryAudioSystem::OpenInput(const AudioFormat& format,
                                                         std::string& error) {
    if (m_FailOpens.load()) {
        error = "refused by the test";
        return nullptr;
    }
    Generator generator;
    {
        std::lock_guard lock(m_Lock);
        m_InputFormat = format;
        // The generator is copied at open, so SetInputGenerator only affects inputs opened later.
        generator = m_Generator;
    }
    m_InputsOpened.fetch_add(1);
    return std::make_unique<MemoryInput>(*this, format, std::move(generator), m_Paced.load());
}

void MemoryAudioSystem::SetInputGenerator(Generator generator) {
    std::lock_guard lock(m_Lock);
    m_Generator = std::move(generator);
}

std::vector<int16_t> MemoryAudioSystem::TakeWritten() {
    std::lock_guard lock(m_Lock);
    std::vector<int16_t> out;
    // Each call returns only the samples written since the previous call; m_WrittenBytes keeps
    // counting.
    out.swap(m_Written);
    return out;
}

std::size_t MemoryAudioSystem::WrittenBytes() const {
    std::lock_guard lock(m_Lock);
    return m_WrittenBytes;
}

AudioFormat MemoryAudioSystem::LastOutputFormat() const {
    std::lock_guard lock(m_Lock);
    return m_OutputFormat;
}

AudioFormat MemoryAudioSystem::LastInputFormat() const {
    std::lock_guard lock(m_Lock);
    return m_InputFormat;
}

ToneGenerator::ToneGenerator(double frequency_hz, int sample_rate_hz, double amplitude)
    : m_Step(2.0 * std::numbers::pi * frequency_hz / sample_rate_hz), m_Amplitude(amplitude) {}

void ToneGenerator::Fill(int16_t* out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<int16_t>(std::lround(m_Amplitude * std::sin(m_Phase)));
        m_Phase += m_Step;
        // The wrap keeps the phase within one cycle, so long runs keep full precision and the tone
        // stays continuous across reads.
        if (m_Phase > 2.0 * std::numbers::pi) m_Phase -= 2.0 * std::numbers::pi;
    }
}

std::unique_ptr<AudioOutput> ToneAudioSystem::OpenOutput(const AudioFormat&, std::string& error) {
    // Opening an output always fails.
    error = "a tone has no output";
    return nullptr;
}

std::unique_ptr<AudioInput> ToneAudioSystem::OpenInput(const AudioFormat& format,
                                                       std::string& error) {
    (void)error;
    // Opening always succeeds, so `error` is never set; every read is paced to the format's
    // real-time rate.
    class ToneInput final : public AudioInput {
    public:
        ToneInput(double hz, const AudioFormat& format) : m_Tone(hz, format.sample_rate_hz), m_Pacer(format) {}
        bool Read(void* data, std::size_t bytes) override {
            if (m_Aborted.load()) return false;
            m_Tone.Fill(static_cast<int16_t*>(data), bytes / 2);
            m_Pacer.Pace(bytes);
            return !m_Aborted.load();
        }
        void Abort() override { m_Aborted = true; }

    private:
        ToneGenerator m_Tone;
        Pacer m_Pacer;
        std::atomic<bool> m_Aborted{false};
    };
    return std::make_unique<ToneInput>(m_FrequencyHz, format);
}

}  // namespace ovidra::platform

// The computer's sound output and input, as the audio subsystem needs them:
// 16-bit little-endian PCM written or read in whole blocks, each call
// blocking until the device has taken (or delivered) the block. This
// replaces the waveform-audio headers circulating through the device: a
// thread writing block after block keeps the same jitter buffer.
//
// Implemented on the PulseAudio simple API (the default sink and source
// unless a device is named), plus an in-memory device for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovidra::platform {

struct AudioFormat {
    int sample_rate_hz = 8000;
    int channels = 1;  // interleaved 16-bit samples
    // The block each write or read moves; sizes the device's buffer (about
    // three blocks), so a stop is never more than that much sound away.
    // 0: the device's default.
    std::size_t block_bytes = 0;
    int BytesPerFrame() const { return 2 * channels; }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Blocks until the device has queued the bytes (a whole number of
    // sample frames). False on a device error or after Abort.
    virtual bool Write(const void* data, std::size_t bytes) = 0;
    // Drops what is queued and not yet played (the reset before a close).
    virtual void Flush() = 0;
    // Any thread: a Write that blocks returns (false) as soon as it can;
    // later writes fail at once.
    virtual void Abort() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Blocks until `bytes` have been captured. False on a device error or
    // after Abort.
    virtual bool Read(void* data, std::size_t bytes) = 0;
    virtual void Abort() = 0;
};

// Opens a device; null on failure, with the reason in `error`.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    virtual std::unique_ptr<AudioOutput> OpenOutput(const AudioFormat& format, std::string& error) = 0;
    virtual std::unique_ptr<AudioInput> OpenInput(const AudioFormat& format, std::string& error) = 0;
};

// PulseAudio: `sink`/`source` empty = the server's defaults.
class PulseAudioSystem final : public AudioSystem {
public:
    explicit PulseAudioSystem(std::string application = "ovidra", std::string sink = {},
                              std::string source = {});
    std::unique_ptr<AudioOutput> OpenOutput(const AudioFormat& format, std::string& error) override;
    std::unique_ptr<AudioInput> OpenInput(const AudioFormat& format, std::string& error) override;

private:
    std::string m_Application, m_Sink, m_Source;
};

// The process's audio system (PulseAudio on the defaults unless replaced).
AudioSystem& TheAudioSystem();
// Replaces it (tests); null restores PulseAudio. Not while devices are open.
void SetAudioSystem(AudioSystem* system);

// In memory: outputs keep every byte written (optionally paced at the
// format's real rate), inputs deliver what a generator makes.
class MemoryAudioSystem final : public AudioSystem {
public:
    // Fills `out` with the next samples of the captured signal.
    using Generator = std::function<void(int16_t* out, std::size_t samples)>;

    std::unique_ptr<AudioOutput> OpenOutput(const AudioFormat& format, std::string& error) override;
    std::unique_ptr<AudioInput> OpenInput(const AudioFormat& format, std::string& error) override;

    // Pace writes and reads at the format's rate (real-time devices).
    void SetPaced(bool paced) { m_Paced = paced; }
    void SetInputGenerator(Generator generator);
    void FailOpens(bool fail) { m_FailOpens = fail; }

    // Samples written to every output since the last take, and their format.
    std::vector<int16_t> TakeWritten();
    std::size_t WrittenBytes() const;
    AudioFormat LastOutputFormat() const;
    AudioFormat LastInputFormat() const;
    int OutputsOpened() const { return m_OutputsOpened.load(); }
    int InputsOpened() const { return m_InputsOpened.load(); }
    // Outputs and inputs open now.
    int OpenOutputs() const { return m_OpenOutputs.load(); }
    int OpenInputs() const { return m_OpenInputs.load(); }

private:
    friend class MemoryOutput;
    friend class MemoryInput;
    std::atomic<bool> m_Paced{false};
    std::atomic<bool> m_FailOpens{false};
    std::atomic<int> m_OutputsOpened{0}, m_InputsOpened{0};
    std::atomic<int> m_OpenOutputs{0}, m_OpenInputs{0};
    mutable std::mutex m_Lock;
    std::vector<int16_t> m_Written;
    std::size_t m_WrittenBytes = 0;
    AudioFormat m_OutputFormat, m_InputFormat;
    Generator m_Generator;
};

// A sine tone of `frequency_hz` at `amplitude` (of 32767), continuing its
// phase from call to call: a generator for inputs.
class ToneGenerator {
public:
    ToneGenerator(double frequency_hz, int sample_rate_hz, double amplitude = 12000.0);
    void Fill(int16_t* out, std::size_t samples);

private:
    double m_Step, m_Amplitude, m_Phase = 0.0;
};

// An input that makes a tone in real time instead of capturing (the CLI's
// --tone): each read takes as long as its samples last.
class ToneAudioSystem final : public AudioSystem {
public:
    explicit ToneAudioSystem(double frequency_hz) : m_FrequencyHz(frequency_hz) {}
    std::unique_ptr<AudioOutput> OpenOutput(const AudioFormat& format, std::string& error) override;
    std::unique_ptr<AudioInput> OpenInput(const AudioFormat& format, std::string& error) override;

private:
    double m_FrequencyHz;
};

}  // namespace ovidra::platform

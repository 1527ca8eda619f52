// Audio payloads from a camera into the device-audio decoders. The first
// byte picks the codec; Speex takes whole 200-byte payloads, AAC takes
// frames each led by a 2-byte length (longer than the limit on purpose),
// the first one also opening the decoder, as the player does.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "media/audio/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovidra::audio;
    using ovidra::fuzz::Check;
    if (size < 1) return 0;
    const bool aac = data[0] & 1;
    ++data, --size;
    if (!aac) {
        SpeexDecoder decoder;
        if (!decoder.Valid()) return 0;
        std::array<std::int16_t, SPEEX_BLOCK_SAMPLES> pcm{};
        for (; size >= SPEEX_PAYLOAD_BYTES; data += SPEEX_PAYLOAD_BYTES, size -= SPEEX_PAYLOAD_BYTES)
            decoder.DecodePayload(data, pcm.data());
        return 0;
    }
    AacDecoder decoder;
    std::array<std::uint8_t, AAC_PCM_AREA_BYTES> pcm{};
    while (size >= 2) {
        std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
        data += 2, size -= 2;
        if (length > size) length = size;
        if (!decoder.Initialised()) decoder.Initialise(data, length);
        const int written = decoder.Decode(data, length, pcm.data());
        Check(written == -1 || (written >= 0 && static_cast<std::size_t>(written) <= pcm.size()));
        if (length > AAC_FRAME_MAX_BYTES) Check(written == -1);
        data += length, size -= length;
    }
    return 0;
}

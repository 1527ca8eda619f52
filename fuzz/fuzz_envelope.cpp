// Arbitrary answer bodies through the envelope: the hex + DES opening of both
// key modes and the sk/biz opening under the client's own key. Inputs lead
// with a selector byte and the 4-character keyValue the answer is keyed by
// (the corpus holds real answers with the keyValue of their session).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/session_identity.h"
#include "fuzz_support.h"

namespace {

using namespace ovidra::cloud;
using ovidra::fuzz::Check;

SessionIdentity& Identity() {
    // A key pair per input would dominate the run.
    static SessionIdentity* identity = [] {
        auto* made = new SessionIdentity;
        Check(made->client_key.GenerateOrReuse());
        made->client_exponent = made->client_key.ExponentHex();
        made->client_modulus = made->client_key.ModulusHex();
        return made;
    }();
    return *identity;
}

constexpr std::size_t kCapacity = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovidra::fuzz::Input in(data, size);
    const std::uint8_t selector = in.Byte();
    SessionIdentity& identity = Identity();
    identity.key_value = std::string(in.Take(4));
    std::string out;
    switch (selector % 4) {
        case 0:
        case 1: {
            const AnswerMode mode = selector % 4 == 0 ? AnswerMode::SessionKey : AnswerMode::OwnKey;
            if (OpenAnswer(identity, in.Rest(), mode, out, kCapacity))
                Check(out.size() <= kCapacity && out.size() % 8 == 0);
            break;
        }
        case 2: {
            // sk, a line feed, biz: as the answer's two members carry them.
            const std::string_view sk = in.Line();
            std::string key;
            if (OpenBizWithKey(identity, in.Rest(), sk, out, kCapacity, key))
                Check(out.size() <= kCapacity && key.size() >= 16);
            break;
        }
        default: {
            // A payload sealed as the service seals it must open to itself,
            // and so must a text sealed under the session key.
            const std::string aes_key = "0123456789abcdef";
            std::string rsa, aes;
            Check(
                RsaPublicEncrypt(identity.client_exponent, identity.client_modulus, aes_key, rsa));
            Check(AesEcbEncrypt(aes_key, in.Rest(), aes));
            const bool opened =
                OpenBiz(identity, Base64Encode(aes), Base64Encode(rsa), out, kCapacity);
            Check(opened == (in.Rest().size() <= kCapacity));
            if (opened) Check(out == in.Rest());
            if (identity.key_value.size() == 4) {
                std::string text(in.Rest());
                const std::string body = SealSessionKey(identity, text);
                Check(OpenAnswer(identity, body, AnswerMode::SessionKey, out, text.size()));
                Check(out == text);
            }
            break;
        }
    }
    return 0;
}

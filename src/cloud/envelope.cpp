/*
 * Builds, sends and opens the sealed GET requests of the cloud protocol. SealOwnKey DES-seals text
 * with 8 drawn key characters sent in front of the hex. SealSessionKey keys DES with the session's
 * 4-character keyValue plus 4 drawn characters, of which only the drawn ones travel. SealBiz first
 * AES-seals business parameters with a random key that travels RSA-sealed under the service key.
 * CloudGet fetches through PerformGet into a bounded buffer, and OpenAnswer undoes the DES seal
 * chosen by AnswerMode. OpenBizWithKey undoes the AES and RSA layer with the client's private key.
 */
#include "cloud/envelope.h"

#include "platform/log.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "cloud/ciphers.h"

namespace ovidra::cloud {
namespace {

// Drawn DES key characters are hex digits, so each key is 8 printable characters.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kAesKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The DES key characters travel in clear beside the data, so the C runtime's
// generator re-seeded with the time is all they ever needed.
std::string DrawHexKeyChars(std::size_t count) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string chars;
    // Each character is one of 16 digits; for example, rand() % 16 equal to 11 picks 'b'.
    for (std::size_t i = 0; i < count; ++i) chars += kHexDigits[std::rand() % 16];
    return chars;
}

// The AES key is the only secret of a business request, so it comes from the
// cryptographic generator rather than the time-seeded one.
bool DrawAesKeyText(std::string& key) {
    // Maps 16 random bytes onto 62 alphanumerics, giving exactly the 16 key bytes AES-128 takes.
    // For example, byte 200 gives 200 % 62 = 14 and so 'O'. The key is left unchanged when
    // RAND_bytes fails.
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return false;
    key.clear();
    for (unsigned char r : random) key += kAesKeyAlphabet[r % 62];
    return true;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// State shared with AppendBounded through CURLOPT_WRITEDATA; data points at the caller's string.
struct Sink {
    std::string* data;
    std::size_t limit_bytes;
    bool overflow = false;
};

// Refuses any chunk that would take the body past the limit, keeping the chunks before it. With a
// 524288-byte limit, 524000 bytes held and a 1000-byte chunk, 525000 exceeds the limit and
// overflow is set.
size_t AppendBounded(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * nmemb;
    if (sink->data->size() + bytes > sink->limit_bytes) {
        sink->overflow = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    sink->data->append(ptr, bytes);
    return bytes;
}

// Performs one GET on its own easy handle; true when libcurl reports no error
// and the body fitted within the limit.
int AbortWhenAsked(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

// Says whether plain_connect_to entries go ahead of connect_to entries in the CONNECT_TO list.
enum class Mapping { Service, PlainFirst };

// Time-outs come from the identity's seconds and are cut to the time left before the deadline. A
// total of 30 s with 4200 ms left gives at most 4200 ms for both.
bool PerformGet(const SessionIdentity& identity, const std::string& url, const char* user_agent,
                std::string& body, std::size_t limit_bytes,
                const std::atomic<bool>* abort = nullptr, Mapping mapping = Mapping::Service,
                RequestDeadline deadline = kNoRequestDeadline) {
    long connect_ms = identity.connect_timeout_s * 1000;
    long total_ms = identity.total_timeout_s * 1000;
    if (deadline != kNoRequestDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // When the deadline has already passed, nothing is sent.
        if (left <= 0) {
            platform::Log(platform::LogArea::Cloud).warn("CloudGet: deadline passed");
            return false;
        }
        connect_ms = std::min<long>(connect_ms, static_cast<long>(left));
        total_ms = std::min<long>(total_ms, static_cast<long>(left));
    }
    CurlPtr curl(curl_easy_init());
    if (!curl) return false;
    SlistPtr connect_to;
    // curl_slist_append returns the list head. Releasing before reset stops unique_ptr from
    // freeing that same head when the pointer does not change. On a failed append, the list built
    // so far stays owned and is freed on return.
    auto add_entries = [&connect_to](const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
            if (grown == nullptr) return false;
            connect_to.release();
            connect_to.reset(grown);
        }
        return true;
    };
    // libcurl uses the first entry that matches the host and port.
    if (mapping == Mapping::PlainFirst && !add_entries(identity.plain_connect_to)) return false;
    if (!add_entries(identity.connect_to)) return false;
    // The body is appended to, never cleared here: CloudGet passes a fresh string and FetchUrl
    // clears its own.
    Sink sink{&body, limit_bytes};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    // An empty string lets libcurl offer every encoding it supports and decode the answer, so the
    // limit counts decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its time-outs, which matters when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBounded);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_VERBOSE, identity.verbose_transport ? 1L : 0L);
    if (user_agent != nullptr) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    // The progress callback is installed only when an abort flag exists; libcurl calls it
    // repeatedly while the transfer runs.
    if (abort != nullptr) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenAsked);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    }
    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc, since an overflow also ends in a write error and this logs the more
    // specific cause.
    if (sink.overflow) {
        platform::Log(platform::LogArea::Cloud).warn("CloudGet: answer over {} bytes refused", limit_bytes);
        return false;
    }
    if (rc != CURLE_OK) {
        platform::Log(platform::LogArea::Cloud).warn("CloudGet: {}", curl_easy_strerror(rc));
        return false;
    }
    return true;
}

}  // namespace

// The result is 8 key characters and then the hex. 13 characters pad to 16, seal to 16 bytes and
// give 32 hex, 40 characters in all.
std::string SealOwnKey(std::string& text) {
    PadWithSpaces(text);
    const std::string key = DrawHexKeyChars(8);
    std::string cipher;
    DesEcbEncrypt(key, text, cipher);  // the padded length is always whole blocks
    return key + HexEncode(cipher);
}

// The DES key is keyValue plus the 4 drawn characters, and only the drawn ones are sent. Without a
// 4-character keyValue the key is not 8 bytes and the seal fails; ApplyServerBean stores only
// 4-character values.
std::string SealSessionKey(const SessionIdentity& identity, std::string& text) {
    PadWithSpaces(text);
    const std::string drawn = DrawHexKeyChars(4);
    std::string cipher;
    DesEcbEncrypt(identity.key_value + drawn, text, cipher);
    return drawn + HexEncode(cipher);
}

// AES-seals params with a fresh key, RSA-seals that key under the service key, checks both Base64
// texts against their capacities, and then session-seals the joined fields onto the prefix. On
// failure `url` is left untouched.
bool SealBiz(const SessionIdentity& identity, std::string_view params, std::string_view url_prefix,
             std::string& url) {
    std::string aes_key;
    if (!DrawAesKeyText(aes_key)) return false;
    std::string sealed;
    if (!AesEcbEncrypt(aes_key, params, sealed)) return false;
    const std::string biz = Base64Encode(sealed);
    std::string rsa;
    if (!RsaPublicEncrypt(identity.service_exponent, identity.service_modulus, aes_key, rsa))
        return false;
    const std::string sk = Base64Encode(rsa);
    if (biz.size() > kBizTextChars || sk.size() > kSkTextChars) return false;
    std::string inner = "biz:" + biz + "&cl:" + identity.cl + "&cv:" + identity.cv +
                        "&pv:" + identity.pv + "&sk:" + sk + "&tm:" + identity.tm;
    url.assign(url_prefix);
    url += SealSessionKey(identity, inner);
    return true;
}

// `out` is cleared first, so a failure or a too-short body leaves it empty. For OwnKey the first 8
// characters are the DES key. For SessionKey, keyValue plus the first 4 characters form it.
bool OpenAnswer(const SessionIdentity& identity, std::string_view body, AnswerMode mode,
                std::string& out, std::size_t capacity_bytes) {
    out.clear();
    const std::size_t prefix = mode == AnswerMode::OwnKey ? 8 : 4;
    if (body.size() < prefix) return true;  // nothing to decode: not JSON
    const std::string key = mode == AnswerMode::OwnKey
                                ? std::string(body.substr(0, 8))
                                : identity.key_value + std::string(body.substr(0, 4));
    // A trailing line break from a proxy or server must not spoil the hex.
    std::string_view hex = body.substr(prefix);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' '))
        hex.remove_suffix(1);
    std::string cipher;
    if (!HexDecode(hex, cipher)) return false;
    // DES adds no padding here, so the cipher size is also the size of the decoded text checked
    // against capacity.
    if (cipher.size() % 8 != 0 || cipher.size() > capacity_bytes) return false;
    return DesEcbDecrypt(key, cipher, out);
}

// The byte limit applies to the raw body; capacity_bytes applies to the decoded text.
bool CloudGet(const SessionIdentity& identity, const std::string& url, AnswerMode mode,
              std::string& out, std::size_t capacity_bytes, const std::atomic<bool>* abort,
              RequestDeadline deadline) {
    std::string body;
    body.reserve(4096);
    if (!PerformGet(identity, url, nullptr, body, kAnswerLimitBytes, abort, Mapping::Service,
                    deadline))
        return false;
    return OpenAnswer(identity, body, mode, out, capacity_bytes);
}

// Base64, then RSA for the key, then Base64 and AES for the payload. Only the first 16 characters
// of the recovered key are used. aes_key keeps the RSA result even when a later step fails.
bool OpenBizWithKey(const SessionIdentity& identity, std::string_view biz, std::string_view sk,
                    std::string& out, std::size_t capacity_bytes, std::string& aes_key) {
    std::string rsa;
    if (!Base64Decode(sk, rsa)) return false;
    if (!identity.client_key.Decrypt(rsa, aes_key) || aes_key.size() < 16) return false;
    std::string sealed;
    if (!Base64Decode(biz, sealed)) return false;
    std::string opened;
    if (!AesEcbDecrypt(std::string_view(aes_key).substr(0, 16), sealed, opened)) return false;
    if (opened.size() > capacity_bytes) return false;
    out = std::move(opened);
    return true;
}

bool OpenBiz(const SessionIdentity& identity, std::string_view biz, std::string_view sk,
             std::string& out, std::size_t capacity_bytes) {
    std::string aes_key;
    return OpenBizWithKey(identity, biz, sk, out, capacity_bytes, aes_key);
}

// A raw download with a fixed user agent, plain mappings first and no deadline; capacity_bytes is
// the body limit itself.
bool FetchUrl(const SessionIdentity& identity, const std::string& url, std::string& out,
              std::size_t capacity_bytes, const std::atomic<bool>* abort) {
    out.clear();
    return PerformGet(identity, url, "Vrel-Windows", out, capacity_bytes, abort,
                      Mapping::PlainFirst);
}

// Both forms end in "?data=", to which the caller appends a sealed text, for example as SealBiz's
// prefix.
std::string UrlFormA(const SessionIdentity& identity, std::string_view operation) {
    return identity.scheme + "://" + identity.host + "/" + identity.path_segment + "/" +
           std::string(operation) + "?data=";
}

std::string UrlFormB(const SessionIdentity& identity, std::string_view operation) {
    return identity.scheme + "://" + identity.host + ":" + std::to_string(identity.port) + "/" +
           identity.path_segment + "/" + std::string(operation) + "?data=";
}

// Asks only for the SSL part of libcurl's global set-up.
bool InitTransport() {
    return curl_global_init(CURL_GLOBAL_SSL) == CURLE_OK;
}

void CleanupTransport() {
    curl_global_cleanup();
}

}  // namespace ovidra::cloud

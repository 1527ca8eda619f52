// The request envelope: every cloud request is one GET whose parameter text
// travels sealed in `data`, and whose answer decodes to a JSON document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

enum class AnswerMode : int {
    SessionKey = 0,  // keyed by keyValue + the 4 characters in front
    OwnKey = 1,      // the 8-character key travels in front
};

inline constexpr std::size_t kAnswerLimitBytes = 512 * 1024;
inline constexpr std::size_t kImageLimitBytes = 1024 * 1024;
inline constexpr std::size_t kBizTextChars = 1023;
inline constexpr std::size_t kSkTextChars = 259;

// Both DES seals pad `text` with spaces in place.
std::string SealOwnKey(std::string& text);
std::string SealSessionKey(const SessionIdentity& identity, std::string& text);

// Seals a business parameter text and appends it to `url_prefix`. Fails when
// the service key is unusable or the sealed parts exceed their capacities.
bool SealBiz(const SessionIdentity& identity, std::string_view params, std::string_view url_prefix,
             std::string& url);

// Decodes an answer body. A body shorter than its key prefix decodes to an
// empty text (the caller's JSON parse then fails). Malformed hex, a partial
// block or a result over `capacity_bytes` is refused.
bool OpenAnswer(const SessionIdentity& identity, std::string_view body, AnswerMode mode,
                std::string& out, std::size_t capacity_bytes);

// When a request must be over, whatever its own time-outs would allow.
using RequestDeadline = std::chrono::steady_clock::time_point;
inline constexpr RequestDeadline kNoRequestDeadline = RequestDeadline::max();

// One GET on a fresh easy handle, then OpenAnswer. Answers over 512 KiB are
// refused. Setting `*abort` ends a transfer in flight within about a second;
// a request still running at `deadline` fails (one already past it is not sent).
bool CloudGet(const SessionIdentity& identity, const std::string& url, AnswerMode mode,
              std::string& out, std::size_t capacity_bytes,
              const std::atomic<bool>* abort = nullptr,
              RequestDeadline deadline = kNoRequestDeadline);

// Opens the business payload of an answer with the client's private key.
bool OpenBiz(const SessionIdentity& identity, std::string_view biz, std::string_view sk,
             std::string& out, std::size_t capacity_bytes);
// As OpenBiz, also handing out the AES key text recovered from `sk`.
bool OpenBizWithKey(const SessionIdentity& identity, std::string_view biz, std::string_view sk,
                    std::string& out, std::size_t capacity_bytes, std::string& aes_key);

// A plain GET (thumbnails); an image over `capacity_bytes` is refused. Setting
// `*abort` ends a request in flight.
bool FetchUrl(const SessionIdentity& identity, const std::string& url, std::string& out,
              std::size_t capacity_bytes, const std::atomic<bool>* abort = nullptr);

// "%s://%s/%s/OP?data=" and "%s://%s:%d/%s/OP?data=".
std::string UrlFormA(const SessionIdentity& identity, std::string_view operation);
std::string UrlFormB(const SessionIdentity& identity, std::string_view operation);

// Process-wide libcurl set-up; call once before any thread starts requests.
bool InitTransport();
void CleanupTransport();

}  // namespace ovidra::cloud

// A business request whose answer is one JSON object: sealed with SealBiz,
// sent with CloudGet in session-key mode, parsed. Operations whose payload
// travels in sk/biz open it from `document` themselves.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

enum class PlainAnswer {
    NotSent,   // the envelope could not be built
    NoAnswer,  // transport failure, or an answer that is not a JSON object
    Answered,  // `status` holds the answer's status word (maybe empty)
};

struct PlainReply {
    PlainAnswer kind = PlainAnswer::NotSent;
    std::string status;
    Json::Value document;  // the whole answer when Answered
};

// `operation` is the name in URL form A ("setLed.do"); `answer_bytes` bounds
// the decoded answer. Setting `*abort` ends the request in flight.
PlainReply SendPlainRequest(const SessionIdentity& identity, std::string_view operation,
                            std::string_view params, std::size_t answer_bytes,
                            const std::atomic<bool>* abort = nullptr);

// The opened answer text of `operation`: NoAnswer unless it is a JSON object.
PlainReply ReadPlainAnswer(std::string_view operation, std::string_view text);

}  // namespace ovidra::cloud

/*
 * Sends one business request and reads its answer as a single JSON object. SendPlainRequest seals
 * the parameters into a URL with SealBiz, fetches it with CloudGet in session-key mode, and hands
 * the text to ReadPlainAnswer, which callers can also use on answer text they already hold. The
 * reply's kind moves from NotSent to NoAnswer to Answered as each stage succeeds, so a caller can
 * tell where the request stopped.
 */
#include "cloud/plain_request.h"

#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "platform/log.h"

namespace ovidra::cloud {

PlainReply SendPlainRequest(const SessionIdentity& identity, std::string_view operation,
                            std::string_view params, std::size_t answer_bytes,
                            const std::atomic<bool>* abort) {
    PlainReply reply;
    auto& log = platform::Log(platform::LogArea::Cloud);
    std::string url;
    if (!SealBiz(identity, params, UrlFormA(identity, operation), url)) {
        log.warn("{}: the request could not be sealed", operation);
        return reply;
    }
    // Set only after sealing succeeds, so a seal failure returns the default NotSent.
    reply.kind = PlainAnswer::NoAnswer;
    std::string text;
    if (!CloudGet(identity, url, AnswerMode::SessionKey, text, answer_bytes, abort)) {
        log.warn("{}: no answer", operation);
        return reply;
    }
    return ReadPlainAnswer(operation, text);
}

PlainReply ReadPlainAnswer(std::string_view operation, std::string_view text) {
    PlainReply reply;
    reply.kind = PlainAnswer::NoAnswer;
    auto& log = platform::Log(platform::LogArea::Cloud);
    Json::Value doc;
    if (!ParseJson(text, doc) || !doc.isObject()) {
        log.warn("{}: the answer is not JSON", operation);
        return reply;
    }
    // Answered as soon as the text is a JSON object, whatever its status; callers compare the
    // status word themselves.
    reply.kind = PlainAnswer::Answered;
    reply.status = StringMember(doc, "status");
    reply.document = std::move(doc);
    log.debug("{}: status {}", operation, reply.status);
    return reply;
}

}  // namespace ovidra::cloud

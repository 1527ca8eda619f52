// The first exchange on a new link: the client's request, the camera's
// answer with the stream's parameters, the client's go-ahead. Each session
// kind brings its own messages (live video asks for "connect"; SD-card
// playback asks for a recorded hour); the exchange itself is run by
// RunConnectExchange for all of them.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <vector>

#include "session/connect_answer.h"
#include "session/stream_context.h"

namespace ovidra::session {

class DeviceLink;

class ConnectExchange {
public:
    virtual ~ConnectExchange() = default;
    virtual Json::Value Request(const StreamContext& context, Transport transport) const = 0;
    // The camera's answer; false refuses it and the stream fails.
    virtual bool TakeAnswer(const Json::Value& answer, StreamParams& params) = 0;
    virtual Json::Value GoAhead() const = 0;
};

// Live video: "connect" with the route, then "startup".
class LiveConnectExchange final : public ConnectExchange {
public:
    Json::Value Request(const StreamContext& context, Transport transport) const override;
    bool TakeAnswer(const Json::Value& answer, StreamParams& params) override;
    Json::Value GoAhead() const override;
};

enum class ExchangeResult { Done, Stopped, SendFailed, ReceiveFailed, AnswerRefused };

// Sends the request, skips media that arrives before the answer, reads the
// answer and, once it is taken, sends the go-ahead. `params` holds the
// answer's parameters on Done. The answer must arrive within
// `answer_timeout_ms` of the request, however much media comes before it
// (kNoIdleTimeout: no bound); a peer silent that long mid-packet fails too.
ExchangeResult RunConnectExchange(DeviceLink& link, const StreamContext& context,
                                  ConnectExchange& exchange, StreamParams& params,
                                  int answer_timeout_ms);

}  // namespace ovidra::session

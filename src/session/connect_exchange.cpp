/*
 * Runs the first exchange on a new link. It sends the exchange's request sealed with the device
 * key, reads packets until an interactive one arrives, opens that packet and hands it to
 * TakeAnswer, then sends the go-ahead. LiveConnectExchange is the live-video variant and only
 * delegates to the connect_answer builders and parser. A send failure on a link that was shut down
 * is reported as Stopped, so callers can tell a stop from a fault.
 */
#include "session/connect_exchange.h"

#include <chrono>

#include "platform/log.h"
#include "session/device_link.h"
#include "session/device_message.h"
#include "session/framing_loop.h"

namespace ovidra::session {

Json::Value LiveConnectExchange::Request(const StreamContext& context, Transport transport) const {
    // The route code written into the request comes from the context's route.
    return BuildConnectMessage(context.umac, context.sid, context.route.route, transport);
}

bool LiveConnectExchange::TakeAnswer(const Json::Value& answer, StreamParams& params) {
    return ParseConnectAnswer(answer, params);
}

Json::Value LiveConnectExchange::GoAhead() const {
    return BuildStartupMessage();
}

ExchangeResult RunConnectExchange(DeviceLink& link, const StreamContext& context,
                                  ConnectExchange& exchange, StreamParams& params,
                                  int answer_timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // The link kind picks the protocol text in the request.
    if (!link.SendMessage(exchange.Request(context, link.Kind()), context.device_key))
        return link.IsShutDown() ? ExchangeResult::Stopped : ExchangeResult::SendFailed;
    // A negative timeout means no bound; the deadline is then computed but never read.
    const bool bounded = answer_timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
    for (;;) {
        int wait_ms = platform::kNoIdleTimeout;
        if (bounded) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Media alone, however steady, is no answer.
            if (left.count() <= 0) {
                platform::Log(platform::LogArea::Session)
                    .warn("[{}] no connect answer within {} ms", context.sid, answer_timeout_ms);
                return ExchangeResult::ReceiveFailed;
            }
            // wait_ms bounds only one silence inside ReadPacket, so steady media is caught by this
            // check on the next pass.
            wait_ms = static_cast<int>(left.count());
        }
        PacketPrefix prefix;
        std::span<const std::uint8_t> packet;
        const ReadResult read = ReadPacket(link, prefix, packet, wait_ms, context.media);
        if (read == ReadResult::Stopped) return ExchangeResult::Stopped;
        if (read != ReadResult::Packet) {
            platform::Log(platform::LogArea::Session)
                .debug("[{}] Ctrl_Recv_Play_TCP()::RecvTCP_Len is false.", context.sid);
            return ExchangeResult::ReceiveFailed;
        }
        // Non-interactive packets are dropped without being opened.
        if (prefix.flag != FLAG_INTERACTIVE) continue;  // media before the answer
        Json::Value answer;
        // An answer that cannot be opened or is refused ends the exchange; no second answer is
        // awaited.
        if (OpenDeviceMessage(packet, context.device_key, answer) !=
                OpenResult::Opened ||
            !exchange.TakeAnswer(answer, params))
            return ExchangeResult::AnswerRefused;
        break;
    }
    if (!link.SendMessage(exchange.GoAhead(), context.device_key))
        return link.IsShutDown() ? ExchangeResult::Stopped : ExchangeResult::SendFailed;
    return ExchangeResult::Done;
}

}  // namespace ovidra::session

/*
 * Runs the playBack.do request and maps its answer to an outcome. A failed request, an "ERROR"
 * status, a payload that cannot be opened or a missing videoDaylist all leave the reply at Error.
 * Three status words map to their own outcomes. Any other status goes on to open the biz payload
 * with its sk and read the day list. The outcome then picks the message, the title text and
 * whether the window closes.
 */
#include "playback/playback_list.h"

#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "cloud/plain_request.h"
#include "platform/log.h"

namespace ovidra::playback {
namespace {

constexpr std::size_t kAnswerBytes = 256 * 1024;

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Playback);
}

}  // namespace

PlaybackListReply RequestPlaybackList(const cloud::SessionIdentity& identity,
                                      const std::string& user_id, const std::string& sid,
                                      const std::atomic<bool>* abort) {
    // The reply starts as Error, so every early return below reports Error.
    PlaybackListReply reply;
    // The fields are joined as name:value pairs separated by '&', in this fixed order.
    const std::string params = "uid:" + user_id + "&sid:" + sid + "&mac:" + identity.mac +
                               "&exp:" + identity.client_exponent +
                               "&mod:" + identity.client_modulus + "&token:" + identity.token;
    const cloud::PlainReply answer =
        cloud::SendPlainRequest(identity, "playBack.do", params, kAnswerBytes, abort);
    // Anything but Answered reads as Error.
    if (answer.kind != cloud::PlainAnswer::Answered) return reply;
    if (cloud::StatusIs(answer.status, "ERROR")) return reply;
    if (cloud::StatusIs(answer.status, "OFFLINE")) {
        reply.outcome = PlaybackListOutcome::Offline;
        return reply;
    }
    if (cloud::StatusIs(answer.status, "NOLIST")) {
        reply.outcome = PlaybackListOutcome::NoList;
        return reply;
    }
    if (cloud::StatusIs(answer.status, "NOSDCARD")) {
        reply.outcome = PlaybackListOutcome::NoSdCard;
        return reply;
    }
    std::string opened;
    Json::Value business;
    // The biz payload is opened with the answer's sk, bounded like the answer by kAnswerBytes,
    // then parsed as JSON; either failure gives Error.
    if (!cloud::OpenBiz(identity, cloud::StringMember(answer.document, "biz"),
                        cloud::StringMember(answer.document, "sk"), opened, kAnswerBytes) ||
        !cloud::ParseJson(opened, business)) {
        Log().warn("playBack.do: the payload cannot be opened");
        return reply;
    }
    if (!ReadPlaybackBusiness(business, reply.day_list)) return reply;
    reply.outcome = PlaybackListOutcome::Ok;
    Log().debug("[{}] playBack.do: videoDaylist={}", sid, reply.day_list);
    return reply;
}

bool ReadPlaybackBusiness(const Json::Value& business, std::string& day_list) {
    // A playBack object without a videoDaylist string fails the read and leaves day_list
    // untouched.
    const Json::Value& list = cloud::ObjectMember(business, "playBack");
    if (!cloud::HasStringMember(list, "videoDaylist")) {
        Log().warn("playBack.do: no videoDaylist text");
        return false;
    }
    day_list = cloud::StringMember(list, "videoDaylist");
    return true;
}

const char* PlaybackListMessage(PlaybackListOutcome outcome) {
    switch (outcome) {
        case PlaybackListOutcome::Ok:
            // Ok has no message text.
            return "";
        case PlaybackListOutcome::Error:
            return "Fail to acquire play list";
        case PlaybackListOutcome::Offline:
            return "Camera offline";
        case PlaybackListOutcome::NoList:
            return "No playback list in camera";
        case PlaybackListOutcome::NoSdCard:
            return "No Micro-SD card in camera";
    }
    return "";
}

const char* PlaybackListTitle(PlaybackListOutcome outcome) {
    // Only Error maps to an empty title; the other failures reuse their message text as the title.
    return outcome == PlaybackListOutcome::Error ? "" : PlaybackListMessage(outcome);
}

bool PlaybackListCloses(PlaybackListOutcome outcome) {
    // Error is left out, so the window stays open after a general failure.
    return outcome == PlaybackListOutcome::Offline || outcome == PlaybackListOutcome::NoList ||
           outcome == PlaybackListOutcome::NoSdCard;
}

}  // namespace ovidra::playback

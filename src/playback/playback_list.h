// playBack.do: asks the service for a camera's recording index. Each status
// word has its title text and message; every other failure reads as "ERROR".
#pragma once

#include <json/value.h>

#include <atomic>
#include <string>

#include "cloud/session_identity.h"
#include "playback/recording_index.h"

namespace ovidra::playback {

inline constexpr char kPlaybackTitle[] = "reminder";

enum class PlaybackListOutcome { Ok, Error, Offline, NoList, NoSdCard };

struct PlaybackListReply {
    PlaybackListOutcome outcome = PlaybackListOutcome::Error;
    std::string day_list;  // videoDaylist, on Ok
};

// Sends "uid:%s&sid:%s&mac:%s&exp:%s&mod:%s&token:%s" and reads the answer
// (at most 256 KiB). Setting `*abort` ends the request in flight.
PlaybackListReply RequestPlaybackList(const cloud::SessionIdentity& identity,
                                      const std::string& user_id, const std::string& sid,
                                      const std::atomic<bool>* abort = nullptr);

// The message box text of an outcome; "" for Ok.
// The videoDaylist text of an opened OK answer's business object.
bool ReadPlaybackBusiness(const Json::Value& business, std::string& day_list);
const char* PlaybackListMessage(PlaybackListOutcome outcome);
// What the title text shows after the outcome ("" for Error; Ok keeps the
// camera's name, which the caller knows).
const char* PlaybackListTitle(PlaybackListOutcome outcome);
// Whether the window closes itself after the message.
bool PlaybackListCloses(PlaybackListOutcome outcome);

}  // namespace ovidra::playback

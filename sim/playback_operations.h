// The stand-in service's SD-card indexes and playBack.do: per camera, whether
// it has a Micro-SD card and which hours of which days it recorded, as the
// `videoDaylist` text the client reads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"

namespace ovidra::sim {

struct CameraCard {
    bool present = true;   // false: "NOSDCARD"
    std::string day_list;  // empty: "NOLIST"
};

class RecordingFixture {
public:
    // The demo cameras' cards: the living room and the shop counter have
    // recordings, the front door a card without any, the nursery none.
    // Cameras not named have a card without recordings.
    RecordingFixture();

    void SetCard(const std::string& sid, CameraCard card);
    CameraCard Card(const std::string& sid) const;

    // Answers this word to every playBack.do ("NOLIST", "NOSDCARD",
    // "OFFLINE", "ERROR" or any other); empty clears it.
    void ForceStatus(std::string word);
    std::string ForcedStatus() const;

    // The opened parameters of the last request (empty before any).
    std::map<std::string, std::string> LastParams() const;
    void RecordParams(std::map<std::string, std::string> params);

private:
    mutable std::mutex m_Lock;  // guards everything below
    std::map<std::string, CameraCard> m_Cards;
    std::string m_Forced;
    std::map<std::string, std::string> m_LastParams;
};

// Registers playBack.do (session key, sealed answer) on the accounts of
// `accounts`; the camera must be one of the signed-in account's, and online.
void AddPlaybackOperations(CloudService& cloud, std::shared_ptr<DemoFixture> accounts,
                           std::shared_ptr<RecordingFixture> recordings);

Reply AnswerPlayback(const DemoFixture& accounts, RecordingFixture& recordings,
                     const Request& request);

}  // namespace ovidra::sim

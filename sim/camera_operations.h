// The stand-in's camera management operations, answered from a DemoFixture
// and changing it, so a later devList.do shows the change: deleteDev.do,
// devName.do, setLed.do, setVoice.do, setAlarm.do, setAlarmTime.do,
// bindUserList.do, addUser.do and deleteBindUser.do.
//
// A camera is one device that several accounts may list: the account whose
// copy has init 1 administers it, every other account holding a copy is
// bound to it. Device settings change on every copy.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"

namespace ovidra::sim {

class CameraOperationKnobs {
public:
    // Answers `status` to `operation` (e.g. "setLed.do") without changing
    // anything; an empty word clears it.
    void ForceStatus(const std::string& operation, std::string status);
    std::string ForcedStatus(const std::string& operation) const;
    // Accounts a camera may be bound to, its administrator included; addUser.do
    // answers "OUTMAX" beyond it.
    void SetBindLimit(int limit);
    int BindLimit() const;

    // The opened parameters of the last request of `operation` (empty before
    // any), so tests see exactly what the client sent.
    std::map<std::string, std::string> LastParams(const std::string& operation) const;
    void RecordParams(const std::string& operation, std::map<std::string, std::string> params);

    // Serialises the operations' read-change-write of the fixture.
    std::mutex& EditLock() { return m_EditLock; }

private:
    mutable std::mutex m_Lock;
    std::map<std::string, std::string> m_Forced;
    int m_BindLimit = 8;
    std::map<std::string, std::map<std::string, std::string>> m_LastParams;
    std::mutex m_EditLock;
};

// Registers the operations; `knobs` defaults to a fresh set. Registering
// again replaces the handlers.
void AddCameraOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture,
                         std::shared_ptr<CameraOperationKnobs> knobs = nullptr);

// "%41%62" → "Ab"; false for anything that is not "%XX" pieces.
bool DecodePercentName(const std::string& encoded, std::string& name);

}  // namespace ovidra::sim

// The live-session operation of the stand-in service: current.do answers,
// from a CameraFarm, how a camera can be reached right now.
#pragma once

#include <memory>

#include "sim/camera_farm.h"
#include "sim/cloud_service.h"

namespace ovidra::sim {

// Registers current.do (session key, sealed answer). Every client that asks
// hands its keyValue to the farm, so the cameras can open its connect
// message.
void AddLiveOperations(CloudService& cloud, std::shared_ptr<CameraFarm> farm);

// The handler itself, for callers that wire it differently.
Reply AnswerCurrent(CameraFarm& farm, const Request& request);

}  // namespace ovidra::sim

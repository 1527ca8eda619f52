// Small pieces shared by the stand-in's operation handlers.
#pragma once

#include <string>

#include "sim/cloud_service.h"

namespace ovidra::sim {

inline Reply StatusReply(const char* status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// The named parameter, or null when the request lacks it.
inline const std::string* Param(const Request& request, const char* name) {
    auto it = request.params.find(name);
    return it == request.params.end() ? nullptr : &it->second;
}

}  // namespace ovidra::sim

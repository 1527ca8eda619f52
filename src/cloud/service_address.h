#pragma once

#include <cstdint>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

// Routes the unchanged URL forms of `identity.host` to a service listening on
// loopback: HTTPS on `https_port`, HTTP on `http_port` (form B names port 80
// whatever the scheme, so it follows the scheme's listener).
void RouteServiceToLoopback(SessionIdentity& identity, uint16_t https_port, uint16_t http_port);

}  // namespace ovidra::cloud

#include "cloud/service_address.h"

namespace ovidra::cloud {

void RouteServiceToLoopback(SessionIdentity& identity, uint16_t https_port, uint16_t http_port) {
    const uint16_t scheme_port = identity.scheme == "http" ? http_port : https_port;
    auto route = [&](int from_port, uint16_t to_port) {
        identity.connect_to.push_back(identity.host + ":" + std::to_string(from_port) +
                                      ":127.0.0.1:" + std::to_string(to_port));
    };
    route(identity.scheme == "http" ? 80 : 443, scheme_port);
    if (identity.scheme != "http") route(80, scheme_port);  // form B under https
    // Thumbnails are plain http:// on port 80 whatever the scheme.
    identity.plain_connect_to.push_back(identity.host + ":80:127.0.0.1:" + std::to_string(http_port));
}

}  // namespace ovidra::cloud

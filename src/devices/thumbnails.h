// The cameras' thumbnail pictures, fetched by a plain GET from the service
// host into the tree's nodes.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "cloud/session_identity.h"
#include "devices/device_groups.h"

namespace ovidra::devices {

// "http://%s%s" of the service host name and the camera's img path. The
// path cannot change the host: one without a leading "/" gets one, and
// control bytes, spaces, non-ASCII bytes and "\\" are percent-encoded.
std::string ThumbnailUrl(const cloud::SessionIdentity& identity, std::string_view img);

// For every node whose camera has an img: fetches at most kThumbnailBytes
// and replaces the node's picture; a failure leaves the node without one.
// The model is not locked during the fetches. Setting `stop` ends the fetch
// in flight and the rest.
void FetchThumbnails(DeviceGroups& groups, const cloud::SessionIdentity& identity,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace ovidra::devices

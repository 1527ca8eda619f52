#include "devices/thumbnails.h"

#include "cloud/envelope.h"

namespace ovidra::devices {

std::string ThumbnailUrl(const cloud::SessionIdentity& identity, std::string_view img) {
    std::string url = "http://";
    url += identity.host;
    url.append(img);
    return url;
}

void FetchThumbnails(DeviceGroups& groups, const cloud::SessionIdentity& identity,
                     const std::atomic<bool>* stop) {
    for (auto& [camera, img] : groups.ThumbnailJobs()) {
        if (stop != nullptr && stop->load()) return;
        std::string bytes;
        if (!cloud::FetchUrl(identity, ThumbnailUrl(identity, img), bytes, kThumbnailBytes, stop)) {
            bytes.clear();
        }
        if (stop != nullptr && stop->load()) return;  // an aborted fetch is no answer
        groups.SetThumbnail(camera, std::move(bytes));
    }
}

}  // namespace ovidra::devices

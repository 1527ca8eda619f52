#include "devices/thumbnails.h"

#include "cloud/envelope.h"

namespace ovidra::devices {

std::string ThumbnailUrl(const cloud::SessionIdentity& identity, std::string_view img) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "http://";
    url += identity.host;
    // The path starts after the host whatever `img` holds: without its own
    // "/", "@other/x" or ".other/x" would name another host.
    if (img.empty() || img.front() != '/') url += '/';
    for (const char c : img) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes a URL cannot carry as they are; "\\" some parsers take for "/".
        if (byte <= 0x20 || byte >= 0x7F || c == '\\') {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        } else {
            url += c;
        }
    }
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

// devList.do: the account's cameras, read page by page into the table.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/session_identity.h"
#include "devices/camera_table.h"
#include "platform/notifier.h"

namespace ovidra::devices {

inline constexpr std::size_t kDeviceListAnswerBytes = 256 * 1024;
inline constexpr int kDeviceListPageSize = 10;
// 52 full pages would be more cameras than the table holds, so a service
// still paging then is refused rather than followed forever.
inline constexpr int kDeviceListMaxPages = static_cast<int>(kMaxCameras) / kDeviceListPageSize + 1;

inline constexpr char kNoUserMessage[] = "The username does not exist";
inline constexpr char kDeviceListTitle[] = "reminder";

enum class PageOutcome { Complete, More, Failed };

// Merges the opened business object of page `page` into the table.
PageOutcome MergeDeviceListPage(CameraTable& table, const Json::Value& body, int page);

// Initial load: every entry becomes a Camera (seen = 1, onLan = 0); an
// entry whose sid is already listed only updates that camera's name and
// status. Ends with FinishLanDiscovery whatever the outcome, so the
// discovery started at start-up is joined and its marks applied.
bool LoadDeviceList(CameraTable& table, const cloud::SessionIdentity& identity,
                    const std::string& user_id, platform::Notifier& notifier);

// Clears seen on every camera, then per entry: a known sid gets seen = 1 and
// its name and status replaced (the object stays the same); an unknown one
// is appended. Does not touch LAN discovery.
//
// Both fail when any page fails (transport, status, sk/biz, JSON, a
// `result` that is not an array), when an entry finds the table full, or
// when the service is still paging after kDeviceListMaxPages, or when the
// pages together take longer than the identity's device_list_deadline_ms;
// cameras taken from earlier pages stay. "NOUSR" also shows kNoUserMessage.
// Setting `*abort` ends the request in flight (a failed refresh).
bool RefreshDeviceList(CameraTable& table, const cloud::SessionIdentity& identity,
                       const std::string& user_id, platform::Notifier& notifier,
                       const std::atomic<bool>* abort = nullptr);

// An integer field: a JSON string by plain decimal conversion (leading
// blanks and a sign allowed, digits up to the first other character; no
// digits or out of 32-bit range gives 0), an integral JSON number as it is,
// anything else 0. `status` and `init` are read the same way, so a service
// sending them as text still works.
int32_t IntegerValue(const Json::Value& value);

// The descriptive fields of one `result` entry. False when the entry is not
// an object. Non-string texts read as empty; the name is capped at 260
// UTF-16 units; the sid is checked by the table.
bool ReadCameraEntry(const Json::Value& entry, CameraRecord& out);

}  // namespace ovidra::devices

/*
 * Runs a set of camera servers, each an Entry that Start, or AddCamera while running, turns into a
 * CameraServer on loopback, a RelayServer forwarding to it, and a UdtCamera registered with the
 * farm's TraversalServer. Start first opens two trap ports and the traversal server, then picks
 * the video: streams given by SetStreams, one set encoded from the first camera's label with
 * share_streams, or an encoding per camera. Any failure stops everything started. m_Lock guards
 * entries and stream sets; client keys live in a separately locked KeyStore that cameras and the
 * traversal server read through callbacks.
 */
#include "sim/camera_farm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/log.h"
#include "sim/device_packets.h"

namespace ovidra::sim {
namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
// Cap on remembered client keys; NoteClientKey drops the oldest beyond it.
constexpr size_t MAX_CLIENT_KEYS = 64;
// How long the filler connection in OpenTrapPorts may take to reach the trap listener.
constexpr int FILLER_CONNECT_MS = 2000;

struct Definition {
    int bit_rate;
    int width;
    int height;
};

// Small pictures keep start-up cheap; HD differs from standard by its rate.
constexpr Definition SMOOTH = {BIT_RATE_SMOOTH, 320, 180};
constexpr Definition STANDARD = {BIT_RATE_STANDARD, 640, 360};
constexpr Definition HD = {BIT_RATE_HD, 640, 360};

// gop equals fps, so every stream gets one key frame per second of video whatever its rate.
SyntheticOptions Recipe(const Definition& definition, const std::string& label, int frames,
                        int fps) {
    SyntheticOptions options;
    options.label = label;
    options.width = definition.width;
    options.height = definition.height;
    options.fps = fps;
    options.bit_rate = definition.bit_rate;
    options.gop = fps;
    options.frames = frames;
    options.caption = SyntheticOptions::Caption::BottomLeft;
    return options;
}

// The Micro-SD recordings: standard size at a low rate, a key frame a second.
std::shared_ptr<RecordedVideo> Recordings(const std::string& label) {
    SyntheticOptions picture = Recipe(STANDARD, label, 1, 10);
    picture.bit_rate = 300000;
    return std::make_shared<RecordedVideo>(picture);
}

std::shared_ptr<const EncodedStream> Encode(const SyntheticOptions& options) {
    auto stream = std::make_shared<EncodedStream>();
    if (!EncodeSyntheticStream(options, *stream)) return nullptr;
    return stream;
}

}  // namespace

// The traversal server's key callback copies the shared_ptr m_Keys, which works only because
// m_Keys is declared, and so initialised, before m_Traversal; the copy keeps the store alive as
// long as the callback.
CameraFarm::CameraFarm(FarmOptions options)
    : m_Options(options), m_Traversal(std::make_unique<TraversalServer>([keys = m_Keys] {
          std::lock_guard<std::mutex> guard(keys->lock);
          return std::vector<std::string>(keys->keys.begin(), keys->keys.end());
      })) {}

CameraFarm::~CameraFarm() {
    Stop();
}

bool CameraFarm::AddCamera(const std::string& sid, const std::string& label, CameraRoute route,
                           CameraAudio audio) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (sid.empty() || Find(sid) != nullptr) return false;
    auto entry = std::make_unique<Entry>();
    entry->sid = sid;
    entry->label = label;
    entry->audio = audio;
    // The tone follows the number of cameras added before this one: the first gets 500 Hz, the
    // second 800 Hz, the eighth 500 Hz again.
    entry->tone_hz = CameraToneHz(static_cast<int>(m_Entries.size()));
    entry->route = std::move(route);
    // While running, a new camera uses the stream set Start would choose, or encodes its own under
    // m_Lock if there is none; a camera that fails to start is not added.
    if (m_Running.load()) {
        const CameraStreams* shared = m_GivenStreams    ? &*m_GivenStreams
                                      : m_SharedStreams ? &*m_SharedStreams
                                                        : nullptr;
        if (!StartEntry(*entry, shared)) return false;
    }
    m_Entries.push_back(std::move(entry));
    return true;
}

void CameraFarm::SetStreams(CameraStreams streams) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Read only when a camera starts, so it reaches only cameras started after this call.
    m_GivenStreams = std::move(streams);
}

// Without encode_on_demand the three definitions are encoded now; with it, with pan_tilt, or with
// more than one piece, a PanStreams gets all three recipes. Time spent adds to m_EncodeSeconds,
// and the result is what streams.Complete() reports.
bool CameraFarm::EncodeFor(const std::string& label, CameraStreams& streams) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<SyntheticOptions> recipes = {
        Recipe(SMOOTH, label, m_Options.frames, m_Options.fps),
        Recipe(STANDARD, label, m_Options.frames, m_Options.fps),
        Recipe(HD, label, m_Options.frames, m_Options.fps)};
    if (!m_Options.encode_on_demand) {
        streams.smooth = Encode(recipes[0]);
        streams.standard = Encode(recipes[1]);
        streams.hd = Encode(recipes[2]);
    }
    // Later pieces and other positions are encoded later, only when a
    // client gets there.
    if (m_Options.pan_tilt || m_Options.pieces > 1 || m_Options.encode_on_demand)
        streams.pan = std::make_shared<PanStreams>(recipes, m_Options.pieces,
                                                   m_Options.pan_tilt ? Turning::On : Turning::Off);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    m_EncodeSeconds.fetch_add(spent.count());
    return streams.Complete();
}

// The CameraServer is built once per entry and only restarted afterwards; the relay is built once
// and retargeted to the camera's port on each start; the UDT front is replaced every time. On
// failure, the parts already started are stopped again.
bool CameraFarm::StartEntry(Entry& entry, const CameraStreams* shared) {
    if (!entry.camera) {
        CameraConfig config;
        config.sid = entry.sid;
        config.label = entry.label;
        config.audio = entry.audio;
        config.tone_hz = entry.tone_hz;
        config.max_connections = m_Options.max_connections_per_camera;
        if (shared != nullptr) {
            config.streams = *shared;
        } else if (!EncodeFor(entry.label, config.streams)) {
            platform::Log(platform::LogArea::Sim)
                .error("cannot encode video for camera {}", entry.sid);
            return false;
        }
        if (!config.streams.recordings) config.streams.recordings = Recordings(entry.label);
        config.playback = m_Options.playback;
        // Cameras read client keys through their own shared_ptr to the store, under the store's
        // lock rather than m_Lock.
        std::shared_ptr<KeyStore> keys = m_Keys;
        config.keys = [keys] {
            std::lock_guard<std::mutex> guard(keys->lock);
            return std::vector<std::string>(keys->keys.begin(), keys->keys.end());
        };
        entry.camera = std::make_unique<CameraServer>(std::move(config));
    }
    if (!entry.camera->Start()) return false;
    if (!entry.relay) {
        entry.relay = std::make_unique<RelayServer>(LOOPBACK, entry.camera->Port());
    } else {
        entry.relay->SetTarget(LOOPBACK, entry.camera->Port());
    }
    if (!entry.relay->Start(0, m_Options.bind_ip)) {
        entry.camera->Stop();
        return false;
    }
    if (entry.udt) entry.udt->Stop();
    entry.udt = std::make_unique<UdtCamera>(entry.sid, *m_Traversal, entry.camera->Port(),
                                            m_Options.bind_ip);
    if (!entry.udt->Start()) {
        entry.relay->Stop();
        entry.camera->Stop();
        return false;
    }
    return true;
}

// An early false leaves open whatever was opened so far; Start then calls CloseTrapPorts to close
// it.
bool CameraFarm::OpenTrapPorts() {
    // A listener with a backlog of 0 and one connection waiting in its queue
    // drops every further SYN: the caller's connect neither completes nor
    // fails until its own timeout.
    uint16_t port = 0;
    m_UnreachableListener = device::ListenLoopback(0, 0, port);
    if (m_UnreachableListener < 0) return false;
    std::atomic<bool> never{false};
    // The filler connection takes the one queue slot, and the port is published only after it
    // connected, once the queue is full.
    m_UnreachableFiller = device::ConnectTcp(LOOPBACK, port, FILLER_CONNECT_MS, never);
    if (m_UnreachableFiller < 0) return false;
    m_UnreachablePort.store(port);

    // A bound socket that never listens keeps its port and answers SYNs
    // with a reset.
    m_RefusedSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_RefusedSocket < 0) return false;
    // Binding port 0 lets the system pick a free loopback port, which getsockname then reads back.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    if (bind(m_RefusedSocket, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0 ||
        getsockname(m_RefusedSocket, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        return false;
    }
    m_RefusedPort.store(ntohs(at.sin_port));
    return true;
}

void CameraFarm::CloseTrapPorts() {
    // Every descriptor goes back to -1 and both ports to 0, so a repeated call closes nothing
    // twice and Endpoint reports lan_port 0 for trap routes once stopped.
    for (int* fd : {&m_UnreachableFiller, &m_UnreachableListener, &m_RefusedSocket}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    m_UnreachablePort.store(0);
    m_RefusedPort.store(0);
}

bool CameraFarm::Start() {
    std::unique_lock<std::mutex> guard(m_Lock);
    if (m_Running.load()) return false;
    // Reset so EncodeSeconds covers this Start; cameras added later while running add to it.
    m_EncodeSeconds.store(0.0);
    if (!OpenTrapPorts() || !m_Traversal->Start(0, m_Options.bind_ip)) {
        CloseTrapPorts();
        m_Traversal->Stop();
        return false;
    }
    const CameraStreams* shared = nullptr;
    if (m_GivenStreams) {
        shared = &*m_GivenStreams;
    } else if (m_Options.share_streams && !m_Entries.empty()) {
        if (!m_SharedStreams) {
            CameraStreams streams;
            if (!EncodeFor(m_Entries.front()->label, streams)) {
                CloseTrapPorts();
                return false;
            }
            m_SharedStreams = std::move(streams);
        }
        shared = &*m_SharedStreams;
    }
    bool ok = true;
    for (auto& entry : m_Entries) {
        // The first camera that fails ends the loop, and StopEverything then stops every entry,
        // including those already started, plus the trap ports and the traversal server.
        if (!StartEntry(*entry, shared)) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        StopEverything();
        return false;
    }
    // Set last, so Running() reports true only once every camera is up.
    m_Running.store(true);
    return true;
}

void CameraFarm::Stop() {
    std::lock_guard<std::mutex> guard(m_Lock);
    // A farm not running has nothing to stop, so repeated calls, including the destructor's, do
    // nothing.
    if (!m_Running.load()) return;
    StopEverything();
    m_Running.store(false);
}

void CameraFarm::StopEverything() {
    for (auto& entry : m_Entries) {
        if (entry->udt) entry->udt->Stop();
        if (entry->relay) entry->relay->Stop();
        if (entry->camera) entry->camera->Stop();
    }
    CloseTrapPorts();
    m_Traversal->Stop();
}

// Linear search in the order added; the caller holds m_Lock.
const CameraFarm::Entry* CameraFarm::Find(const std::string& sid) const {
    for (const auto& entry : m_Entries) {
        if (entry->sid == sid) return entry.get();
    }
    return nullptr;
}

std::vector<std::string> CameraFarm::Sids() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> sids;
    for (const auto& entry : m_Entries) sids.push_back(entry->sid);
    return sids;
}

CameraServer* CameraFarm::Camera(const std::string& sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Find(sid);
    return entry != nullptr ? entry->camera.get() : nullptr;
}

RelayServer* CameraFarm::Relay(const std::string& sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Find(sid);
    return entry != nullptr ? entry->relay.get() : nullptr;
}

// StartEntry replaces the UDT front on each start, so a pointer taken before a Stop and Start no
// longer names the running one.
UdtCamera* CameraFarm::UdtFront(const std::string& sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Find(sid);
    return entry != nullptr ? entry->udt.get() : nullptr;
}

std::optional<CameraEndpoint> CameraFarm::Endpoint(const std::string& sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Find(sid);
    if (entry == nullptr) return std::nullopt;
    CameraEndpoint endpoint;
    endpoint.route = entry->route;
    endpoint.camera_port = entry->camera ? entry->camera->Port() : 0;
    endpoint.relay_port = entry->relay ? entry->relay->Port() : 0;
    // Port "0" means the farm's own traversal server: its bind address and live port replace the
    // announced ones, in the returned copy only; while the server has no port the route stays as
    // stored.
    if (endpoint.route.penetrate_port == "0" && m_Traversal->Port() != 0) {
        endpoint.route.penetrate_ip = m_Options.bind_ip;
        endpoint.route.penetrate_port = std::to_string(m_Traversal->Port());
    }
    // lan_unreachable is checked first, so a route with both flags gets the dropping port.
    if (entry->route.lan_unreachable) {
        endpoint.lan_port = m_UnreachablePort.load();
    } else if (entry->route.lan_refused) {
        endpoint.lan_port = m_RefusedPort.load();
    } else {
        endpoint.lan_port = endpoint.camera_port;
    }
    return endpoint;
}

bool CameraFarm::SetRoute(const std::string& sid, CameraRoute route) {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (auto& entry : m_Entries) {
        if (entry->sid == sid) {
            // Takes effect at the next Endpoint call; running servers are not touched.
            entry->route = std::move(route);
            return true;
        }
    }
    return false;
}

// A repeated key moves to the front instead of being stored twice, then the oldest beyond
// MAX_CLIENT_KEYS are dropped: with keys [a, b], noting b gives [b, a].
void CameraFarm::NoteClientKey(const std::string& key_value) {
    if (key_value.empty()) return;
    std::lock_guard<std::mutex> guard(m_Keys->lock);
    auto& keys = m_Keys->keys;
    keys.erase(std::remove(keys.begin(), keys.end(), key_value), keys.end());
    keys.push_front(key_value);
    while (keys.size() > MAX_CLIENT_KEYS) keys.pop_back();
}

// Copied under the store's own lock, not m_Lock.
std::vector<std::string> CameraFarm::ClientKeys() const {
    std::lock_guard<std::mutex> guard(m_Keys->lock);
    return {m_Keys->keys.begin(), m_Keys->keys.end()};
}

}  // namespace ovidra::sim

// The stand-in cameras of a service: one CameraServer and one RelayServer per
// camera, the route current.do announces for each, and the client keys the
// cameras try on a connect message. Video is encoded once per camera (or
// once for all) when the farm starts, or per camera on its first client.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/camera_server.h"
#include "sim/relay_server.h"
#include "sim/traversal_server.h"
#include "sim/udt_camera.h"

namespace ovidra::sim {

// What current.do announces for one camera; may be changed while running.
struct CameraRoute {
    int route = 2;  // 1 offline, 2 LAN, 3 port mapping, 4 NAT traversal, 5 relay
    // Relay time limit in minutes as text; none leaves the member out.
    std::optional<std::string> transVideoLong = "-1";
    // Routes 2 and 3: announce a port where a connection never completes
    // (SYNs are dropped), or one that refuses at once, instead of the camera.
    bool lan_unreachable = false;
    bool lan_refused = false;
    // Route 4: the traversal server; port "0" names the farm's own (and its
    // address then replaces this one).
    std::string penetrate_ip = "127.0.0.1";
    std::string penetrate_port = "0";
    // The answer's status as another number, or as a text, instead of `route`.
    std::optional<int> status_number;
    std::optional<std::string> status_text;
};

struct FarmOptions {
    int frames = 50;  // per definition, encoded at Start: the loop's first piece
    int fps = 25;
    // The loop is this many pieces of `frames` (30 s at 25 fps), so the
    // pictures do not repeat for that long; each later piece is encoded once,
    // while the piece before it plays, and kept for every client.
    int pieces = 15;
    // One stream set for every camera (drawn with the first camera's label),
    // for farms where encoding per camera costs too much.
    bool share_streams = false;
    // Each camera encodes a definition when its first client asks for it
    // (then keeps it), not at Start: a wall of cameras starts at once and
    // costs only the cameras that are watched.
    bool encode_on_demand = false;
    // Pan/tilt steps move each camera's picture (encoded on first use and
    // kept); off, they are recorded and change nothing.
    bool pan_tilt = true;
    int max_connections_per_camera = 8;
    // Where the relays, the traversal server and the UDT fronts listen: a
    // test namespace's own address instead of loopback. The cameras' TCP
    // ports stay on loopback behind them.
    std::string bind_ip = "127.0.0.1";
    // How every camera plays its Micro-SD recording back; cameras whose
    // streams bring no recordings get theirs (encoded only when played).
    PlaybackOptions playback;
};

// Where a camera can be reached right now.
struct CameraEndpoint {
    CameraRoute route;
    uint16_t camera_port = 0;
    uint16_t relay_port = 0;
    // devPortTcp for routes 2 and 3: the camera's port, or the unreachable
    // or refusing one when the route says so.
    uint16_t lan_port = 0;
};

class CameraFarm {
public:
    explicit CameraFarm(FarmOptions options = {});
    ~CameraFarm();  // Stop()
    CameraFarm(const CameraFarm&) = delete;
    CameraFarm& operator=(const CameraFarm&) = delete;

    // False for an empty or known sid. A camera added while the farm runs is
    // started at once (false if it cannot start).
    bool AddCamera(const std::string& sid, const std::string& label, CameraRoute route = {},
                   CameraAudio audio = CameraAudio::Speex);
    // Streams every camera uses instead of encoding its own; set before Start.
    void SetStreams(CameraStreams streams);

    // Encodes what is needed, then starts the cameras and their relays.
    // False (and nothing left running) when any part fails.
    bool Start();
    void Stop();
    bool Running() const { return m_Running.load(); }

    std::vector<std::string> Sids() const;  // in the order added
    // Valid while the farm lives; null for an unknown sid.
    CameraServer* Camera(const std::string& sid) const;
    RelayServer* Relay(const std::string& sid) const;
    // Route 4: the camera's UDT front, registered with the farm's traversal server.
    UdtCamera* UdtFront(const std::string& sid) const;
    TraversalServer& Traversal() { return *m_Traversal; }
    std::optional<CameraEndpoint> Endpoint(const std::string& sid) const;
    bool SetRoute(const std::string& sid, CameraRoute route);

    // A port that drops connection attempts, and one that refuses them.
    uint16_t UnreachablePort() const { return m_UnreachablePort.load(); }
    uint16_t RefusedPort() const { return m_RefusedPort.load(); }

    // The client keyValues the cameras try, newest first. current.do notes
    // the key of every client that asks for a route.
    void NoteClientKey(const std::string& key_value);
    std::vector<std::string> ClientKeys() const;

    // Seconds spent encoding at the last Start.
    double EncodeSeconds() const { return m_EncodeSeconds.load(); }

private:
    struct Entry {
        std::string sid;
        std::string label;
        CameraAudio audio = CameraAudio::Speex;
        int tone_hz = 0;  // CameraToneHz of the order it was added in
        CameraRoute route;  // guarded by m_Lock
        std::unique_ptr<CameraServer> camera;
        std::unique_ptr<RelayServer> relay;
        std::unique_ptr<UdtCamera> udt;
    };
    struct KeyStore {
        mutable std::mutex lock;
        std::deque<std::string> keys;  // newest first
    };

    bool EncodeFor(const std::string& label, CameraStreams& streams);
    bool StartEntry(Entry& entry, const CameraStreams* shared);  // m_Lock held
    void StopEverything();                                       // m_Lock held
    bool OpenTrapPorts();
    void CloseTrapPorts();
    const Entry* Find(const std::string& sid) const;  // m_Lock held

    const FarmOptions m_Options;
    std::shared_ptr<KeyStore> m_Keys = std::make_shared<KeyStore>();
    std::atomic<bool> m_Running{false};
    std::atomic<double> m_EncodeSeconds{0.0};
    std::atomic<uint16_t> m_UnreachablePort{0};
    std::atomic<uint16_t> m_RefusedPort{0};

    // Started with the farm; every camera's UDT front registers here.
    std::unique_ptr<TraversalServer> m_Traversal;

    mutable std::mutex m_Lock;  // guards everything below
    std::vector<std::unique_ptr<Entry>> m_Entries;
    std::optional<CameraStreams> m_GivenStreams;
    std::optional<CameraStreams> m_SharedStreams;  // encoded once with share_streams
    int m_UnreachableListener = -1;
    int m_UnreachableFiller = -1;
    int m_RefusedSocket = -1;
};

}  // namespace ovidra::sim

// Stand-in for the cloud service: HTTPS (self-signed certificate made at start)
// and plain HTTP on loopback ports chosen at start. It opens `data`, answers
// the registered operations and seals the answers, all with its own wire code
// (sim/wire.h), independent of the client's envelope.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ovidra::sim {

// How an operation's request and answer are sealed.
enum class AnswerMode {
    OwnKey,      // request sealed with its own DES key in front; answer likewise
    SessionKey,  // keyed by the client's keyValue
};

enum class Payload {
    Plain,   // the answer document is sent as it is
    Sealed,  // the answer's business object travels in `sk`/`biz`
};

// What the service knows of one client after its handshake.
struct ClientRecord {
    std::string key_value;     // 4 characters issued at the handshake
    std::string exponent_hex;  // the client's RSA public key
    std::string modulus_hex;
    std::string tm;
};

struct Request {
    std::string operation;  // e.g. "login.do"
    std::map<std::string, std::string>
        params;  // opened parameter text (business text for sealed ops)
    std::shared_ptr<const ClientRecord> client;  // null for own-key operations
};

struct Reply {
    std::string status = "OK";
    // Members added beside `status` (Payload::Plain) or the business object
    // sealed into `sk`/`biz` (Payload::Sealed).
    Json::Value body = Json::Value(Json::objectValue);
    // Overrides the operation's payload for this answer (one operation name
    // may answer some steps sealed and others plain).
    std::optional<Payload> payload;
};

using Handler = std::function<Reply(const Request&)>;

// Fault knobs; all may be changed while the service runs.
struct CloudKnobs {
    std::atomic<bool> close_without_answer{false};
    std::atomic<bool> garbage_body{false};  // a body that is not an envelope
    std::atomic<int> delay_ms{0};           // lowering it releases held requests too
    // Forces this status word into every answer when non-empty.
    void SetForcedStatus(std::string status);
    std::string ForcedStatus() const;
    // When non-empty, every answer is this text (sealed as the operation
    // seals its answers) instead of its document: JSON that is no object.
    void SetRawAnswer(std::string text);
    std::string RawAnswer() const;

private:
    mutable std::mutex m_Lock;
    std::string m_ForcedStatus;  // guarded by m_Lock
    std::string m_RawAnswer;     // guarded by m_Lock
};

class CloudService {
public:
    CloudService();
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Binds both listeners on `bind_ip` (127.0.0.1 unless a test namespace's
    // address; port 0 = chosen by the system) and starts serving. Returns
    // false when either cannot start.
    bool Start(uint16_t https_port = 0, uint16_t http_port = 0,
               const std::string& bind_ip = "127.0.0.1");
    void Stop();

    uint16_t HttpsPort() const;
    uint16_t HttpPort() const;

    // The one way to add an operation: its name ("login.do"), how its request
    // and answer are sealed, whether the answer carries `sk`/`biz`. A later
    // call for the same name replaces it (security.do is built in); an empty
    // handler is ignored. A Sealed payload needs a session-key operation,
    // since only a handshaken client's key can carry it.
    void AddOperation(const std::string& name, AnswerMode mode, Payload payload, Handler handler);

    CloudKnobs& Knobs();
    // Requests held back by the delay knob right now, so a test can wait
    // until its request has arrived.
    int HeldRequests() const;

    // The service's own RSA key (hex, as the handshake hands it out).
    std::string ExponentHex() const;
    std::string ModulusHex() const;

    // Clients that completed a handshake, by keyValue.
    std::shared_ptr<const ClientRecord> FindClient(const std::string& key_value) const;

    // Plain files served over HTTP GET at `path` (thumbnails).
    void AddFile(const std::string& path, std::string bytes);

    // PEM of the HTTPS certificate made at Start (empty while stopped), for a
    // peer that wants to verify it rather than switch verification off.
    std::string CertificatePem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovidra::sim

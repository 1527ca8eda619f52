// Inside of CloudService, shared by its source files only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/cloud_service.h"
#include "sim/wire.h"

namespace ovidra::sim {

inline constexpr const char* CLIENT_SECRET = "m3dKe8vQo5rT@wXa@";
inline constexpr const char* IDENTITY_SEGMENT = "zenlat";
inline constexpr const char* HANDSHAKE_OPERATION = "security.do";
inline constexpr const char* GARBAGE_BODY = "<html>not an envelope</html>";
// Oldest handshakes are forgotten beyond this, so a long-running service
// keeps its key search per request bounded.
inline constexpr size_t MAX_CLIENTS = 1024;

// Compact JSON text of `value` (sorted keys, no spaces, UTF-8 kept).
std::string CompactJson(const Json::Value& value);

struct CloudService::Impl {
    struct Operation {
        AnswerMode mode = AnswerMode::SessionKey;
        Payload payload = Payload::Plain;
        Handler handler;
        bool handshake = false;  // the built-in security.do
    };

    struct File {
        std::string bytes;
        std::string content_type;
    };

    // An opened request, or the reason it could not be opened.
    struct Opened {
        bool ok = false;
        Request request;
    };

    Impl();

    // One GET on either listener.
    void Serve(const httplib::Request& req, httplib::Response& res);
    // The sealed answer body for an operation request.
    std::string AnswerOperation(const std::string& name, const Operation& op,
                                const std::string& data);
    Opened OpenOwnKeyRequest(const std::string& name, const std::string& data) const;
    Opened OpenSessionKeyRequest(const std::string& name, const std::string& data,
                                 std::shared_ptr<const ClientRecord>& sealing_client) const;
    // The handshake's answer document (status plus sk/biz on success).
    Json::Value Handshake(const wire::ParamMap& params);
    // Builds the answer document of a handler's reply.
    Json::Value ReplyDocument(const std::string& name, const Reply& reply, const Operation& op,
                              const ClientRecord* client) const;
    std::vector<std::shared_ptr<const ClientRecord>> ClientsNewestFirst() const;
    // Waits out the delay knob in short steps, so Stop() is not held up.
    // Holds a request while the delay knob says so; the knob is read on
    // every step, so lowering it releases requests already waiting.
    void Delay();

    wire::RsaKeyPair rsa;
    std::string exponent_hex;
    std::string modulus_hex;
    CloudKnobs knobs;
    std::atomic<bool> stopping{false};
    std::atomic<int> held{0};  // requests inside Delay()

    mutable std::mutex lock;  // guards the tables below
    std::map<std::string, Operation> operations;
    std::map<std::string, File> files;
    std::map<std::string, std::shared_ptr<const ClientRecord>> clients;
    std::deque<std::string> client_order;  // keyValues, oldest first

    std::mutex lifecycle_lock;  // serialises Start and Stop
    std::unique_ptr<httplib::SSLServer> https;
    std::unique_ptr<httplib::Server> http;
    std::thread https_thread;
    std::thread http_thread;
    std::atomic<uint16_t> https_port{0};
    std::atomic<uint16_t> http_port{0};
    std::string certificate_pem;  // guarded by lock
};

}  // namespace ovidra::sim

/*
 * Runs an HTTPS and a plain-HTTP listener that share one Impl. Each GET is delayed by the knob,
 * then it may be dropped, served from the file table, or dispatched by the operation name in its
 * path. Own-key requests are opened directly; session-key requests are opened by trying each
 * handshaken client's keyValue, newest first. The handler's Reply becomes a document that knobs
 * may override before it is captured and sealed. Impl's lock guards operations, files, clients and
 * the certificate text, while lifecycle_lock serializes Start and Stop.
 */
#include "sim/cloud_service.h"

#include "sim/capture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/log.h"
#include "sim/cloud_service_impl.h"
#include "sim/tls_certificate.h"

namespace ovidra::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Delay re-reads the knob at least every 10 ms, so lowering delay_ms or stopping the service
// releases a held request within one step.
constexpr auto DELAY_STEP = std::chrono::milliseconds(10);
constexpr const char* ANSWER_CONTENT_TYPE = "text/plain; charset=utf-8";

Json::Value StatusOnly(const char* status) {
    Json::Value doc(Json::objectValue);
    doc["status"] = status;
    return doc;
}

// "/<segment>/<operation>.do" → operation; anything else → empty.
std::string OperationOf(const std::string& path) {
    // Takes what follows the second slash: "/svc/login.do" gives "login.do", while "/login.do",
    // "//x.do", "/svc/a/b.do" and "/svc/.do" all give an empty name, which Serve answers with 404.
    if (path.size() < 2 || path[0] != '/') return {};
    size_t slash = path.find('/', 1);
    if (slash == std::string::npos || slash == 1) return {};
    std::string operation = path.substr(slash + 1);
    if (operation.size() <= 3 || operation.find('/') != std::string::npos ||
        operation.compare(operation.size() - 3, 3, ".do") != 0) {
        return {};
    }
    return operation;
}

int PortOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    // Any family other than IPv4 or IPv6 yields -1, which never equals a real port.
    return -1;
}

// The accepted socket of a plain-HTTP request. httplib does not hand it to
// handlers, so it is found by its two ports among this process's sockets;
// only the service's own end has the listening port as its local port.
int FindAcceptedSocket(int local_port, int remote_port) {
    // Walks the numeric entries of /proc/self/fd, skipping the directory's own descriptor, and
    // returns the first descriptor whose local port is the listener's and whose peer port is the
    // client's; it returns -1 when none matches or the directory cannot be opened.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // strtol must consume the whole name, so "." and ".." are skipped.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof(local);
        socklen_t peer_len = sizeof(peer);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) !=
                0 ||
            PortOf(local) != local_port) {
            continue;
        }
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
            PortOf(peer) == remote_port) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

// Ends the connection before httplib writes anything, so the peer sees the
// connection close with no HTTP answer at all.
void DropConnection(const httplib::Request& req) {
    int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl)
                                : FindAcceptedSocket(req.local_port, req.remote_port);
    if (fd < 0) {
        platform::Log(platform::LogArea::Sim).warn("cannot find the connection to drop");
        return;
    }
    // shutdown ends both directions but does not release the descriptor number, which stays with
    // its owner.
    shutdown(fd, SHUT_RDWR);
}

// Any exception from a handler becomes a Reply with status ERROR and an empty object body; its
// payload stays unset, so the operation's default applies.
Reply CallHandler(const Handler& handler, const Request& request) {
    try {
        return handler(request);
    } catch (...) {
        // A fixture's fault must not take the listener down.
        Reply reply;
        reply.status = "ERROR";
        return reply;
    }
}

std::string ContentTypeOf(const std::string& path) {
    auto ends_with = [&](const char* suffix) {
        std::string s(suffix);
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    // Only the .jpg and .jpeg suffixes, matched case-sensitively, get image/jpeg, so "/a.JPG" is
    // served as application/octet-stream.
    return ends_with(".jpg") || ends_with(".jpeg") ? "image/jpeg" : "application/octet-stream";
}

// Writes on a connection the peer has closed raise SIGPIPE; httplib's worker
// threads inherit this mask from the listener thread, so the service never
// changes the process-wide disposition.
void BlockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ConfigureServer(httplib::Server& server, const httplib::Server::Handler& serve) {
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // service share a fixed port silently.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Bodies over 64 KiB are refused, and only GET is routed; the pattern matches every path, so
    // Serve does its own dispatch.
    server.set_payload_max_length(64 * 1024);
    server.Get(".*", serve);
}

// Binds, starts listening on its own thread and waits until the server
// accepts stop(). False leaves nothing running.
bool Launch(httplib::Server& server, const std::string& ip, uint16_t port, std::thread& thread,
            std::atomic<uint16_t>& bound_port) {
    int bound = 0;
    // Port 0 lets the system pick the port and returns the chosen one; the range check below turns
    // any result outside 1 to 65535 into failure.
    if (port == 0) {
        bound = server.bind_to_any_port(ip);
    } else if (server.bind_to_port(ip, port)) {
        bound = port;
    }
    if (bound <= 0 || bound > 65535) return false;
    // The flag lives in a shared pointer rather than on this stack, so the thread can still set it
    // after Launch has returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    thread = std::thread([&server, finished] {
        BlockSigpipe();
        server.listen_after_bind();
        finished->store(true);
    });
    // listen_after_bind marks the server running first thing, or returns.
    while (!server.is_running() && !finished->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server.is_running()) {
        server.stop();
        thread.join();
        return false;
    }
    // The port is published only once the server runs, so a nonzero HttpsPort or HttpPort means
    // that listener accepts connections.
    bound_port.store(static_cast<uint16_t>(bound));
    return true;
}

}  // namespace

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

void CloudKnobs::SetForcedStatus(std::string status) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ForcedStatus = std::move(status);
}

std::string CloudKnobs::ForcedStatus() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ForcedStatus;
}

void CloudKnobs::SetRawAnswer(std::string text) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_RawAnswer = std::move(text);
}

std::string CloudKnobs::RawAnswer() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_RawAnswer;
}

// The service key is generated once per CloudService, and security.do is registered as an own-key,
// sealed, handshake operation; a later AddOperation with the same name replaces it.
CloudService::Impl::Impl() : rsa(wire::RsaKeyPair::Generate()) {
    exponent_hex = rsa.ExponentHex();
    modulus_hex = rsa.ModulusHex();
    Operation handshake;
    handshake.mode = AnswerMode::OwnKey;
    handshake.payload = Payload::Sealed;
    handshake.handshake = true;
    operations.emplace(HANDSHAKE_OPERATION, std::move(handshake));
}

void CloudService::Impl::Delay() {
    // A zero or negative delay returns at once, without counting the request as held.
    if (knobs.delay_ms.load() <= 0) return;
    const auto started = Clock::now();
    held.fetch_add(1);
    while (!stopping.load()) {
        // The deadline is recomputed from the arrival time on each step: a 500 ms delay cut to 100
        // ms after 200 ms releases the request at the next check.
        const auto deadline = started + std::chrono::milliseconds(knobs.delay_ms.load());
        const auto now = Clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(DELAY_STEP, deadline - now));
    }
    held.fetch_sub(1);
}

void CloudService::Impl::Serve(const httplib::Request& req, httplib::Response& res) {
    Delay();
    if (knobs.close_without_answer.load()) {
        DropConnection(req);
        return;
    }
    {
        // Files are matched first, on the exact path; the entry is copied so that the lock is not
        // held while the body is set.
        std::unique_lock<std::mutex> guard(lock);
        auto file = files.find(req.path);
        if (file != files.end()) {
            File copy = file->second;
            guard.unlock();
            res.set_content(copy.bytes, copy.content_type.c_str());
            return;
        }
    }
    std::string name = OperationOf(req.path);
    Operation op;
    bool known = false;
    if (!name.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = operations.find(name);
        if (it != operations.end()) {
            op = it->second;
            known = true;
        }
    }
    // Unknown paths and unregistered operation names both get a 404 with no body, before the
    // garbage knob is consulted.
    if (!known) {
        res.status = 404;
        return;
    }
    if (knobs.garbage_body.load()) {
        res.set_content(GARBAGE_BODY, "text/html");
        return;
    }
    // Only the `data` query parameter is read; when it is missing, an empty text is passed on.
    res.set_content(AnswerOperation(name, op, req.get_param_value("data")), ANSWER_CONTENT_TYPE);
}

std::string CloudService::Impl::AnswerOperation(const std::string& name, const Operation& op,
                                                const std::string& data) {
    // A session-key answer needs the client that sent the request; when no
    // client's keyValue opens it, the refusal goes out own-key sealed, which
    // the sender cannot open either, so it fails as it should.
    auto finish = [this, &op, &name](Json::Value doc, const ClientRecord* sealing) {
        // Knobs apply after the document is built: a forced status overwrites any status, and a
        // raw answer replaces the whole text, discarding the handler's document.
        std::string forced = knobs.ForcedStatus();
        if (!forced.empty()) doc["status"] = forced;
        std::string text = knobs.RawAnswer();
        if (text.empty()) text = CompactJson(doc);
        CaptureSent("answers", name, text);
        if (op.mode == AnswerMode::SessionKey && sealing != nullptr) {
            std::string body = wire::SealSessionKey(sealing->key_value, text);
            // The session capture puts the keyValue ahead of the body, and the own-key capture
            // puts "0000" in the same place.
            CaptureSent("envelope", "session-" + name, sealing->key_value + body);
            return body;
        }
        std::string body = wire::SealOwnKey(text);
        CaptureSent("envelope", "own-" + name, "0000" + body);
        return body;
    };

    if (op.mode == AnswerMode::OwnKey) {
        Opened opened = OpenOwnKeyRequest(name, data);
        if (!opened.ok) return finish(StatusOnly("ERROR"), nullptr);
        if (op.handshake) return finish(Handshake(opened.request.params), nullptr);
        Reply reply = CallHandler(op.handler, opened.request);
        return finish(ReplyDocument(name, reply, op, nullptr), nullptr);
    }
    std::shared_ptr<const ClientRecord> sealing;
    Opened opened = OpenSessionKeyRequest(name, data, sealing);
    // The sealing record may be set even on failure, for example when a keyValue opened the outer
    // text but not the payload, so the refusal is sealed for that client.
    if (!opened.ok) return finish(StatusOnly("ERROR"), sealing.get());
    Reply reply = CallHandler(op.handler, opened.request);
    // ReplyDocument receives the request's own client, whose RSA key carries a sealed payload.
    return finish(ReplyDocument(name, reply, op, opened.request.client.get()), sealing.get());
}

CloudService::Impl::Opened CloudService::Impl::OpenOwnKeyRequest(const std::string& name,
                                                                 const std::string& data) const {
    Opened out;
    std::string text;
    // When the text does not open or does not parse as parameters, out.ok stays false and the
    // operation name stays empty.
    if (!wire::OpenOwnKey(data, text) || !wire::ParseParams(text, out.request.params)) return out;
    out.request.operation = name;
    out.ok = true;
    return out;
}

CloudService::Impl::Opened CloudService::Impl::OpenSessionKeyRequest(
    const std::string& name, const std::string& data,
    std::shared_ptr<const ClientRecord>& sealing_client) const {
    Opened out;
    // The request does not say who sent it: the right keyValue is the one
    // that opens it into a parameter text ending in padding.
    for (const auto& client : ClientsNewestFirst()) {
        std::string text;
        wire::ParamMap outer;
        if (!wire::OpenSessionKey(data, client->key_value, text) ||
            !wire::ParseParams(text, outer)) {
            continue;
        }
        auto biz = outer.find("biz");
        auto sk = outer.find("sk");
        // An outer text that lacks `sk` or `biz` is taken as the whole request: its outer
        // parameters go to the handler, and no `tm` check is made.
        if (biz == outer.end() || sk == outer.end()) {
            sealing_client = client;
            out.request = Request{name, std::move(outer), client};
            out.ok = true;
            return out;
        }
        std::string aes_key;
        std::string business;
        wire::ParamMap params;
        if (!wire::OpenPayload(rsa, sk->second, biz->second, aes_key, business) ||
            !wire::ParseParams(business, params)) {
            // Keep looking: another client's key may open it fully.
            if (!sealing_client) sealing_client = client;
            continue;
        }
        sealing_client = client;
        auto tm = outer.find("tm");
        // The outer `tm` must equal the one saved at this client's handshake; a mismatch ends the
        // search with ok false instead of trying older clients.
        if (tm == outer.end() || tm->second != client->tm) return out;
        out.request = Request{name, std::move(params), client};
        out.ok = true;
        return out;
    }
    return out;
}

Json::Value CloudService::Impl::ReplyDocument(const std::string& name, const Reply& reply,
                                              const Operation& op,
                                              const ClientRecord* client) const {
    Json::Value doc(Json::objectValue);
    // The reply's own payload choice wins over the operation's; a plain body is merged member by
    // member, and a non-object body adds nothing.
    if (reply.payload.value_or(op.payload) == Payload::Plain) {
        if (reply.body.isObject()) {
            for (const auto& member : reply.body.getMemberNames()) {
                doc[member] = reply.body[member];
            }
        }
    } else {
        // Only a client's own key can carry the payload key.
        if (client == nullptr) return StatusOnly("ERROR");
        wire::SealedPayload sealed;
        // Each sealed answer gets a fresh AES key, which is sealed to the RSA key the client gave
        // at its handshake.
        std::string aes_key = wire::RandomText(wire::AES_KEY_CHARS, wire::ALNUM_ALPHABET);
        if (!wire::SealPayload(client->exponent_hex, client->modulus_hex, aes_key,
                               CompactJson(reply.body), sealed)) {
            return StatusOnly("ERROR");
        }
        doc["sk"] = sealed.sk;
        doc["biz"] = sealed.biz;
        CaptureSent("business", name, CompactJson(reply.body));
    }
    // The status is set last, so it overwrites any `status` member a plain body carried.
    doc["status"] = reply.status;
    return doc;
}

CloudService::CloudService() : m_Impl(std::make_unique<Impl>()) {}

CloudService::~CloudService() {
    Stop();
}

bool CloudService::Start(uint16_t https_port, uint16_t http_port, const std::string& bind_ip) {
    Impl& impl = *m_Impl;
    std::lock_guard<std::mutex> lifecycle(impl.lifecycle_lock);
    // Refuses a second Start while either server exists, and refuses to start when the key pair
    // was not generated.
    if (impl.https || impl.http || !impl.rsa.Valid() || impl.exponent_hex.empty()) return false;

    TlsIdentity identity;
    if (!MakeSelfSignedIdentity(identity)) return false;
    // SSLServer takes its own references to the certificate and key.
    auto https = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
    auto http = std::make_unique<httplib::Server>();
    if (!https->is_valid() || !http->is_valid()) return false;
    // The handler refers to the Impl; Stop, which the destructor also runs, joins both server
    // threads before the Impl is destroyed.
    auto serve = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.Serve(req, res);
    };
    ConfigureServer(*https, serve);
    ConfigureServer(*http, serve);

    impl.stopping.store(false);
    if (!Launch(*https, bind_ip, https_port, impl.https_thread, impl.https_port)) return false;
    // If the HTTP listener fails, the HTTPS listener that is already running is stopped and its
    // port reset, so nothing is left running.
    if (!Launch(*http, bind_ip, http_port, impl.http_thread, impl.http_port)) {
        https->stop();
        impl.https_thread.join();
        impl.https_port.store(0);
        return false;
    }
    impl.https = std::move(https);
    impl.http = std::move(http);
    std::lock_guard<std::mutex> guard(impl.lock);
    impl.certificate_pem = sim::CertificatePem(identity.cert.get());
    return true;
}

void CloudService::Stop() {
    Impl& impl = *m_Impl;
    std::lock_guard<std::mutex> lifecycle(impl.lifecycle_lock);
    // Stopping twice, or before a successful Start, does nothing.
    if (!impl.https && !impl.http) return;
    // Handlers waiting out a delay see this and answer at once.
    impl.stopping.store(true);
    impl.https->stop();
    impl.http->stop();
    impl.https_thread.join();
    impl.http_thread.join();
    impl.https.reset();
    impl.http.reset();
    impl.https_port.store(0);
    impl.http_port.store(0);
    // The flag is cleared only after both threads have joined, so a later Start honors delays
    // again.
    impl.stopping.store(false);
    std::lock_guard<std::mutex> guard(impl.lock);
    impl.certificate_pem.clear();
}

uint16_t CloudService::HttpsPort() const {
    return m_Impl->https_port.load();
}

uint16_t CloudService::HttpPort() const {
    return m_Impl->http_port.load();
}

int CloudService::HeldRequests() const {
    return m_Impl->held.load();
}

void CloudService::AddOperation(const std::string& name, AnswerMode mode, Payload payload,
                                Handler handler) {
    Impl::Operation op;
    op.mode = mode;
    op.payload = payload;
    op.handler = std::move(handler);
    // An empty handler leaves any existing operation of that name in place.
    if (!op.handler) return;
    std::lock_guard<std::mutex> guard(m_Impl->lock);
    m_Impl->operations[name] = std::move(op);
}

CloudKnobs& CloudService::Knobs() {
    return m_Impl->knobs;
}

std::string CloudService::ExponentHex() const {
    return m_Impl->exponent_hex;
}

std::string CloudService::ModulusHex() const {
    return m_Impl->modulus_hex;
}

std::shared_ptr<const ClientRecord> CloudService::FindClient(const std::string& key_value) const {
    std::lock_guard<std::mutex> guard(m_Impl->lock);
    auto it = m_Impl->clients.find(key_value);
    // The shared pointer keeps the record usable even after it is evicted from the table.
    return it == m_Impl->clients.end() ? nullptr : it->second;
}

void CloudService::AddFile(const std::string& path, std::string bytes) {
    // A path without a leading slash gets one, so "thumb.jpg" is stored as "/thumb.jpg"; adding
    // the same path again replaces the bytes.
    std::string key = path.empty() || path[0] != '/' ? "/" + path : path;
    Impl::File file{std::move(bytes), ContentTypeOf(key)};
    std::lock_guard<std::mutex> guard(m_Impl->lock);
    m_Impl->files[key] = std::move(file);
}

std::string CloudService::CertificatePem() const {
    std::lock_guard<std::mutex> guard(m_Impl->lock);
    return m_Impl->certificate_pem;
}

}  // namespace ovidra::sim

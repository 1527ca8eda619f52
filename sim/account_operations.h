// The stand-in's account operations: changePassword.do, the three steps of
// initPassword.do, checkVersion.do and saveAdvise.do. Passwords live in the
// DemoFixture; security questions, recovery codes, the newest client and
// the feedback received live in an AccountDesk a test can keep.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"

namespace ovidra::sim {

struct SecurityAnswer {
    int question = 0;    // 1..12
    std::string answer;  // UTF-8
};

// The newest client checkVersion.do knows of.
struct LatestClient {
    int major = 3;
    int minor = 7;
    std::string resource_url = "https://cloud.ovidra.net/download/ovidra-3.7.deb";
    Json::Value update_status = 0;  // any JSON value, for unknown statuses
};

class AccountDesk {
public:
    // "demo" and "family" have two security questions each; the newest
    // client is 3.7, so a 3.6 client is offered an update.
    AccountDesk();
    AccountDesk(const AccountDesk&) = delete;
    AccountDesk& operator=(const AccountDesk&) = delete;

    void SetQuestions(const std::string& user, std::vector<SecurityAnswer> answers);
    std::vector<SecurityAnswer> Questions(const std::string& user) const;
    void SetLatest(LatestClient latest);
    LatestClient Latest() const;

    // --- what the service saw ---
    int RequestCount(const std::string& operation) const;
    // The opened parameters of the last request of `operation`.
    std::map<std::string, std::string> LastParams(const std::string& operation) const;
    std::vector<std::map<std::string, std::string>> AllParams(const std::string& operation) const;
    // Decoded feedback texts, oldest first.
    std::vector<std::string> Feedback() const;

    // --- used by the handlers ---
    void Record(const Request& request);
    void AddFeedback(std::string text);
    // A fresh code for `uid` at recovery `stage` (1 after the user, 2 after
    // the answer); a later step must bring the latest code of its stage.
    std::string IssueCode(const std::string& uid, int stage);
    bool TakeCode(const std::string& uid, int stage, const std::string& code, bool consume);

private:
    struct Pending {
        int stage = 0;
        std::string code;
    };
    mutable std::mutex m_Lock;  // guards everything below
    std::map<std::string, std::vector<SecurityAnswer>> m_Questions;
    LatestClient m_Latest;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> m_Seen;
    std::vector<std::string> m_Feedback;
    std::map<std::string, Pending> m_Pending;
};

// Registers the four operations; a later call replaces them, so a test can
// hand in its own desk.
void AddAccountOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture,
                          std::shared_ptr<AccountDesk> desk);

// "%XX" triplets back to bytes; false for anything else.
bool PercentDecode(const std::string& text, std::string& out);

}  // namespace ovidra::sim

// Records what the core would have shown the user.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace ovidra::test {

// Each call appends under one mutex, so calls from several threads don't interleave; the public
// vectors are read without it. The icon and the tip's int argument are dropped.
class CapturingNotifier final : public platform::Notifier {
public:
    struct Message {
        std::string title;
        std::string text;
    };
    void ShowMessage(const std::string& title, const std::string& text,
                     platform::MessageIcon) override {
        std::lock_guard lock(m_Lock);
        messages.push_back({title, text});
    }
    void ShowTip(const std::string& text, int) override {
        std::lock_guard lock(m_Lock);
        tips.push_back(text);
    }
    std::vector<Message> messages;
    std::vector<std::string> tips;

private:
    std::mutex m_Lock;
};

}  // namespace ovidra::test

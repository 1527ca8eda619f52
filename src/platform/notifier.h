// How the core reaches the user without owning a window. The UI implements it
// on its own thread; the command-line front end and tests capture it.
#pragma once

#include <string>

namespace ovidra::platform {

enum class MessageIcon { Information, Warning, Error };

class Notifier {
public:
    virtual ~Notifier() = default;
    // A modal message box; returns once the user has seen it (or at once when
    // nobody can be asked).
    virtual void ShowMessage(const std::string& title, const std::string& text,
                             MessageIcon icon) = 0;
    // A one-line notice that fades out.
    virtual void ShowTip(const std::string& text, int duration_ms) = 0;
};

// Writes every message to standard error; used headless.
class ConsoleNotifier final : public Notifier {
public:
    void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;
    void ShowTip(const std::string& text, int duration_ms) override;
};

}  // namespace ovidra::platform

/*
 * A Notifier for headless use: both calls print one line to standard error and return at once,
 * ignoring the icon and the duration.
 */
#include "platform/notifier.h"

#include <cstdio>

namespace ovidra::platform {

void ConsoleNotifier::ShowMessage(const std::string& title, const std::string& text,
                                  MessageIcon /*icon*/) {
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
}

void ConsoleNotifier::ShowTip(const std::string& text, int /*duration_ms*/) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace ovidra::platform

/*
 * Keeps one spdlog logger per LogArea, all sharing one stderr sink, built on first use through a
 * function-local static. Every logger starts at warn and flushes on warnings. OVIDRA_LOG can
 * change the level when the loggers are built, and ConfigureLogging applies it again together with
 * --verbose, reporting an unknown value once.
 */
#include "platform/log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace ovidra::platform {
namespace {

// A logger's index is its LogArea value, so these names follow the enumerators' order.
constexpr std::array<const char*, static_cast<std::size_t>(LogArea::Count)> kAreaNames = {
    "app", "cloud", "devices", "session", "media", "playback", "ui", "cli", "sim"};

struct Loggers {
    Loggers() {
        // The multi-threaded sink locks around each write, which keeps lines from different
        // threads whole.
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_pattern("%H:%M:%S.%e %L %n: %v");
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = std::make_shared<spdlog::logger>(kAreaNames[i], sink);
            all[i]->set_level(spdlog::level::warn);
            all[i]->flush_on(spdlog::level::warn);
        }
        const char* env = std::getenv("OVIDRA_LOG");
        spdlog::level::level_enum level;
        // An unknown value is ignored silently here; ConfigureLogging is what reports it.
        if (env != nullptr && *env != '\0' && ParseLogLevel(env, level)) SetLevel(level);
    }
    void SetLevel(spdlog::level::level_enum level) {
        for (auto& logger : all) logger->set_level(level);
    }
    std::array<std::shared_ptr<spdlog::logger>, kAreaNames.size()> all;
};

Loggers& All() {
    static Loggers loggers;
    return loggers;
}

}  // namespace

spdlog::logger& Log(LogArea area) {
    const auto index = static_cast<std::size_t>(area);
    // An out-of-range area, such as Count, falls back to the first (app) logger.
    return *All().all[index < kAreaNames.size() ? index : 0];
}

// Names must match exactly and are case-sensitive; "warning" is accepted as another name for warn.
bool ParseLogLevel(std::string_view text, spdlog::level::level_enum& out) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> kNames[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
        {"off", spdlog::level::off}};
    for (const auto& [name, level] : kNames)
        if (name == text) {
            out = level;
            return true;
        }
    return false;
}

void ConfigureLogging(bool verbose) {
    Loggers& loggers = All();
    const char* env = std::getenv("OVIDRA_LOG");
    spdlog::level::level_enum level = spdlog::level::warn;
    if (env != nullptr && *env != '\0') {
        if (!ParseLogLevel(env, level)) {
            level = spdlog::level::warn;
            static std::once_flag said;
            // The once_flag is static, so the complaint appears once per process even if
            // ConfigureLogging runs again.
            std::call_once(said, [&] {
                loggers.all[0]->warn("OVIDRA_LOG={} is not a level; showing warnings and errors",
                                     env);
            });
        }
    }
    // Lower spdlog levels are more verbose, so the minimum keeps a more detailed choice: trace
    // stays trace, and warn becomes debug.
    if (verbose) level = std::min(level, spdlog::level::debug);
    loggers.SetLevel(level);
}

}  // namespace ovidra::platform

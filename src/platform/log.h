// Levelled console logging: one logger per subsystem, all writing to one
// stderr sink so lines of different threads never interleave. By default
// only warnings and errors show; OVIDRA_LOG=<level> or --verbose shows more.
// Session lines carry the camera's sid as their first field.
#pragma once

#include <spdlog/spdlog.h>

#include <string_view>

namespace ovidra::platform {

enum class LogArea { App, Cloud, Devices, Session, Media, Playback, Ui, Cli, Sim, Count };

// The area's logger; made on first use, lives until the process ends.
spdlog::logger& Log(LogArea area);

// Applies OVIDRA_LOG (trace, debug, info, warn, error, off) or, when
// `verbose`, debug to every logger. An unknown OVIDRA_LOG value keeps the
// default and says so once.
void ConfigureLogging(bool verbose);

// The level a text names; false for an unknown one.
bool ParseLogLevel(std::string_view text, spdlog::level::level_enum& out);

}  // namespace ovidra::platform

// Starting the client with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/ovidra.desktop (default ~/.config/autostart).
#pragma once

#include <string>

namespace ovidra::platform {

inline constexpr char kAutoStartName[] = "Vrel视频客户端";

enum class AutoStart { Off, On };

// The entry's path; "" when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::string AutoStartEntryPath();

// On writes the entry naming `executable`; Off removes it (an entry that is
// not there is not an error). False on any file failure.
bool SetAutoStart(AutoStart state, const std::string& executable);
// True when the entry exists and names a program.
bool IsAutoStart();

// The Exec= value for `path`: quoted, with the desktop entry's escapes, when
// it holds a space or a character the launcher would otherwise interpret.
std::string DesktopExecValue(const std::string& path);

}  // namespace ovidra::platform

// The app's folders: the executable's folder (pictures, updater) and the home
// folder that holds config/ and the default storage folders. Every folder
// returned here ends with "/".
#pragma once

#include <string>

namespace ovidra::platform {

// The folder of /proc/self/exe, or "" when it cannot be read.
std::string ExecutableFolder();

// $HOME when it is an absolute path, else the password database entry of the
// current user, else "". No trailing "/" is added.
std::string UserHomeFolder();

// Where the home folder can come from, in order of precedence.
struct HomeSources {
    std::string option;         // --home DIR
    std::string env_home;       // OVIDRA_HOME
    std::string exe_folder;     // taken when writable
    std::string xdg_data_home;  // $XDG_DATA_HOME; ignored unless absolute
    std::string user_home;      // for ~/.local/share when XDG_DATA_HOME is not usable
};

// The sources of this process: `home_option` plus the environment and
// /proc/self/exe.
HomeSources HomeSourcesOfProcess(const std::string& home_option);

// --home, else OVIDRA_HOME, else the executable's folder if this process may
// write there, else $XDG_DATA_HOME/ovidra (default ~/.local/share/ovidra).
// A relative --home or OVIDRA_HOME is made absolute against the current
// folder. Fails only when no source gives a folder. Nothing is created.
bool ResolveHomeFolder(const HomeSources& sources, std::string& home);
bool ResolveHomeFolder(const std::string& home_option, std::string& home);

// home + "config/".
std::string ConfigFolder(const std::string& home);

// Creates `folder` and its missing parents with mode 0700; true when it exists
// as a folder afterwards.
bool EnsureFolder(const std::string& folder);

}  // namespace ovidra::platform

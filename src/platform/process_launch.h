#pragma once

#include <string>
#include <vector>

namespace ovidra::platform {

// Starts `path` with `args` as a detached process (it outlives this one and
// leaves no zombie). True only when the program was actually executed.
bool LaunchDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace ovidra::platform

// Whole-file replacement for the account files: a temporary file in the same
// folder is written, flushed to disk and renamed over the target, so a crash
// at any moment leaves either the old file or the new one. Temporaries carry
// their writer's process id, so the ones a killed writer left behind can be
// told from a save in flight and removed.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::app {

inline constexpr char kTempFilePrefix[] = ".zltconfig-";

// Replaces `path` by a file holding exactly `bytes`, mode 0600. On failure
// the target is unchanged and no temporary is left.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

// Removes the temporaries of `folder` whose writer has ended (a save that
// was killed); a live process's temporaries stay. Returns how many went.
int RemoveStaleTemporaries(const std::string& folder);

// Renames `path` to a free name `path` + ".corrupt" (or ".corrupt-N") so a
// file that cannot be used is kept for the user instead of overwritten.
// The new name goes to `kept_as`. False when no name could be taken.
bool SetFileAside(const std::string& path, std::string& kept_as);

}  // namespace ovidra::app

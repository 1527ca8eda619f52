// A wall of cameras for the demo account: `--cameras N` on ovidra-sim and on
// the demo mode. The account then lists N online cameras, each streaming its
// own name and clock, while the stand-in stays cheap: a camera's clip (one
// short loop per definition) is encoded once, when its first client asks for
// it, never per client, and nothing more is encoded while the cameras play.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sim/camera_farm.h"

namespace ovidra::sim {

class DemoFixture;

inline constexpr int MAX_WALL_CAMERAS = 64;

// "N" with 1 <= N <= MAX_WALL_CAMERAS, digits only.
bool ParseWallSize(std::string_view text, int& count);
// The refusal for any other text.
std::string WallSizeError(std::string_view text);

// The demo account's cameras become `count` online, unlocked ones: its own
// online cameras first, then generated ones ("Camera 7 摄像机", ...). False
// for a count out of range or without a demo account.
bool MakeDemoWall(DemoFixture& fixture, int count);

// Farm options for a wall: each definition's loop is one piece, encoded on
// the first ask, so a streaming camera encodes nothing more (pan/tilt still
// encodes a position the first time a client turns there).
FarmOptions WallFarmOptions(FarmOptions base = {});

// The wall's groups as the client sorts them: WALL_GROUP_SIZE cameras each,
// the first in the default group.
inline constexpr int WALL_GROUP_SIZE = 8;
int WallGroupOf(std::size_t camera_index);

}  // namespace ovidra::sim

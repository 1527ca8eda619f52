/*
 * Applies `--cameras N` to the demo account. ParseWallSize checks the text and WallSizeError words
 * the refusal. MakeDemoWall rewrites the demo account's camera list through the fixture,
 * WallFarmOptions adjusts the farm settings and WallGroupOf maps a camera's position to its group.
 * MakeDemoWall checks the range again on its own, so it can be called without parsing first.
 */
#include "sim/demo_wall.h"

#include <charconv>
#include <optional>
#include <vector>

#include "sim/demo_fixture.h"

namespace ovidra::sim {

bool ParseWallSize(std::string_view text, int& count) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars rejects a leading '+' or space, and a trailing character such as "8x" fails the
    // end check; "08" reads as 8; negative numbers fail the lower bound.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > MAX_WALL_CAMERAS)
        return false;
    count = value;
    return true;
}

std::string WallSizeError(std::string_view text) {
    return "--cameras takes a number of cameras from 1 to " + std::to_string(MAX_WALL_CAMERAS) +
           ", not \"" + std::string(text) + "\"";
}

bool MakeDemoWall(DemoFixture& fixture, int count) {
    // The range is checked here as well, so a direct call with 0 or 65 changes nothing.
    if (count < 1 || count > MAX_WALL_CAMERAS) return false;
    const std::optional<DemoAccount> account = fixture.Account("demo");
    if (!account) return false;
    std::vector<DemoCamera> wall;
    for (DemoCamera camera : account->cameras) {
        if (static_cast<int>(wall.size()) == count) break;
        // Offline own cameras are skipped, not turned online.
        if (camera.status != 1) continue;
        // Own cameras keep every other field; only the lock is dropped.
        camera.lock = 0;  // a wall plays without asking for patterns
        camera.lockPsd.clear();
        wall.push_back(std::move(camera));
    }
    // Example: the demo account's online cameras are living, door, nursery and shop, so a count of
    // 6 takes those four, then generated indices 0 and 1, both forced online.
    for (std::size_t index = 0; static_cast<int>(wall.size()) < count; ++index) {
        DemoCamera camera = DemoFixture::GeneratedCamera(index);
        camera.status = 1;
        wall.push_back(std::move(camera));
    }
    // The whole account is rebuilt and re-added, which replaces the demo account's previous camera
    // list.
    DemoAccount changed = *account;
    changed.cameras = std::move(wall);
    fixture.AddAccount(std::move(changed));
    return true;
}

FarmOptions WallFarmOptions(FarmOptions base) {
    // Only pieces and encode_on_demand change; every other field of `base` passes through.
    base.pieces = 1;
    base.encode_on_demand = true;
    return base;
}

int WallGroupOf(std::size_t camera_index) {
    // Eight cameras per group: positions 0–7 are group 0, and position 17 is group 2.
    return static_cast<int>(camera_index / WALL_GROUP_SIZE);
}

}  // namespace ovidra::sim

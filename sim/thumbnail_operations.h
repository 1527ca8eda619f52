// Thumbnail pictures of the stand-in's cameras, served over plain HTTP at
// each camera's img path.
#pragma once

#include <cstdint>
#include <string>

#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"

namespace ovidra::sim {

// A small RGB PNG (stored deflate blocks) shaded from `seed`, so cameras
// differ. 64 x 44 unless told otherwise.
std::string ThumbnailPng(const std::string& seed, int width = 64, int height = 44);

// Serves ThumbnailPng(sid) at the img path of every camera of every account
// the fixture holds now. Cameras added later get no picture.
void AddDemoThumbnails(CloudService& cloud, const DemoFixture& fixture);

}  // namespace ovidra::sim

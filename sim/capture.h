// A tap on what the stand-ins send, for the fuzz targets' seed corpora. With
// OVIDRA_SIM_CAPTURE=DIR in the environment each piece is written to
// DIR/<kind>/<name>-<hash of the bytes> (the same bytes make one file);
// without it nothing happens.
#pragma once

#include <string_view>

namespace ovidra::sim {

void CaptureSent(std::string_view kind, std::string_view name, std::string_view bytes);

}  // namespace ovidra::sim

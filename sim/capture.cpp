/*
 * Writes each captured piece to a file under a folder per kind, named by the piece's name plus the
 * 64-bit FNV-1a hash of its bytes, and does nothing when the capture variable is unset or empty.
 */
#include "sim/capture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace ovidra::sim {

void CaptureSent(std::string_view kind, std::string_view name, std::string_view bytes) {
    const char* root = std::getenv("OVIDRA_SIM_CAPTURE");
    if (root == nullptr || *root == '\0') return;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::filesystem::path folder = std::filesystem::path(root) / kind;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    char suffix[24];
    // Sixteen zero-padded hex digits keep names fixed-width, and identical bytes truncate and
    // rewrite the same file.
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
    std::ofstream out(folder / (std::string(name) + suffix), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ovidra::sim

// A private folder under /tmp for one test, removed afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ovidra::app::testing {

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/ovidra-config-test-XXXXXX";
        if (::mkdtemp(pattern)) m_Path = std::string(pattern) + "/";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Ends with "/"; empty when the folder could not be made.
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Permission bits, or -1 when the path is missing.
inline int ModeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Sets the process umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_Old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_Old); }

private:
    mode_t m_Old;
};

}  // namespace ovidra::app::testing

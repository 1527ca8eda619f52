// What the fuzz targets share: a check that aborts (libFuzzer reports it as a
// crash with the input) and a reader that takes the input apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ovidra::fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_Rest(reinterpret_cast<const char*>(data), size) {}
    // 0 once the input is used up.
    std::uint8_t Byte() {
        if (m_Rest.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(m_Rest.front());
        m_Rest.remove_prefix(1);
        return byte;
    }
    // Up to `count` bytes, fewer at the end of the input.
    std::string_view Take(std::size_t count) {
        const std::string_view taken = m_Rest.substr(0, count);
        m_Rest.remove_prefix(taken.size());
        return taken;
    }
    // Up to the next line feed (dropped), or the rest.
    std::string_view Line() {
        const std::size_t end = m_Rest.find('\n');
        const std::string_view line = m_Rest.substr(0, end);
        m_Rest.remove_prefix(end == std::string_view::npos ? m_Rest.size() : end + 1);
        return line;
    }
    std::string_view Rest() const { return m_Rest; }

private:
    std::string_view m_Rest;
};

}  // namespace ovidra::fuzz

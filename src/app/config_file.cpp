/*
 * Each operation reads the whole file under a size limit, parses it with pugixml, rejects it if
 * elements nest too deeply, edits the document and writes it back through WriteFileReplacing.
 * Values are read through small helpers that fall back to defaults when a key is missing. Setters
 * check their text before loading, so a refused value leaves the file untouched. A new account
 * file starts as UTF-16LE "<config/>"; it is reloaded, filled with default sections, and saved as
 * UTF-8.
 */
#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "app/storage_drive.h"
#include "platform/log.h"
#include "platform/socket_io.h"

namespace ovidra::app {

namespace {

// Collects the serialized document in memory so its size can be checked against
// kConfigFileMaxBytes before anything reaches the disk.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        m_Text.append(static_cast<const char*>(data), size);
    }
    std::string m_Text;
};

// The deepest element nesting, counted without recursion (a hostile file
// must not exhaust the stack).
std::size_t DepthOf(const pugi::xml_document& doc) {
    // `depth` counts the levels of `node` below the document, so a top-level element counts as 1.
    // For <config><config1><User/></config1></config> the result is 3. Text and declaration nodes
    // are walked but never counted.
    std::size_t deepest = 0;
    std::size_t depth = 0;  // of `node` below the document
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until an ancestor has a next sibling; reaching depth 0 with no sibling means the
        // last top-level node is done.
        while (!node.next_sibling()) {
            if (depth == 0) return deepest;
            node = node.parent();
            --depth;
        }
        node = node.next_sibling();
    }
    return deepest;
}

// atoi-like: leading white space, optional sign, digits up to the first other
// character; no digits gives 0, and a value out of range saturates.
int32_t ParseDecimal(const char* text) {
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = (*at++ == '-');
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        // Stops once the value passes INT32_MAX + 1, so the int64 never overflows; later digits
        // are ignored. The + 1 lets "-2147483648" come out exactly, while "99999999999" stops
        // after ten digits and saturates to INT32_MAX.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The text of `parent/name`, or nullptr when the element is missing.
const char* KeyText(pugi::xml_node parent, const char* name) {
    const pugi::xml_node node = parent.child(name);
    // An element that exists but holds no text gives "", not nullptr, so it does not take the
    // fallback: it reads as 0 from ReadDecimal and ReadFlag.
    return node ? node.text().get() : nullptr;
}

int32_t ReadDecimal(pugi::xml_node parent, const char* name, int32_t fallback) {
    const char* text = KeyText(parent, name);
    return text ? ParseDecimal(text) : fallback;
}

int32_t ReadFlag(pugi::xml_node parent, const char* name, int32_t fallback) {
    const char* text = KeyText(parent, name);
    if (!text) return fallback;
    // Only the exact text "1" is set; " 1", "true" or "2" all read as 0.
    return std::string_view(text) == "1" ? 1 : 0;
}

std::string ReadPath(pugi::xml_node parent, const char* name, const std::string& fallback) {
    const char* text = KeyText(parent, name);
    // A longer stored path is cut to the limit rather than refused, without splitting a UTF-8
    // sequence.
    return text ? CutToUtf16Units(text, kTextMaxChars) : fallback;
}

pugi::xml_node ChildOrAppend(pugi::xml_node parent, const char* name) {
    pugi::xml_node node = parent.child(name);
    // Reuses the first child of that name; duplicates after it are left as they are.
    return node ? node : parent.append_child(name);
}

void AppendKey(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

// The only config1 keys SetConfig1Value accepts. Topmost is written and settable, but LoadConfig
// does not read it.
constexpr std::array<const char*, 9> kConfig1TextKeys = {"VideoPath", "ImagePath", "FileLength",
                                                         "ToTray",    "ShowClose", "AutoLogin",
                                                         "AutoPlay",  "Topmost",   "Update"};

bool IsStorableText(std::string_view text) {
    // A NUL would silently cut the text, because values reach pugixml through c_str().
    return text.find('\0') == std::string_view::npos && Utf16Units(text) <= kTextMaxChars;
}

// config/config1 of a loaded file, added (as the first section) when missing.
pugi::xml_node Config1Of(pugi::xml_document& doc) {
    pugi::xml_node root = doc.child("config");
    if (!root) return {};
    pugi::xml_node config1 = root.child("config1");
    // Prepended so that a recreated section comes first, as in the default file.
    return config1 ? config1 : root.prepend_child("config1");
}

pugi::xml_node AppendDefaultUser(pugi::xml_node config1) {
    pugi::xml_node user = config1.append_child("User");
    user.append_attribute("ID").set_value("0");
    user.append_attribute("Password").set_value("0");
    return user;
}

// Sets attributes of config1/User in one load and save.
bool SetUserValues(const std::string& path,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // All values are checked before the load, so one bad value writes none of them.
    for (const auto& [name, value] : values)
        if (!IsStorableText(value)) return false;
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    pugi::xml_node config1 = Config1Of(doc);
    if (!config1) return false;
    pugi::xml_node user = config1.child("User");
    if (!user) user = AppendDefaultUser(config1);
    for (const auto& [name, value] : values) {
        const std::string key(name);
        pugi::xml_attribute attribute = user.attribute(key.c_str());
        if (!attribute) attribute = user.append_attribute(key.c_str());
        // A copy is needed because a string_view need not be NUL-terminated.
        attribute.set_value(std::string(value).c_str());
    }
    return SaveConfigDocument(path, doc);
}

}  // namespace

ConfigLoad LoadConfigDocumentAs(const std::string& path, pugi::xml_document& doc) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // errno is read right after open fails, which is what tells a missing file from one that
    // cannot be opened.
    if (!file.Valid()) return errno == ENOENT ? ConfigLoad::Missing : ConfigLoad::Unreadable;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return ConfigLoad::Unreadable;
    // Refuses an oversized file before reading it; the loop checks again because the file can grow
    // between fstat and the reads.
    if (static_cast<uint64_t>(info.st_size) > kConfigFileMaxBytes) return ConfigLoad::Malformed;
    std::string data;
    std::array<char, 65536> chunk;
    for (;;) {
        const ssize_t n = ::read(file.Get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ConfigLoad::Unreadable;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > kConfigFileMaxBytes)
            return ConfigLoad::Malformed;
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // encoding_auto detects the BOM-less UTF-16LE that WriteInitialConfigFile produces, as well as
    // UTF-8.
    const pugi::xml_parse_result result =
        doc.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result || DepthOf(doc) > kConfigFileMaxDepth) {
        // Cleared so a caller that ignores the result never works on a partly parsed or over-deep
        // document.
        doc.reset();
        return ConfigLoad::Malformed;
    }
    return ConfigLoad::Loaded;
}

bool LoadConfigDocument(const std::string& path, pugi::xml_document& doc) {
    return LoadConfigDocumentAs(path, doc) == ConfigLoad::Loaded;
}

bool SaveConfigDocument(const std::string& path, const pugi::xml_document& doc) {
    // Checked before serializing, so a document that could not be loaded back is never written.
    if (DepthOf(doc) > kConfigFileMaxDepth) return false;
    StringWriter writer;
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    if (writer.m_Text.size() > kConfigFileMaxBytes) {
        // Indentation grows with depth; without it the text is the document's own.
        writer.m_Text.clear();
        doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        if (writer.m_Text.size() > kConfigFileMaxBytes) return false;
    }
    return WriteFileReplacing(path, writer.m_Text);
}

bool PrepareAccountFile(const std::string& path) {
    pugi::xml_document doc;
    switch (LoadConfigDocumentAs(path, doc)) {
        case ConfigLoad::Loaded:
            if (doc.child("config")) return true;
            // A well-formed file with a different root is treated like a malformed one and set
            // aside.
            break;  // another root element: not an account file
        case ConfigLoad::Missing:
            return CreateDefaultConfig(path);
        case ConfigLoad::Unreadable:
            return false;
        case ConfigLoad::Malformed:
            break;
    }
    std::string kept_as;
    // `kept_as` receives the name the old file now has, for the warning below.
    if (!SetFileAside(path, kept_as)) {
        platform::Log(platform::LogArea::App)
            .warn("account file {} cannot be used nor set aside", path);
        return false;
    }
    platform::Log(platform::LogArea::App)
        .warn("account file {} cannot be used; kept as {}, defaults written", path, kept_as);
    return CreateDefaultConfig(path);
}

bool WriteInitialConfigFile(const std::string& path) {
    static constexpr char kText[] = "<config/>";
    std::string bytes;
    // `i + 1 < sizeof kText` skips the terminating NUL. Each of the 9 ASCII characters is followed
    // by a zero byte, giving 18 bytes of UTF-16LE.
    for (std::size_t i = 0; i + 1 < sizeof kText; ++i) {
        bytes.push_back(kText[i]);
        bytes.push_back('\0');
    }
    return WriteFileReplacing(path, bytes);
}

bool CreateDefaultConfig(const std::string& path, const std::string& storage_root) {
    // The initial file is written and loaded back before the sections are added, so the file is
    // created through the same load path. The save at the end rewrites it as UTF-8.
    if (!WriteInitialConfigFile(path)) return false;
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    pugi::xml_node root = doc.child("config");
    if (!root) return false;

    std::string video_path, image_path;
    if (!storage_root.empty()) {
        // Example: root "/mnt/d" becomes "/mnt/d/VideoFile/" and "/mnt/d/ImageFile/".
        const std::string base = storage_root.back() == '/' ? storage_root : storage_root + "/";
        video_path = base + "VideoFile/";
        image_path = base + "ImageFile/";
        // A cut path would name another folder; leave the choice to the user.
        if (Utf16Units(video_path) > kTextMaxChars || Utf16Units(image_path) > kTextMaxChars)
            video_path.clear(), image_path.clear();
    }

    pugi::xml_node config1 = root.append_child("config1");
    AppendKey(config1, "VideoPath", video_path);
    AppendKey(config1, "ImagePath", image_path);
    AppendKey(config1, "FileLength", "20");
    AppendKey(config1, "ToTray", "0");
    AppendKey(config1, "ShowClose", "1");
    AppendKey(config1, "AutoLogin", "0");
    AppendKey(config1, "AutoPlay", "0");
    AppendKey(config1, "Topmost", "0");
    // The file's default Update is 1 (remind), while AppConfig{} defaults to 0; a file missing the
    // key therefore loads as 0.
    AppendKey(config1, "Update", "1");
    AppendDefaultUser(config1);

    pugi::xml_node config2 = root.append_child("config2");
    for (const char* key : {"IsMax", "MainX", "MainY", "MainX1", "MainY1", "FirstLarger"})
        AppendKey(config2, key, "0");
    // 2 x 2 matches SplitLayout's defaults, so a default file and a file without these keys show
    // the same grid.
    AppendKey(config2, "xNums", "2");
    AppendKey(config2, "yNums", "2");

    root.append_child("config3");
    pugi::xml_node config4 = root.append_child("config4");
    pugi::xml_node group = config4.append_child("GroupList").append_child("Group");
    group.append_attribute("GID").set_value("0");
    group.append_attribute("EXPAND").set_value("1");
    group.text().set("My cameras");
    config4.append_child("CameraList");

    return SaveConfigDocument(path, doc);
}

bool CreateDefaultConfig(const std::string& path) {
    return CreateDefaultConfig(path, ChooseStorageDrive());
}

bool LoadConfig(const std::string& path, AppConfig& config, SplitLayout& layout) {
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    const pugi::xml_node root = doc.child("config");
    if (!root) return false;

    // When config1 or config2 is missing, `child` on it yields a null node, so every key of that
    // section takes the default below.
    const AppConfig defaults;
    const pugi::xml_node config1 = root.child("config1");
    config.video_path = ReadPath(config1, "VideoPath", defaults.video_path);
    config.image_path = ReadPath(config1, "ImagePath", defaults.image_path);
    config.file_length = ReadDecimal(config1, "FileLength", defaults.file_length);
    config.to_tray = ReadFlag(config1, "ToTray", defaults.to_tray);
    config.show_close = ReadFlag(config1, "ShowClose", defaults.show_close);
    config.auto_login = ReadFlag(config1, "AutoLogin", defaults.auto_login);
    config.auto_play = ReadFlag(config1, "AutoPlay", defaults.auto_play);
    // Update is read as a number, not a flag: its values are 0, 1 and 2.
    config.update = ReadDecimal(config1, "Update", defaults.update);

    const SplitLayout layout_defaults;
    const pugi::xml_node config2 = root.child("config2");
    config.is_max = ReadDecimal(config2, "IsMax", defaults.is_max);
    config.main_x = ReadDecimal(config2, "MainX", defaults.main_x);
    config.main_y = ReadDecimal(config2, "MainY", defaults.main_y);
    config.main_x1 = ReadDecimal(config2, "MainX1", defaults.main_x1);
    config.main_y1 = ReadDecimal(config2, "MainY1", defaults.main_y1);
    layout.x_nums = ReadDecimal(config2, "xNums", layout_defaults.x_nums);
    layout.y_nums = ReadDecimal(config2, "yNums", layout_defaults.y_nums);
    layout.first_larger = ReadDecimal(config2, "FirstLarger", layout_defaults.first_larger);
    // Fields not read here (user id, identity, saved password, paths outside config1) keep
    // whatever the caller had.
    return true;
}

bool SaveWindowState(const std::string& path, const AppConfig& config, const SplitLayout& layout) {
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    pugi::xml_node root = doc.child("config");
    if (!root) return false;
    pugi::xml_node config2 = ChildOrAppend(root, "config2");
    // Written as plain decimal, so ParseDecimal reads the same values back, negative coordinates
    // included.
    const std::pair<const char*, int32_t> values[] = {
        {"IsMax", config.is_max},   {"MainX", config.main_x},
        {"MainY", config.main_y},   {"MainX1", config.main_x1},
        {"MainY1", config.main_y1}, {"xNums", layout.x_nums},
        {"yNums", layout.y_nums},   {"FirstLarger", layout.first_larger}};
    for (const auto& [key, value] : values)
        ChildOrAppend(config2, key).text().set(std::to_string(value).c_str());
    return SaveConfigDocument(path, doc);
}

bool SetConfig1Value(const std::string& path, std::string_view key, std::string_view text) {
    // `known` points into the array, so the key stored in the file is the NUL-terminated literal
    // rather than the caller's view.
    const char* const* known = std::find(kConfig1TextKeys.begin(), kConfig1TextKeys.end(), key);
    if (known == kConfig1TextKeys.end() || !IsStorableText(text)) return false;
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    pugi::xml_node config1 = Config1Of(doc);
    if (!config1) return false;
    ChildOrAppend(config1, *known).text().set(std::string(text).c_str());
    return SaveConfigDocument(path, doc);
}

bool SetUserAttribute(const std::string& path, std::string_view name, std::string_view value) {
    // Refused before any load, so the file is not touched for an unknown name.
    if (name != "ID" && name != "Password") return false;
    return SetUserValues(path, {{name, value}});
}

bool SetUserAttributes(const std::string& path, std::string_view id, std::string_view password) {
    // Both attributes change in one load and save, so the file never holds a new ID with an old
    // password.
    return SetUserValues(path, {{"ID", id}, {"Password", password}});
}

}  // namespace ovidra::app

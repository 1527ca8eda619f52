// Arbitrary bytes as an account's XML file: loading must refuse or accept
// without a crash, and whatever loads must save within the load limits and
// load back (a saved file the client cannot read would block the account).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>

#include "app/config_file.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A folder of this process in memory, so saves cost no disk.
const std::string& Folder() {
    // Never destroyed, so the exit handler below can still read it.
    static const std::string* folder = [] {
        char pattern[] = "/dev/shm/ovidra-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        Check(made != nullptr);
        return new std::string(std::string(made) + "/");
    }();
    static const int cleanup = std::atexit([] { std::filesystem::remove_all(*folder); });
    (void)cleanup;
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovidra::app;
    const std::string path = Folder() + "ZnV6eg==_zltconfig.xml";
    if (!WriteFileReplacing(path, {reinterpret_cast<const char*>(data), size})) return 0;
    pugi::xml_document doc;
    if (LoadConfigDocumentAs(path, doc) != ConfigLoad::Loaded) return 0;

    // Whatever loads saves within the limits and loads back, also after the
    // client's own edits.
    if (!SaveConfigDocument(path, doc)) return 0;  // refused, never written
    pugi::xml_document back;
    Check(LoadConfigDocumentAs(path, back) == ConfigLoad::Loaded);
    if (!back.child("config")) return 0;
    SetConfig1Value(path, "AutoLogin", "1");
    SetUserAttributes(path, "fuzz", "0");
    AppConfig config;
    SplitLayout layout;
    Check(LoadConfig(path, config, layout));
    SaveWindowState(path, config, layout);
    Check(LoadConfigDocumentAs(path, back) == ConfigLoad::Loaded);
    return 0;
}

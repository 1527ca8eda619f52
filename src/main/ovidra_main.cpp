/*
 * Prints the version and exits on an exact "--version" argument; otherwise hands all arguments to
 * the application.
 */
#include <cstdio>
#include <cstring>

#include "ui/ovidra_app.h"

int main(int argc, char** argv) {
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ovidra %d.%d\n", OVIDRA_VERSION_MAJOR, OVIDRA_VERSION_MINOR);
            return 0;
        }
    }
    return ovidra::ui::RunOvidraApp(argc, argv);
}

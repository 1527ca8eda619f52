// COvidraApp: the start-up and shutdown sequence of the windowed client.
#pragma once

namespace ovidra::ui {

// Runs the whole client; returns the process exit code.
int RunOvidraApp(int argc, char** argv);

}  // namespace ovidra::ui

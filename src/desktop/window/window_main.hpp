// The window bootstrap of dax_core: GLFW, OpenGL 3 and the ImGui backends.
#pragma once

namespace dax::desktop {

// Runs the window until it is closed; the exit status.
int desktop_main(int argc, char** argv);

}  // namespace dax::desktop

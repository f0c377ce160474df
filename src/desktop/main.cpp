/*
 * Starts the desktop program and returns desktop_main's result as exit code.
 */
#include "window/window_main.hpp"

int main(int argc, char** argv) { return dax::desktop::desktop_main(argc, argv); }

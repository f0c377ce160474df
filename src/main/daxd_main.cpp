/*
 * Hands the process arguments to daemon_main and returns its exit status.
 */
#include "cli.hpp"

int main(int argc, char** argv) { return dax::daemon_main(argc, argv); }

// Quoted includes that leave src/: an absolute path to a system header, a
// relative one to a file beside src/ and a name no file has. The header the
// build generates from cmake/ passes.
#pragma once

#include "/usr/include/unistd.h"
#include "../../../outside.hpp"
#include "no_such_header.hpp"
#include "build_settings.hpp"

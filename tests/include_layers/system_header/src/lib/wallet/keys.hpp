// Key creation reading the kernel's random source itself.
#pragma once

#include <cstdint>
#include <vector>

#include <fcntl.h>

#include "platform/random.hpp"

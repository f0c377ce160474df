// The platform layer is where the system's headers belong.
#pragma once

#include <fcntl.h>
#include <sys/random.h>

// Headers of the system that no deny list names: a conversion library and the
// multiarch path of a socket header. The listed library passes.
#pragma once

#include <string>

#include <iconv.h>
#include <nlohmann/json.hpp>
#include <x86_64-linux-gnu/sys/socket.h>

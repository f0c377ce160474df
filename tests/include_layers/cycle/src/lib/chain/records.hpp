// A record header that reaches up into a folder that includes it.
#pragma once

#include "names/registry.hpp"

// A header chosen by a macro, which the check cannot follow.
#pragma once

#define RECORDS_HEADER "names/registry.hpp"
#include RECORDS_HEADER

#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include "util/bytes.hpp"

namespace dax {
using Work = boost::multiprecision::cpp_int;
}

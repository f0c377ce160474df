#pragma once

namespace dax {
using Byte = unsigned char;
}

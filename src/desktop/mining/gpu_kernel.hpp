// The OpenCL C program the GPU miner builds at run time: one SHA-256
// compression per work item, the second block of an 80-byte header over a
// midstate the host computed, for the nonce start_nonce + global id.
#pragma once

#include <string_view>

namespace dax::desktop {

inline constexpr std::string_view kScanKernelName = "scan_dax_firstsha";
inline constexpr std::string_view kScanKernelBuildOptions = "-cl-std=CL1.2";

// Arguments: midstate (8 words), tail (header bytes 64..75), start_nonce,
// out_states (8 words per work item: the header's first SHA-256 state).
std::string_view scan_kernel_source();

}  // namespace dax::desktop

// Descriptors that other libraries open for this process (an event loop's
// sockets), and how many the process may hold.
#pragma once

namespace dax::platform {

// Marks the descriptor to be closed in any program this process starts.
void set_close_on_exec(int descriptor);

// Raises the process's limit on open descriptors to the most the system lets
// it have; where that fails the limit stays as it was.
void raise_descriptor_limit();

}  // namespace dax::platform

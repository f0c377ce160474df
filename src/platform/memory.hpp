// What the process's allocator keeps of memory that was freed. A node's
// threads each do transient work of the size of its chain (a save, a merge
// with the file, a page of blocks); left to itself the allocator keeps the
// high-water mark of that work for every thread's arena, which grows with
// traffic rather than with the chain.
#pragma once

#include <cstddef>

namespace dax::platform {

// The arenas the allocator may use for the whole process, set by a
// long-running server before it starts its threads.
inline constexpr std::size_t kServerArenas = 2;

// Blocks at least this large are mapped for themselves and unmapped when
// freed: a text or a page of the chain's size never stays resident after it.
inline constexpr std::size_t kServerMapThreshold = std::size_t{1} << 20;

// Bounds the allocator for a long-running process of many threads: at most
// kServerArenas arenas, so that the threads' transient work reuses the same
// free memory, and large blocks mapped apart. Threads already running keep the arena they have.
void bound_allocator_for_server();

// The arenas a long-running reader may use for the whole process: a load's
// helper threads allocate side by side, and with fewer they wait for each
// other.
inline constexpr std::size_t kReaderArenas = 4;

// For a long-running reader that builds a state of the chain's size for each
// change of the file, on whichever of its threads a request runs, and lets an
// older one go. At most kReaderArenas arenas: an arena for every thread would
// each keep the room of the states built on its thread, which the others do
// not reuse, so the process would grow with every change. What is freed stays
// in the heap while the reader works, and the heap grows in large steps, so
// that a build does not ask the system for room a little at a time; the reader
// gives the room of a state it let go back with release_free_memory. Set
// before the reader starts its threads.
void bound_allocator_for_reader();

// Gives the free memory of every arena back to the system, after transient
// work of the size of the chain.
void release_free_memory();

}  // namespace dax::platform

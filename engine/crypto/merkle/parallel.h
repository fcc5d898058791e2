// A small, long-lived set of hashing threads for large inputs (a block's
// transactions and parts): the 10 MB of a full block take several
// milliseconds to hash on one core, and a block is hashed on the critical
// path of every round. The state store also encodes a large block's saved
// answer on them.
//
// ParallelFor(n, fn) runs fn(0) .. fn(n - 1), each exactly once, and returns
// when all have run. The calling thread takes part; while another call is in
// flight (or from inside fn) the work runs on the caller alone, so calls
// never wait on each other and never deadlock. The threads start on first
// use: a process that hashes only small inputs never starts them. An
// exception thrown by fn is rethrown to the caller once every index has
// finished.
#ifndef ENGINE_CRYPTO_MERKLE_PARALLEL_H_
#define ENGINE_CRYPTO_MERKLE_PARALLEL_H_

#include <cstddef>
#include <functional>

namespace engine::crypto::merkle {

// Inputs hashed with less work than this stay on the calling thread: handing
// work over costs a few microseconds.
inline constexpr size_t kParallelMinWork = size_t{1} << 20;

// The work of hashing `items` byte strings of `bytes` bytes in total,
// counted in bytes: every hash also pays a fixed cost about that of hashing
// 256 bytes.
constexpr size_t HashWork(size_t items, size_t bytes) { return bytes + items * 256; }

void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

// How many threads a ParallelFor can use at most, the caller included.
size_t ParallelWidth();

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_PARALLEL_H_

// CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial value and
// final XOR all ones), the checksum of every write-ahead-log record.
//
// Value uses the SSE4.2 crc32 instruction when the CPU has it and a table
// otherwise; both give the same values (the tests check each against the
// same vectors).
#ifndef ENGINE_CONSENSUS_CRC32C_H_
#define ENGINE_CONSENSUS_CRC32C_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine::consensus::crc32c {

uint32_t Value(std::string_view data);

// The two implementations, for tests and benchmarks. ValueHardware may be
// called only when HasHardware() is true.
uint32_t ValueTable(std::string_view data);
uint32_t ValueHardware(std::string_view data);
bool HasHardware();

}  // namespace engine::consensus::crc32c

#endif  // ENGINE_CONSENSUS_CRC32C_H_

// The Quorvaned program behind main: its one-time start-up and its command
// tree. The root command carries the commands that exist so far; failures
// print their text on standard error and give status 1, as does output
// that could not be written.
#ifndef CMD_QUORVANED_QUORVANED_H_
#define CMD_QUORVANED_QUORVANED_H_

#include <string>
#include <vector>

namespace cmd::quorvaned {

// The registrations every value written or read through the engine's JSON
// wrappers needs, made once before any command runs: the key types
// (ed25519, secp256k1, secp256k1eth, ML-DSA-65), the evidence kinds and the
// event payloads. Calling it again does nothing.
void RegisterEngineJSONTypes();

// Start-up, then the command tree over `args` (the words after the program
// name); the exit status.
int Run(const std::vector<std::string>& args);

}  // namespace cmd::quorvaned

#endif  // CMD_QUORVANED_QUORVANED_H_

// The Quorvaned executable: node daemon and command-line client.
//
// The root command carries the commands that exist so far; failures print
// their text on standard error and exit with status 1, as does output that
// could not be written.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/errors/panic.h"
#include "framework/version/command.h"

int main(int argc, char** argv) {
  using framework::cli::Command;
  auto root = std::make_unique<Command>();
  root->Use = "Quorvaned";
  root->Short = "quorvane node";
  // The entry point prints errors itself; the usage after a failing command stays.
  root->SilenceErrors = true;
  root->SetEnvPrefix("QUORVANE");
  root->AddCommand(framework::version::NewVersionCommand());

  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  try {
    if (auto err = root->ExecuteArgs(args)) {
      root->ErrOrStderr() << err.Message() << "\n";
      status = 1;
    }
  } catch (const framework::errors::Panic& p) {
    std::cerr << "panic: " << p.text() << "\n";
    status = 2;
  }
  // Output that never arrived (a full disk, a closed descriptor) fails the run.
  if (auto err = framework::cli::FlushStdout()) {
    std::cerr << err.Message() << "\n";
    if (status == 0) status = 1;
  }
  return status;
}

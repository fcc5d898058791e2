#include "cmd/Quorvaned/quorvaned.h"

#include <iostream>
#include <memory>

#include "app/config.h"
#include "cmd/Quorvaned/cmd/root.h"
#include "engine/consensus/msgs.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/types/events.h"
#include "engine/types/evidence.h"
#include "framework/client/cmd.h"
#include "framework/client/grpc/conn.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/command.h"
#include "framework/errors/panic.h"
#include "framework/telemetry/otel/setup.h"

namespace cmd::quorvaned {

void RegisterEngineJSONTypes() {
  // Each registration runs once however often it is called.
  engine::crypto::ed25519::RegisterJSONTypes();
  engine::crypto::secp256k1::RegisterJSONTypes();
  engine::crypto::secp256k1eth::RegisterJSONTypes();
  engine::crypto::mldsa65::RegisterJSONTypes();
  engine::types::RegisterEvidenceJSONTypes();
  engine::types::RegisterEventJSONTypes();
  engine::consensus::RegisterJSONTypes();
}

int Run(const std::vector<std::string>& args) {
  int status = 0;
  try {
    RegisterEngineJSONTypes();
    // OTEL_CONFIG_FILE is used before any command runs; a failing set-up
    // ends the program with its message.
    if (auto err = framework::telemetry::otel::InitializeFromEnvironment()) {
      std::cerr << err.Message() << "\n";
      return 1;
    }
    framework::client::SetGRPCDialer([](const std::string& target, bool insecure, const framework::codec::ProtoCodec& cdc)
                                         -> framework::errors::Result<std::shared_ptr<const framework::client::GRPCClientConn>> {
      return framework::client::grpc::DialClient(target, insecure, cdc);
    });
    app::SetStartupValues(args);
    auto root = cmd::NewRootCmd(app::DefaultNodeHome(), args);
    // The status goes back to main, which returns it.
    framework::cli::Executor executor{root.get(), [&status](int code) { status = code; }};
    executor.Execute(args);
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

}  // namespace cmd::quorvaned

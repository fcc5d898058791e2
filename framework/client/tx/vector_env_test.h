// Test support: the key of testdata/sign_vectors.h as "vec" in a "memory"
// keyring, offline with the vectors' chain, account number and sequence
// given as flags, over the application's transaction configuration.
#ifndef FRAMEWORK_CLIENT_TX_VECTOR_ENV_TEST_H_
#define FRAMEWORK_CLIENT_TX_VECTOR_ENV_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/client/flags/flags.h"
#include "framework/client/tx/inprocess_app_test.h"
#include "framework/client/tx/testdata/sign_vectors.h"
#include "framework/crypto/keyring/keystore.h"

namespace framework::client::tx::testutil {

struct VectorEnv {
  InProcessApp node;
  std::shared_ptr<crypto::keyring::Keyring> kr = crypto::keyring::NewInMemory();
  cli::Command cmd;
  Context ctx;
  VectorEnv() {
    EXPECT_FALSE(kr->ImportPrivKeyHex("vec", vectors::kPrivHex, "secp256k1"));
    flags::AddTxFlagsToCmd(cmd);
    ctx = node.OfflineContext(kr, "vec", vectors::kChain);
    Set("account-number", std::to_string(vectors::kAccount));
    Set("sequence", std::to_string(vectors::kSequence));
  }
  void Set(std::string_view name, std::string_view value) { EXPECT_FALSE(cmd.Flags().Set(name, value)) << name; }
  std::vector<MsgPtr> Msgs() const { return {BankSend(vectors::kFrom, vectors::kTo, "10")}; }
  std::shared_ptr<const types::PubKey> Pub() const { return kr->Key("vec").value().PubKey; }
};

}  // namespace framework::client::tx::testutil

#endif  // FRAMEWORK_CLIENT_TX_VECTOR_ENV_TEST_H_

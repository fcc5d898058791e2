#include "cmd/Quorvaned/quorvaned.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/json/json.h"
#include "engine/types/events.h"

namespace cmd::quorvaned {
namespace {

namespace json = engine::libs::json;

// The names the program's start-up must make known: every key type,
// evidence kind, event payload and consensus message (with the write-ahead
// log's records) that travels in a JSON wrapper.
constexpr const char* kNames[] = {
    "olvenar/PubKeyEd25519",        "olvenar/PrivKeyEd25519",         "olvenar/PubKeySecp256k1",
    "olvenar/PrivKeySecp256k1",     "olvenar/PubKeySecp256k1eth",     "olvenar/PrivKeySecp256k1eth",
    "zarvik/PubKeyMlDsa65",         "zarvik/PrivKeyMlDsa65",          "olvenar/DuplicateVoteEvidence",
    "olvenar/LightClientAttackEvidence", "olvenar/event/NewBlock",    "olvenar/event/NewBlockHeader",
    "olvenar/event/NewBlockEvents", "olvenar/event/NewEvidence",      "olvenar/event/Tx",
    "olvenar/event/RoundState",     "olvenar/event/NewRound",         "olvenar/event/CompleteProposal",
    "olvenar/event/Vote",           "olvenar/event/ValidatorSetUpdates", "olvenar/event/ProposalString",
    "olvenar/NewRoundStepMessage",  "olvenar/Proposal",               "olvenar/Vote",
    "olvenar/VoteSetBits",          "olvenar/wal/MsgInfo",            "olvenar/wal/EndHeightMessage",
};

// One test, so that the registry is seen before and after the program's
// own start-up in one process (this binary registers nothing else).
TEST(QuorvanedStartup, RunRegistersTheEngineJSONTypesOnce) {
  for (const char* name : kNames) ASSERT_EQ(json::internal::LookupName(name), nullptr) << name;
  // The run writes the home's configuration files: keep them in a
  // directory of the test's own.
  const std::string home = std::filesystem::temp_directory_path() / ("qv-startup-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  for (const char* var : {"QUORVANE_HOME", "QUORVANEHOME", "Quorvane_HOME"}) ::unsetenv(var);

  testing::internal::CaptureStdout();
  EXPECT_EQ(quorvaned::Run({"version"}), 0);
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
  for (const char* name : kNames) EXPECT_NE(json::internal::LookupName(name), nullptr) << name;

  // A second start-up in the same process registers nothing twice.
  testing::internal::CaptureStdout();
  EXPECT_EQ(quorvaned::Run({"version"}), 0);
  (void)testing::internal::GetCapturedStdout();
  RegisterEngineJSONTypes();
  std::filesystem::remove_all(home);

  // Values in interface slots now travel through their wrappers.
  std::shared_ptr<const engine::crypto::PubKey> key = engine::crypto::ed25519::GenPrivKeyFromSecret("k").PubKey();
  auto text = json::Marshal(key);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(text->rfind(R"({"type":"olvenar/PubKeyEd25519","value":")", 0), 0u) << *text;
  std::shared_ptr<const engine::crypto::PubKey> back;
  ASSERT_FALSE(json::Unmarshal(*text, &back));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(*key));

  std::shared_ptr<const engine::types::OVEventData> event =
      std::make_shared<engine::types::EventDataString>("proposal");
  auto ev = json::Marshal(event);
  ASSERT_TRUE(ev) << ev.error().Message();
  EXPECT_EQ(*ev, R"({"type":"olvenar/event/ProposalString","value":"proposal"})");
}

// After the test above, which must see the registry before any run.
TEST(QuorvanedStartup, AFailingTelemetryFileEndsStartUpWithItsMessage) {
  const std::string file = std::filesystem::temp_directory_path() / ("qv-otel-" + std::to_string(::getpid()) + ".yaml");
  {
    std::ofstream f(file);
    f << "foo: 1\n";
  }
  ::setenv("OTEL_CONFIG_FILE", file.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(quorvaned::Run({"version"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to parse telemetry config file: unsupported foo\n");
  ::unsetenv("OTEL_CONFIG_FILE");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace cmd::quorvaned

// The node key and private validator files as read from a home directory:
// the input is written as node_key.json, as priv_validator_key.json (beside
// a valid state file) and as priv_validator_state.json (beside a valid key
// file). Loading never throws, a loaded key's public key and address are
// those of its private key, what was loaded saves and loads back alike, and
// a loaded state refuses, without a panic, any other message at its step.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "framework/errors/panic.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/types/types.pb.h"

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvkeyfuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  // The scratch files go with the run.
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
  }) == 0;
  (void)cleanup;
  return dir;
}

void Write(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A loaded record stops any other message at its own step, without the
// panic a record that signing cannot leave would raise there.
void RefusesAnotherMessageAtItsStep(engine::privval::FilePV& pv) {
  const auto& st = pv.LastSignState;
  if (st.Step == engine::privval::kStepNone) return;
  try {
    if (st.Step == engine::privval::kStepPropose) {
      olvenar::types::Proposal p;
      p.set_height(st.Height);
      p.set_round(st.Round);
      p.set_pol_round(-7);
      p.mutable_timestamp()->set_seconds(1);
      FUZZ_CHECK(pv.SignProposal("fuzz-other-chain", p));
    } else {
      olvenar::types::Vote v;
      v.set_type(st.Step == engine::privval::kStepPrevote ? olvenar::types::SIGNED_MSG_TYPE_PREVOTE
                                                          : olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT);
      v.set_height(st.Height);
      v.set_round(st.Round);
      v.mutable_timestamp()->set_seconds(1);
      FUZZ_CHECK(pv.SignVote("fuzz-other-chain", v));
    }
  } catch (const framework::errors::Panic&) {
    FUZZ_CHECK(false);
  }
}

void CheckValidator(const engine::privval::FilePV& pv) {
  FUZZ_CHECK(pv.Key.PrivKey != nullptr);
  FUZZ_CHECK(pv.Key.PubKey->Equals(*pv.Key.PrivKey->PubKey()));
  FUZZ_CHECK(pv.GetAddress() == pv.Key.PubKey->Address());
  const auto key = Dir() + "/resaved_key.json";
  const auto state = Dir() + "/resaved_state.json";
  engine::privval::FilePV copy = pv;
  copy.Key.filePath = key;
  copy.LastSignState.filePath = state;
  FUZZ_CHECK(!copy.Save());
  auto again = engine::privval::LoadFilePV(key, state);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Key.PrivKey->Equals(*pv.Key.PrivKey));
  FUZZ_CHECK(again->LastSignState.Height == pv.LastSignState.Height);
  FUZZ_CHECK(again->LastSignState.Round == pv.LastSignState.Round);
  FUZZ_CHECK(again->LastSignState.Step == pv.LastSignState.Step);
  FUZZ_CHECK(again->LastSignState.Signature == pv.LastSignState.Signature);
  FUZZ_CHECK(again->LastSignState.SignBytes == pv.LastSignState.SignBytes);
  RefusesAnotherMessageAtItsStep(*again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto node = Dir() + "/node_key.json";
  const auto key = Dir() + "/priv_validator_key.json";
  const auto state = Dir() + "/priv_validator_state.json";
  const auto good_key = Dir() + "/good_key.json";
  const auto good_state = Dir() + "/good_state.json";
  static const bool made = [&] {
    auto pv = engine::privval::GenFilePV(good_key, good_state);
    return !pv.Save();
  }();
  FUZZ_CHECK(made);

  Write(node, input);
  if (auto nk = engine::p2p::LoadNodeKey(node)) {
    const auto id = (*nk)->ID();
    FUZZ_CHECK(id.size() == 40);
    FUZZ_CHECK(!(*nk)->SaveAs(node));
    auto again = engine::p2p::LoadNodeKey(node);
    FUZZ_CHECK(again.has_value() && (*again)->ID() == id);
  }

  Write(key, input);
  if (auto pv = engine::privval::LoadFilePV(key, good_state)) CheckValidator(*pv);
  Write(state, input);
  if (auto pv = engine::privval::LoadFilePV(good_key, state)) CheckValidator(*pv);
  return 0;
}

// The node key and private validator files as read from a home directory:
// the input is written as node_key.json, as priv_validator_key.json (beside
// a valid state file) and as priv_validator_state.json (beside a valid key
// file). Loading never throws, a loaded key's public key and address are
// those of its private key, and what was loaded saves and loads back alike.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvkeyfuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

void Write(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void CheckValidator(const engine::privval::FilePV& pv) {
  FUZZ_CHECK(pv.Key.PrivKey != nullptr);
  FUZZ_CHECK(pv.GetPubKey()->Equals(*pv.Key.PrivKey->PubKey()));
  FUZZ_CHECK(pv.GetAddress() == pv.GetPubKey()->Address());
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

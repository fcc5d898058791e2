/*
 * Turns the genesis JSON file into a completed document and back. Loading runs one path: the whole
 * file is read, decoded, then checked and filled in by ValidateAndComplete, and each stage hands
 * its failure up as an Error. Saving encodes the document as it stands, so defaults reach the file
 * only if completion ran before. ValidatorHash also works on an unchecked document and answers
 * with empty bytes where no set can be built.
 */
#include "engine/types/genesis.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "engine/types/header.h"
#include "engine/types/time/time.h"
#include "engine/types/validator.h"
#include "engine/types/validator_set.h"

namespace engine::types {

namespace fe = framework::errors;
using fe::Error;
using fe::Result;

namespace {

// The whole file; errors read "<op> <path>: <reason>".
Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fe::Fail(fe::Newf("open {}: {}", path, std::strerror(errno)));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that arrives before data is no failure, so the same read is tried again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason is kept first.
      int err = errno;
      ::close(fd);
      return fe::Fail(fe::Newf("read {}: {}", path, std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

bool RawJSON::operator==(const RawJSON& other) const {
  // Empty text equals only empty text; this is settled before the encoder is asked.
  if (text.empty() || other.text.empty()) return text == other.text;
  auto a = engine::libs::json::Marshal(*this);
  auto b = engine::libs::json::Marshal(other);
  // Text that cannot be encoded is compared byte by byte, so white space counts there.
  if (!a || !b) return text == other.text;
  return *a == *b;
}

std::string GenesisValidator::String() const {
  return fmt::format("{{{} {} {} {}}}", Address.String(), PubKey ? PubKey->String() : "<nil>", Power, Name);
}

bool GenesisValidator::operator==(const GenesisValidator& other) const {
  // Two present keys are compared by value. Otherwise the pointers are compared, which is true
  // only when both are null.
  bool same_key = PubKey && other.PubKey ? PubKey->Equals(*other.PubKey) : PubKey == other.PubKey;
  return same_key && Address == other.Address && Power == other.Power && Name == other.Name;
}

bool GenesisDoc::operator==(const GenesisDoc& other) const {
  return GenesisTime == other.GenesisTime && ChainID == other.ChainID && InitialHeight == other.InitialHeight &&
         ConsensusParams == other.ConsensusParams && Validators == other.Validators && AppHash == other.AppHash &&
         AppState == other.AppState;
}

Error GenesisDoc::SaveAs(const std::string& path, engine::libs::tempfile::FileLayer* fs) const {
  auto bytes = engine::libs::json::MarshalIndent(*this, "", "  ");
  if (!bytes) return bytes.error();
  // Written whole or not at all: a node must never start from half a file.
  return engine::libs::tempfile::WriteFileAtomic(path, *bytes, 0644, fs);
}

Error ValidateGenesisValidators(std::vector<GenesisValidator>& validators) {
  for (auto& v : validators) {
    // Only zero is refused here; -5 passes. This test comes first, so an entry lacking both power
    // and key is reported for its power.
    if (v.Power == 0) {
      return fe::Newf("the genesis file cannot contain validators with no voting power: {}", v.String());
    }
    // Without a key there is no address to check or fill in.
    if (!v.PubKey) {
      return fe::Newf("the genesis file cannot contain validators without a public key: {}", v.String());
    }
    auto key_address = v.PubKey->Address();
    if (!v.Address.empty() && v.Address != key_address) {
      return fe::Newf("incorrect address for validator {} in the genesis file, should be {}", v.String(),
                      key_address.String());
    }
    // Writes into the caller's list, so later equality checks and saves see the filled address.
    if (v.Address.empty()) v.Address = key_address;
  }
  return {};
}

Error GenesisDoc::ValidateAndComplete() {
  if (ChainID.empty()) return fe::New("genesis doc must include non-empty chain_id");
  if (ChainID.size() > MaxChainIDLen) return fe::Newf("chain_id in genesis doc is too long (max: {})", MaxChainIDLen);
  if (InitialHeight < 0) return fe::Newf("initial_height cannot be negative (got {})", InitialHeight);
  // An absent height decodes as 0, so absent and "0" both end up as 1.
  if (InitialHeight == 0) InitialHeight = 1;

  if (!ConsensusParams) {
    ConsensusParams = DefaultConsensusParams();
  } else if (Error err = ConsensusParams->ValidateBasic()) {
    return err;
  }

  if (Error err = ValidateGenesisValidators(Validators)) return err;

  // Runs last, so a document that fails an earlier check keeps its zero time.
  if (GenesisTime.IsZero()) GenesisTime = engine::types::time::Now();
  return {};
}

framework::core::Bytes GenesisDoc::ValidatorHash() const {
  std::vector<ValidatorPtr> vals;
  vals.reserve(Validators.size());
  // Only key and power go in; Address and Name have no influence on the hash.
  for (const auto& v : Validators) {
    if (!v.PubKey) return {};
    vals.push_back(NewValidator(v.PubKey, v.Power));
  }
  auto set = NewValidatorSet(vals);
  if (!set) return {};
  return (*set)->Hash();
}

Result<GenesisDoc> GenesisDocFromJSON(std::string_view json) {
  GenesisDoc doc;
  if (Error err = engine::libs::json::Unmarshal(json, &doc)) return fe::Fail(err);
  if (Error err = doc.ValidateAndComplete()) return fe::Fail(err);
  return doc;
}

Result<GenesisDoc> GenesisDocFromFile(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) return fe::Fail(fe::Wrap(bytes.error(), "couldn't read GenesisDoc file"));
  auto doc = GenesisDocFromJSON(*bytes);
  if (!doc) return fe::Fail(fe::Wrapf(doc.error(), "error reading GenesisDoc at {}", path));
  return doc;
}

}  // namespace engine::types

#include "engine/config/config.h"

#include <filesystem>

namespace engine::config {

namespace fe = framework::errors;

namespace {

// A path under the home directory, or the path itself when absolute.
std::string Rootify(const std::string& path, const std::string& root) {
  if (std::filesystem::path(path).is_absolute()) return path;
  return (std::filesystem::path(root) / path).string();
}

}  // namespace

std::string BaseConfig::DBDir() const { return Rootify(DBPath, RootDir); }

Duration ConsensusConfig::Propose(int32_t round) const { return TimeoutPropose + TimeoutProposeDelta * round; }
Duration ConsensusConfig::Prevote(int32_t round) const { return TimeoutPrevote + TimeoutPrevoteDelta * round; }
Duration ConsensusConfig::Precommit(int32_t round) const { return TimeoutPrecommit + TimeoutPrecommitDelta * round; }

framework::core::Time ConsensusConfig::Commit(framework::core::Time t) const {
  return framework::core::Time::Unix(t.UnixSeconds(), t.Nanosecond() + TimeoutCommit.count()).In(t.Offset());
}

bool ConsensusConfig::WaitForTxs() const { return !CreateEmptyBlocks || CreateEmptyBlocksInterval > Duration::zero(); }

std::string ConsensusConfig::WalFile() const {
  if (!walFile_.empty()) return walFile_;
  return Rootify(WalPath, RootDir);
}

Error ConsensusConfig::ValidateBasic() const {
  if (BlockTimeTolerance <= Duration::zero()) return fe::New("block_time_tolerance must be positive");
  return {};
}

void Config::SetRoot(const std::string& root) {
  Base.RootDir = root;
  Consensus.RootDir = root;
}

Config DefaultConfig() { return Config(); }

Result<std::unique_ptr<db::DB>> DefaultDBProvider(const DBContext& ctx) {
  if (ctx.Config == nullptr) return fe::Fail(fe::New("no configuration to open database " + ctx.ID + " with"));
  return db::NewDB(ctx.ID, ctx.Config->Base.DBBackend, ctx.Config->Base.DBDir());
}

}  // namespace engine::config

#include "framework/server/start/testnetify.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <sys/stat.h>

#include "engine/config/config.h"
#include "engine/node/genesis.h"
#include "engine/privval/file.h"
#include "engine/proxy/metrics.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/types/proto_time.h"
#include "engine/types/time/time.h"
#include "engine/types/validator_set.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/server/aci_wrapper.h"
#include "framework/server/start/start.h"
#include "framework/x/genutil/types/genesis.h"
#include "olvenar/state/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::server::start {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using errors::Error;

namespace {

constexpr const char* kKeyNewChainID = "new-chain-ID";

// The engine stores of the home, open for testnetify's whole run; the
// state database is closed first.
struct EngineStores {
  std::shared_ptr<engine::db::DB> blockDB;
  std::shared_ptr<engine::db::DB> stateDB;
  std::shared_ptr<engine::store::BlockStore> blockStore;
  ~EngineStores() {
    if (stateDB) (void)stateDB->Close();
    if (blockStore) (void)blockStore->Close();
  }
};

// The last height whose seen commit the new chain's first vote goes into:
// the checks that come before anything is written.
Error checkHome(const engine::config::Config& config) {
  EngineStores s;
  auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &config});
  if (!bdb) return bdb.error();
  s.blockDB = std::shared_ptr<engine::db::DB>(std::move(*bdb));
  s.blockStore = engine::store::NewBlockStore(s.blockDB);
  auto sdb = engine::config::DefaultDBProvider({.ID = "state", .Config = &config});
  if (!sdb) return sdb.error();
  s.stateDB = std::shared_ptr<engine::db::DB>(std::move(*sdb));
  auto store = engine::state::NewStore(s.stateDB, {.DiscardACIResponses = config.Storage.DiscardACIResponses});
  auto st = store->Load();
  if (!st) return st.error();
  if (s.blockStore->Height() == 0 || st->IsEmpty() || st->LastBlockHeight == 0) {
    return fe::New("in-place-testnet needs a home with at least one block");
  }
  auto seen = s.blockStore->LoadSeenCommit(st->LastBlockHeight);
  if (seen == nullptr || seen->Signatures.empty()) {
    return fe::Newf("no seen commit with a signature at height {}", st->LastBlockHeight);
  }
  return {};
}

Error replaceAddrBook(const std::string& home) {
  const std::string path = (fs::path(home) / "config" / "addrbook.json").string();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fe::Newf("failed to remove existing addrbook.json: remove {}: {}", path, std::strerror(errno));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{}";
  out.close();
  if (!out || ::chmod(path.c_str(), 0600) != 0) {
    return fe::Newf("failed to create empty addrbook.json: open {}: {}", path, std::strerror(errno));
  }
  return {};
}

struct AppInfo {
  int64_t height = 0;
  core::Bytes appHash;
};

fe::Result<AppInfo> appInfo(const Context& svrCtx, const std::shared_ptr<types::Application>& app) {
  auto conns = engine::proxy::NewAppConns(engine::proxy::NewLocalClientCreator(NewZarvACIWrapper(app)),
                                          engine::proxy::NopMetrics());
  if (Error err = conns->Start()) {
    return fe::Fail(fe::WithCause("error starting proxy app connections: " + err.Message(), err));
  }
  std::unique_ptr<TaskGroup> group = getCtx(svrCtx, true);
  auto res = conns->Query()->Info(group->Ctx(), engine::proxy::RequestInfo());
  group->Cancel();
  (void)group->Wait();
  Error stopped = conns->Stop();
  if (!res) return fe::Fail(fe::WithCause("error calling Info: " + res.error().Message(), res.error()));
  if (stopped) return fe::Fail(stopped);
  return AppInfo{res->last_block_height(), res->last_block_app_hash()};
}

}  // namespace

fe::Result<std::shared_ptr<types::Application>> testnetify(Context& svrCtx,
                                                           const types::AppCreator& testnetAppCreator,
                                                           std::shared_ptr<store::db::DB> db) {
  const engine::config::Config& config = svrCtx.Config;
  const std::string newChainID = svrCtx.Viper->GetString(kKeyNewChainID);
  if (Error err = checkHome(config)) return fe::Fail(err);

  // The genesis file under the new chain id.
  const std::string genesisFile = config.Base.GenesisFile();
  auto appGenesis = x::genutil::types::AppGenesisFromFile(genesisFile);
  if (!appGenesis) return fe::Fail(appGenesis.error());
  appGenesis->ChainID = newChainID;
  if (Error err = appGenesis->ValidateAndComplete()) return fe::Fail(err);
  if (Error err = appGenesis->SaveAs(genesisFile)) return fe::Fail(err);

  if (Error err = replaceAddrBook(config.Base.RootDir)) return fe::Fail(err);

  EngineStores s;
  auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &config});
  if (!bdb) return fe::Fail(bdb.error());
  s.blockDB = std::shared_ptr<engine::db::DB>(std::move(*bdb));
  s.blockStore = engine::store::NewBlockStore(s.blockDB);
  auto sdb = engine::config::DefaultDBProvider({.ID = "state", .Config = &config});
  if (!sdb) return fe::Fail(sdb.error());
  s.stateDB = std::shared_ptr<engine::db::DB>(std::move(*sdb));

  auto pv = engine::privval::LoadOrGenFilePV(config.Base.PrivValidatorKeyFile(), config.Base.PrivValidatorStateFile());
  if (!pv) return fe::Fail(pv.error());
  auto pubKey = pv->GetPubKey();
  if (!pubKey) return fe::Fail(pubKey.error());
  const engine::crypto::Address address = (*pubKey)->Address();

  // The file was just written in the application's form, which the
  // engine's own reader refuses: it is read as such and converted.
  auto loaded = engine::node::LoadStateFromDBOrGenesisDocProvider(
      s.stateDB, [&genesisFile]() -> fe::Result<engine::types::GenesisDoc> {
        auto doc = x::genutil::types::AppGenesisFromFile(genesisFile);
        if (!doc) return fe::Fail(doc.error());
        return doc->ToGenesisDoc();
      });
  if (!loaded) return fe::Fail(loaded.error());
  engine::state::State st = std::move(loaded->state);

  svrCtx.Viper->Set("new-validator-addr", core::HexUpper(address.Bytes()));
  std::string pubText;
  core::AppendBase64(pubText, (*pubKey)->Bytes());
  svrCtx.Viper->Set("user-pub-key", pubText);

  std::shared_ptr<types::Application> app =
      testnetAppCreator(svrCtx.Logger, std::move(db), std::make_shared<ViperAppOptions>(svrCtx.Viper));
  // From here a failure closes the application on the way out.
  struct CloseOnError {
    std::shared_ptr<types::Application> app;
    std::shared_ptr<core::Logger> logger;
    bool ok = false;
    ~CloseOnError() {
      if (ok || !app) return;
      if (Error err = app->Close()) logger->Error("failed to close testnet app on error", {{"err", err.Message()}});
    }
  } guard{app, svrCtx.Logger};

  auto info = appInfo(svrCtx, app);
  if (!info) return fe::Fail(info.error());

  const int64_t blockHeight = s.blockStore->Height();
  if (info->height == blockHeight && blockHeight == st.LastBlockHeight) {
    // The next height's seen commit came from the old validators.
    if (Error err = s.blockDB->DeleteSync(fmt::format("SC:{}", blockHeight + 1))) return fe::Fail(err);
  } else if (info->height == blockHeight) {
    st.LastBlockHeight = info->height;
    st.AppHash = info->appHash;
  } else if (blockHeight > st.LastBlockHeight) {
    if (Error err = s.blockStore->DeleteLatestBlock()) return fe::Fail(err);
  }
  st.ChainID = newChainID;
  // The block store's height after the reconciliation, which may have
  // removed its latest block.
  const int64_t storeHeight = s.blockStore->Height();

  // The new chain's one precommit for the last block.
  olvenar::types::Vote vote;
  vote.set_type(olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT);
  vote.set_height(st.LastBlockHeight);
  vote.set_round(0);
  *vote.mutable_block_id() = st.LastBlockID.ToProto();
  auto now = engine::types::TimeToProto(engine::types::time::Now());
  if (!now) return fe::Fail(now.error());
  *vote.mutable_timestamp() = *now;
  vote.set_validator_address(address.Bytes());
  vote.set_validator_index(0);
  if (Error err = pv->SignVote(newChainID, vote)) return fe::Fail(err);
  auto signedAt = engine::types::TimeFromProto(vote.timestamp());
  if (!signedAt) return fe::Fail(signedAt.error());

  std::shared_ptr<engine::types::Commit> seen = s.blockStore->LoadSeenCommit(st.LastBlockHeight);
  if (seen == nullptr || seen->Signatures.empty()) {
    return fe::Fail(fe::Newf("no seen commit with a signature at height {}", st.LastBlockHeight));
  }
  seen->BlockID = st.LastBlockID;
  seen->Round = 0;
  engine::types::CommitSig first = seen->Signatures.front();
  // The slot now holds this key's precommit for the block: one left absent
  // (or nil) by its old validator would be refused when the node loads it.
  first.BlockIDFlag = engine::types::BlockIDFlagCommit;
  first.Signature = vote.signature();
  first.ValidatorAddress = engine::types::HexBytes(address.Bytes());
  first.Timestamp = *signedAt;
  seen->Signatures = {first};
  if (Error err = s.blockStore->SaveSeenCommit(st.LastBlockHeight, *seen)) return fe::Fail(err);

  auto validator = engine::types::NewValidator(*pubKey, kTestnetValidatorPower);
  validator->ProposerPriority = 0;
  auto set = engine::types::NewValidatorSet({validator});
  if (!set) return fe::Fail(set.error());
  (*set)->Proposer = validator;
  st.Validators = *set;
  st.LastValidators = (*set)->Copy();
  st.NextValidators = (*set)->Copy();
  st.LastHeightValidatorsChanged = storeHeight;

  auto stateStore = engine::state::NewStore(s.stateDB, {.DiscardACIResponses = config.Storage.DiscardACIResponses});
  if (Error err = stateStore->Save(st)) return fe::Fail(err);

  auto setProto = (*set)->ToProto();
  if (!setProto) return fe::Fail(setProto.error());
  olvenar::state::ValidatorsInfo vi;
  *vi.mutable_validator_set() = std::move(*setProto);
  vi.set_last_height_changed(st.LastBlockHeight);
  const std::string encoded = vi.SerializeAsString();
  for (int64_t h : {storeHeight, storeHeight - 1, storeHeight + 1}) {
    if (Error err = s.stateDB->Set(fmt::format("validatorsKey:{}", h), encoded)) return fe::Fail(err);
  }
  // The document as loaded: its chain id is the old one.
  if (Error err = engine::node::saveGenesisDoc(*s.stateDB, loaded->genesis)) return fe::Fail(err);
  guard.ok = true;
  return app;
}

}  // namespace framework::server::start

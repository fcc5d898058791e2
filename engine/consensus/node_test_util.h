// A single-validator node in one process for end-to-end and crash tests:
// goleveldb stores, the key/value test application over a local client and
// the application connections, the handshake, the write-ahead log under a
// home directory, and a signer that keeps its last signature on disk.
#ifndef ENGINE_CONSENSUS_NODE_TEST_UTIL_H_
#define ENGINE_CONSENSUS_NODE_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "engine/consensus/handshake.h"
#include "engine/consensus/state.h"
#include "engine/consensus/state_test_util.h"
#include "engine/db/db.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/canonical.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::consensus::testutil {

// Signs like the file signer, whose rule keeps a validator from signing two
// messages for one height, round and step across crashes. The last signed
// height, round and step, its sign bytes and the signed message are kept in
// a file, replaced with WriteFileAtomic before a new signature is handed
// out. A request for an earlier height, round or step is refused; the same
// step with the same sign bytes, or with sign bytes that differ only in the
// timestamp, gets the earlier signature and timestamp back (an extension is
// signed afresh); anything else for that step is refused. Refusals are
// counted in memory only.
class FileTestSigner final : public et::PrivValidator {
 public:
  // Throws a Panic when the file exists but does not read back: starting
  // from nothing would let every step be signed again.
  FileTestSigner(std::string path, int seed) : path_(std::move(path)), inner_(seed) { load(); }

  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return inner_.Pub(); }

  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
    std::lock_guard l(mu_);
    return sign(
        p, p.height(), p.round(), 1,
        [&](const olvenar::types::Proposal& m) { return et::ProposalSignBytes(chain_id, m); },
        [&](olvenar::types::Proposal& m) { return inner_.SignProposal(chain_id, m); });
  }

  Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    std::lock_guard l(mu_);
    const int step = static_cast<int32_t>(v.type()) == et::PrevoteType ? 2 : 3;
    return sign(
        v, v.height(), v.round(), step, [&](const olvenar::types::Vote& m) { return et::VoteSignBytes(chain_id, m); },
        [&](olvenar::types::Vote& m) { return inner_.SignVote(chain_id, m); });
  }

  // Every refusal; Conflicts() counts those for the last signed step itself
  // (another message), the rest asked for an earlier step.
  int Refusals() const {
    std::lock_guard l(mu_);
    return refusals_;
  }
  int Conflicts() const {
    std::lock_guard l(mu_);
    return conflicts_;
  }

 private:
  template <typename Msg, typename SignBytes, typename InnerSign>
  Error sign(Msg& m, int64_t h, int32_t r, int step, SignBytes sign_bytes, InnerSign inner_sign) {
    const auto now = std::make_tuple(h, r, step);
    const auto last = std::make_tuple(height_, round_, step_);
    if (now < last) {
      ++refusals_;
      return framework::errors::Newf("refusing to sign {}/{}/{}: regression after {}/{}/{}", h, r, step, height_,
                                     round_, step_);
    }
    if (now == last) {
      Msg prev;
      if (!prev.ParseFromString(last_signed_)) throw framework::errors::Panic("signer state holds no message");
      Msg at_prev_time = m;
      *at_prev_time.mutable_timestamp() = prev.timestamp();
      if (sign_bytes(at_prev_time) != sign_bytes_) {
        ++refusals_;
        ++conflicts_;
        return framework::errors::Newf("refusing to sign {}/{}/{}: conflicting data", h, r, step);
      }
      *m.mutable_timestamp() = prev.timestamp();
      if (Error e = inner_sign(m)) return e;
      m.set_signature(prev.signature());
      return {};
    }
    Msg signed_msg = m;
    if (Error e = inner_sign(signed_msg)) return e;
    // Recorded before it is handed out, and nothing changes here if that fails.
    if (Error e = save(h, r, step, sign_bytes(signed_msg), signed_msg.SerializeAsString())) return e;
    m = std::move(signed_msg);
    return {};
  }
  Error save(int64_t h, int32_t r, int step, std::string sign_bytes, std::string signed_msg) {
    const std::string text = fmt::format("{} {} {} {} {}\n", h, r, step, framework::core::HexLower(sign_bytes),
                                         framework::core::HexLower(signed_msg));
    if (Error e = engine::libs::tempfile::WriteFileAtomic(path_, text, 0600)) return e;
    height_ = h;
    round_ = r;
    step_ = step;
    sign_bytes_ = std::move(sign_bytes);
    last_signed_ = std::move(signed_msg);
    return {};
  }
  void load() {
    std::ifstream in(path_);
    if (!in) return;
    std::string sb, sm;
    std::optional<std::string> b, m;
    if (!(in >> height_ >> round_ >> step_ >> sb >> sm) || !(b = framework::core::HexDecode(sb)) ||
        !(m = framework::core::HexDecode(sm)) || b->empty() || m->empty()) {
      throw framework::errors::Panic(fmt::format("unreadable signer state {}", path_));
    }
    sign_bytes_ = std::move(*b);
    last_signed_ = std::move(*m);
  }

  mutable std::mutex mu_;
  std::string path_;
  et::testutil::TestSigner inner_;
  int64_t height_ = 0;
  int32_t round_ = 0;
  int step_ = 0;
  int refusals_ = 0;
  int conflicts_ = 0;
  std::string sign_bytes_;
  std::string last_signed_;
};

// Sends the transactions "k<i>=v<i>" to a mempool from a task of its own,
// one a millisecond, until Stop(), and never more than `pending` waiting:
// a feed that does not wait for the node makes each block larger than the
// last once the machine is slower than the feed, and a few heights then
// take minutes.
class TxFeeder {
 public:
  explicit TxFeeder(std::shared_ptr<engine::state::testing::FifoMempool> mempool, int pending = 20)
      : task_([this, mempool = std::move(mempool), pending] {
          for (int i = 0; feeding_;) {
            if (mempool->Size() < pending) {
              (void)mempool->CheckTx(et::Tx(fmt::format("k{}=v{}", i, i)), nullptr, {});
              ++i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TxFeeder() { Stop(); }
  void Stop() {
    feeding_ = false;
    if (task_.joinable()) task_.join();
  }

 private:
  std::atomic<bool> feeding_{true};
  std::thread task_;
};

// One validator (signer seed 0 unless set) in a home directory.
struct TestNode {
  std::string home;
  et::GenesisDoc genesis = engine::state::testing::Chain::MakeGenesis(1);
  std::shared_ptr<db::DB> state_db, block_db, app_db;
  std::shared_ptr<engine::state::Store> state_store;
  std::shared_ptr<engine::store::BlockStore> block_store;
  std::shared_ptr<engine::state::testing::ChainApp> app;
  std::shared_ptr<proxy::AppConns> conns;
  std::shared_ptr<engine::state::testing::FifoMempool> mempool = std::make_shared<engine::state::testing::FifoMempool>();
  std::shared_ptr<engine::state::BlockExecutor> exec;
  std::shared_ptr<FileTestSigner> signer;
  std::shared_ptr<et::EventBus> bus = et::NewEventBus();
  std::shared_ptr<LineLogger> log = NewLineLogger();
  std::unique_ptr<State> cs;

  // What Open() builds the consensus state with; a test may change it first.
  config::ConsensusConfig config;
  // The signer's key (TestSigner's seed); validator i of MakeGenesis(n) has i.
  int signer_seed = 0;
  // Called by Open() once the handshake has run, before the block executor
  // and the consensus state are built: services that need the stores open
  // here and may set the evidence pools below (absent: the empty pool, and
  // conflicting votes go nowhere).
  std::function<Error(TestNode&)> open_services;
  std::shared_ptr<engine::state::EvidencePool> evpool;  // the block executor's
  std::shared_ptr<EvidencePool> cs_evpool;               // the consensus state's
  // The block executor's mempool when set (by open_services, say, to a real
  // one over `conns`); absent: `mempool`.
  std::shared_ptr<engine::mempool::Mempool> exec_mempool;

  explicit TestNode(std::string dir) : home(std::move(dir)), config(Config(home)) {}
  ~TestNode() { Close(); }

  // Rounds of a few hundred milliseconds instead of seconds, for tests in
  // which a round is lost on purpose; before Open().
  void ShortRounds() {
    config.TimeoutPropose = std::chrono::milliseconds(250);
    config.TimeoutProposeDelta = std::chrono::milliseconds(50);
    config.TimeoutPrevote = std::chrono::milliseconds(50);
    config.TimeoutPrevoteDelta = std::chrono::milliseconds(50);
    config.TimeoutPrecommit = std::chrono::milliseconds(50);
    config.TimeoutPrecommitDelta = std::chrono::milliseconds(50);
  }

  static config::ConsensusConfig Config(const std::string& home) {
    config::ConsensusConfig c;
    c.RootDir = home;
    c.TimeoutCommit = std::chrono::nanoseconds::zero();
    c.SkipTimeoutCommit = true;
    return c;
  }

  // Opens the stores, runs the handshake and builds the consensus state.
  Error Open() {
    const std::string data = home + "/data";
    std::filesystem::create_directories(data);
    auto open = [&](const char* name) -> std::shared_ptr<db::DB> {
      auto d = db::NewDB(name, std::string(db::GoLevelDBBackend), data);
      if (!d) throw framework::errors::Panic(d.error());
      return std::shared_ptr<db::DB>(std::move(*d));
    };
    state_db = open("state");
    block_db = open("blockstore");
    app_db = open("application");
    state_store = engine::state::NewStore(state_db, engine::state::StoreOptions{});
    block_store = engine::store::NewBlockStore(block_db);
    app = std::make_shared<engine::state::testing::ChainApp>(app_db);
    conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app), proxy::NopMetrics());
    if (Error err = conns->Start()) return err;
    auto st = state_store->LoadFromDBOrGenesisDoc(genesis);
    if (!st) return st.error();
    Handshaker hs(state_store, *st, block_store, genesis);
    if (Error err = hs.Handshake(*conns)) return err;
    auto loaded = state_store->Load();
    if (!loaded) return loaded.error();
    if (open_services) {
      if (Error err = open_services(*this)) return err;
    }
    exec = engine::state::NewBlockExecutor(
        state_store, nullptr, conns->Consensus(), exec_mempool ? exec_mempool : mempool,
        evpool ? evpool : std::make_shared<engine::state::EmptyEvidencePool>(), block_store);
    if (Error err = bus->Start()) return err;
    cs = std::make_unique<State>(config, *loaded, exec, block_store, nullptr, cs_evpool);
    cs->SetLogger(log);
    cs->SetEventBus(bus);
    signer = std::make_shared<FileTestSigner>(data + "/signer_state", signer_seed);
    cs->SetPrivValidator(signer);
    return {};
  }

  Error Start() { return cs->Start(); }

  // Waits until the block store reaches `height`; false on time-out.
  bool WaitHeight(int64_t height, std::chrono::seconds limit = kHeightsLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (block_store->Height() < height) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void Close() {
    if (cs) {
      if (cs->IsRunning()) (void)cs->Stop();
      cs->Wait();
      cs.reset();
    }
    if (exec) exec->WaitMempoolUpdate();
    exec.reset();
    evpool.reset();
    cs_evpool.reset();
    exec_mempool.reset();
    if (bus->IsRunning()) (void)bus->Stop();
    if (conns) (void)conns->Stop();
    conns.reset();
    app.reset();
    block_store.reset();
    state_store.reset();
    state_db.reset();
    block_db.reset();
    app_db.reset();
  }
};

}  // namespace engine::consensus::testutil

#endif  // ENGINE_CONSENSUS_NODE_TEST_UTIL_H_

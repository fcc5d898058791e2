// A single-validator node in one process for end-to-end and crash tests:
// goleveldb stores, the key/value test application over a local client and
// the application connections, the handshake, the write-ahead log under a
// home directory, and a signer that keeps its last signature on disk.
#ifndef ENGINE_CONSENSUS_NODE_TEST_UTIL_H_
#define ENGINE_CONSENSUS_NODE_TEST_UTIL_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/consensus/handshake.h"
#include "engine/consensus/state.h"
#include "engine/consensus/state_test_util.h"
#include "engine/db/db.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/canonical.h"
#include "olvenar/types/types.pb.h"

namespace engine::consensus::testutil {

// Signs like a file signer that survives crashes: the last signed height,
// round and step and what was signed are kept in a file (replaced with
// WriteFileAtomic before the signature is handed out). The same step again
// with the same content (only the timestamp may differ) gets the earlier
// signature and timestamp; anything else for that step is refused and
// counted in the file.
class FileTestSigner final : public et::PrivValidator {
 public:
  FileTestSigner(std::string path, int seed) : path_(std::move(path)), inner_(seed) { load(); }

  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return inner_.Pub(); }

  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
    std::lock_guard l(mu_);
    olvenar::types::Proposal bare = p;
    bare.clear_timestamp();
    bare.clear_signature();
    if (Error e = check(p.height(), p.round(), 1, bare.SerializeAsString())) return e;
    if (reused_) {
      olvenar::types::Proposal prev;
      prev.ParseFromString(last_signed_);
      *p.mutable_timestamp() = prev.timestamp();
      p.set_signature(prev.signature());
      return {};
    }
    (void)inner_.SignProposal(chain_id, p);
    return keep_ ? save(p.SerializeAsString()) : Error();
  }

  Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    std::lock_guard l(mu_);
    olvenar::types::Vote bare = v;
    bare.clear_timestamp();
    bare.clear_signature();
    bare.clear_extension_signature();
    const int step = static_cast<int32_t>(v.type()) == et::PrevoteType ? 2 : 3;
    if (Error e = check(v.height(), v.round(), step, bare.SerializeAsString())) return e;
    if (reused_) {
      olvenar::types::Vote prev;
      prev.ParseFromString(last_signed_);
      *v.mutable_timestamp() = prev.timestamp();
      v.set_signature(prev.signature());
      v.set_extension_signature(prev.extension_signature());
      return {};
    }
    (void)inner_.SignVote(chain_id, v);
    return keep_ ? save(v.SerializeAsString()) : Error();
  }

  int Refusals() const {
    std::lock_guard l(mu_);
    return refusals_;
  }

 private:
  // Only the last signed step is kept, so only it can be held against a
  // request: an earlier step (signed again while the log is replayed) is
  // signed without being kept.
  Error check(int64_t h, int32_t r, int step, const std::string& content) {
    reused_ = false;
    keep_ = false;
    const auto now = std::make_tuple(h, r, step);
    const auto last = std::make_tuple(height_, round_, step_);
    if (now == last) {
      if (content != content_) {
        ++refusals_;
        (void)save(last_signed_);
        return framework::errors::Newf("refusing to sign {}/{}/{} differently", h, r, step);
      }
      reused_ = true;
      return {};
    }
    if (now < last) return {};
    keep_ = true;
    height_ = h;
    round_ = r;
    step_ = step;
    content_ = content;
    return {};
  }
  Error save(const std::string& signed_msg) {
    last_signed_ = signed_msg;
    std::ostringstream out;
    out << height_ << ' ' << round_ << ' ' << step_ << ' ' << refusals_ << ' ' << Hex(content_) << ' '
        << Hex(last_signed_) << '\n';
    return engine::libs::tempfile::WriteFileAtomic(path_, out.str(), 0600);
  }
  void load() {
    std::ifstream in(path_);
    std::string c, s;
    if (in >> height_ >> round_ >> step_ >> refusals_) {
      in >> c >> s;
      content_ = Unhex(c);
      last_signed_ = Unhex(s);
    }
  }
  static std::string Hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string out = "x";  // never empty, so the field always reads back
    for (unsigned char ch : b) out += {d[ch >> 4], d[ch & 15]};
    return out;
  }
  static std::string Unhex(const std::string& h) {
    std::string out;
    for (size_t i = 1; i + 1 < h.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  }

  mutable std::mutex mu_;
  std::string path_;
  et::testutil::TestSigner inner_;
  int64_t height_ = 0;
  int32_t round_ = 0;
  int step_ = 0;
  int refusals_ = 0;
  bool reused_ = false;
  bool keep_ = false;
  std::string content_;
  std::string last_signed_;
};

// One validator (signer seed 0) in a home directory.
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

  explicit TestNode(std::string dir) : home(std::move(dir)) {}
  ~TestNode() { Close(); }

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
    exec = engine::state::NewBlockExecutor(state_store, nullptr, conns->Consensus(), mempool,
                                           std::make_shared<engine::state::EmptyEvidencePool>(), block_store);
    if (Error err = bus->Start()) return err;
    cs = std::make_unique<State>(Config(home), *loaded, exec, block_store, nullptr, nullptr);
    cs->SetLogger(log);
    cs->SetEventBus(bus);
    signer = std::make_shared<FileTestSigner>(data + "/signer_state", 0);
    cs->SetPrivValidator(signer);
    return {};
  }

  Error Start() { return cs->Start(); }

  // Waits until the block store reaches `height`; false on time-out.
  bool WaitHeight(int64_t height, std::chrono::seconds limit = std::chrono::seconds(60)) {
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

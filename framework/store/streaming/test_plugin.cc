// A listener plugin for the tests. Usage: qv_streaming_test_plugin <dir> [mode] [words...]
// Writes its pid to <dir>/pid and its arguments after <dir> to <dir>/argv (one
// per line), then serves the ACI listener, writing each call it receives to
// <dir>/finalize-<n>.bin (a ListenFinalizeBlockRequest) or <dir>/commit-<n>.bin
// (a ListenCommitRequest whose block_height is the plugin-side context's).
// A request of height 666, or a commit with retain_height 666, is refused.
// Modes: --exit-early (exit 3 at once), --hang (never complete the handshake).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "framework/errors/errors.h"
#include "framework/store/listenkv/kvpair_proto.h"
#include "framework/store/streaming/streaming.h"
#include "halvoro/store/streaming/aci/grpc.pb.h"

namespace {

namespace streaming = framework::store::streaming;
namespace errors = framework::errors;

void WriteFile(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
  }
  std::rename(tmp.c_str(), path.c_str());
}

class RecordingListener final : public streaming::ACIListener {
 public:
  explicit RecordingListener(std::string dir) : dir_(std::move(dir)) {}

  errors::Error ListenFinalizeBlock(const streaming::ListenContext* /*ctx*/,
                                    const olvenar::aci::RequestFinalizeBlock& req,
                                    const olvenar::aci::ResponseFinalizeBlock& res) override {
    if (req.height() == 666) return errors::New("listener refused the block");
    halvoro::store::streaming::aci::ListenFinalizeBlockRequest rec;
    *rec.mutable_req() = req;
    *rec.mutable_res() = res;
    WriteFile(dir_ + "/finalize-" + std::to_string(++finalizes_) + ".bin", rec.SerializeAsString());
    return errors::Error();
  }

  errors::Error ListenCommit(const streaming::ListenContext* ctx, const olvenar::aci::ResponseCommit& res,
                             const std::vector<framework::store::types::StoreKVPair>& changeSet) override {
    if (res.retain_height() == 666) return errors::New("listener refused the commit");
    halvoro::store::streaming::aci::ListenCommitRequest rec;
    rec.set_block_height(ctx->BlockHeight());
    *rec.mutable_res() = res;
    for (const auto& p : changeSet) framework::store::listenkv::StoreKVPairToProto(p, rec.add_change_set());
    WriteFile(dir_ + "/commit-" + std::to_string(++commits_) + ".bin", rec.SerializeAsString());
    return errors::Error();
  }

 private:
  std::string dir_;
  int finalizes_ = 0;
  int commits_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <dir> [mode] [words...]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::string args;
  for (int i = 2; i < argc; ++i) args += std::string(argv[i]) + "\n";
  WriteFile(dir + "/argv", args);
  WriteFile(dir + "/pid", std::to_string(::getpid()));
  std::string_view mode = argc > 2 ? argv[2] : "";
  if (mode == "--exit-early") return 3;
  if (mode == "--hang") {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
  }
  auto impl = std::make_shared<RecordingListener>(dir);
  return streaming::plugin::Serve({streaming::Handshake(), {{"aci", std::make_shared<streaming::ListenerGRPCPlugin>(impl)}}});
}

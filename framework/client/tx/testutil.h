// Test support: a generate-or-broadcast handler that records each call
// instead of building a transaction. Installed for its lifetime.
#ifndef FRAMEWORK_CLIENT_TX_TESTUTIL_H_
#define FRAMEWORK_CLIENT_TX_TESTUTIL_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/client/tx/tx.h"

namespace framework::client::tx::testutil {

class RecordingBroadcaster {
 public:
  struct Call {
    Context Ctx;
    std::map<std::string, std::string> Flags;  // every flag's text, given or default
    std::vector<MsgPtr> Msgs;
  };

  // `answer` is what each call returns.
  explicit RecordingBroadcaster(errors::Error answer = {}) : answer_(std::move(answer)) {
    previous_ = SetGenerateOrBroadcastHandler(
        [this](const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs) {
          Call c{ctx, {}, msgs};
          for (const cli::Flag* f : flags.Sorted()) c.Flags[f->Name] = f->Value->String();
          calls_.push_back(std::move(c));
          return answer_;
        });
  }
  ~RecordingBroadcaster() { SetGenerateOrBroadcastHandler(std::move(previous_)); }
  RecordingBroadcaster(const RecordingBroadcaster&) = delete;
  RecordingBroadcaster& operator=(const RecordingBroadcaster&) = delete;

  const std::vector<Call>& Calls() const { return calls_; }

 private:
  errors::Error answer_;
  GenerateOrBroadcastHandler previous_;
  std::vector<Call> calls_;
};

}  // namespace framework::client::tx::testutil

#endif  // FRAMEWORK_CLIENT_TX_TESTUTIL_H_

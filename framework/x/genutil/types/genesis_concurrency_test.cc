// Writing a large document uses a second thread for its state; several
// writers of one document at once, each with its own helper, must see
// nothing of one another and all give the same bytes.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/json.h"
#include "framework/x/genutil/types/genesis.h"

namespace genutil_types_test {
namespace {

namespace gt = framework::x::genutil::types;

std::string largeState() {
  std::string compact = "{\"bank\":[";
  for (int i = 0; compact.size() < (3u << 20) / 2; ++i) {
    if (i > 0) compact += ',';
    compact += "{\"address\":\"qv1" + std::to_string(i) + "<&>\",\"coins\":[{\"amount\":\"" + std::to_string(i) +
               "\",\"denom\":\"stake\"}]}";
  }
  return compact + "]}";
}

TEST(AppGenesisConcurrency, WritersOfOneLargeDocumentAgree) {
  const std::string compact = largeState();
  for (const std::string& state : {framework::core::IndentJSON(compact, "", "  "), compact}) {
    gt::AppGenesis doc;
    doc.ChainID = "c";
    doc.AppState = state;
    const auto want = doc.MarshalIndent();
    ASSERT_TRUE(want.has_value()) << want.error().Message();
    std::vector<std::string> got(4);
    std::vector<std::thread> writers;
    for (auto& out : got) {
      writers.emplace_back([&doc, &out] {
        auto text = doc.MarshalIndent();
        if (text) out = std::move(*text);
      });
    }
    for (auto& w : writers) w.join();
    for (const auto& out : got) EXPECT_TRUE(out == *want);
  }
}

}  // namespace
}  // namespace genutil_types_test

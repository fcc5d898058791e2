// The byte vectors of tests/oracles/indexer_vectors.py, for the tests of
// the indexers and of the ordered code beneath them. The file's path comes
// from the build (QV_INDEXER_VECTORS).
#ifndef ENGINE_STATE_INDEXER_VECTORS_TEST_H_
#define ENGINE_STATE_INDEXER_VECTORS_TEST_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace engine::state::indexer::testing {

// The vectors of one kind: the fields after the kind on each line ("-"
// stands for an empty field).
inline std::vector<std::vector<std::string>> Vectors(const std::string& kind) {
  std::ifstream in(QV_INDEXER_VECTORS);
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string k;
    fields >> k;
    if (k != kind) continue;
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f == "-" ? "" : f);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace engine::state::indexer::testing

#endif  // ENGINE_STATE_INDEXER_VECTORS_TEST_H_

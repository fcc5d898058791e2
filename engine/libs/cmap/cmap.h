// CMap: a string-keyed map of arbitrary values behind one lock; every
// operation holds it for its whole duration.
#ifndef ENGINE_LIBS_CMAP_CMAP_H_
#define ENGINE_LIBS_CMAP_CMAP_H_

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::libs::cmap {

class CMap {
 public:
  void Set(const std::string& key, std::any value);
  // An empty value when the key is not there.
  std::any Get(const std::string& key);
  bool Has(const std::string& key);
  void Delete(const std::string& key);
  size_t Size();
  void Clear();
  // Snapshots, in no particular order.
  std::vector<std::string> Keys();
  std::vector<std::any> Values();

 private:
  std::mutex l_;
  std::unordered_map<std::string, std::any> m_;
};

inline std::unique_ptr<CMap> NewCMap() { return std::make_unique<CMap>(); }

}  // namespace engine::libs::cmap

#endif  // ENGINE_LIBS_CMAP_CMAP_H_

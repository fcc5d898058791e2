/*
 * Guards an unordered_map with one non-recursive mutex taken at the start of each operation, so
 * single calls are atomic but a Has followed by a Get is not. Results are copies, usable after the
 * lock is gone.
 */
#include "engine/libs/cmap/cmap.h"

namespace engine::libs::cmap {

void CMap::Set(const std::string& key, std::any value) {
  std::lock_guard lk(l_);
  m_[key] = std::move(value);
}

// A stored empty value looks the same as a missing key; Has tells them apart.
std::any CMap::Get(const std::string& key) {
  std::lock_guard lk(l_);
  auto it = m_.find(key);
  return it == m_.end() ? std::any() : it->second;
}

bool CMap::Has(const std::string& key) {
  std::lock_guard lk(l_);
  return m_.contains(key);
}

void CMap::Delete(const std::string& key) {
  std::lock_guard lk(l_);
  m_.erase(key);
}

size_t CMap::Size() {
  std::lock_guard lk(l_);
  return m_.size();
}

void CMap::Clear() {
  std::lock_guard lk(l_);
  m_ = {};
}

std::vector<std::string> CMap::Keys() {
  std::lock_guard lk(l_);
  std::vector<std::string> out;
  out.reserve(m_.size());
  for (const auto& [k, v] : m_) out.push_back(k);
  return out;
}

std::vector<std::any> CMap::Values() {
  std::lock_guard lk(l_);
  std::vector<std::any> out;
  out.reserve(m_.size());
  for (const auto& [k, v] : m_) out.push_back(v);
  return out;
}

}  // namespace engine::libs::cmap

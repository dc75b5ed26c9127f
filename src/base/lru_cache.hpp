// A cache that holds at most a budget of bytes (each value's cost as its
// owner counts it) and lets the least recently used values go first.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <tuple>
#include <utility>

namespace varno {

template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t budget) : budget_(budget) {}

  // The value held for `key`, now the most recently used; null when none.
  const Value* find(const Key& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &std::get<1>(*it->second);
  }

  // Holds `value` for `key` (in place of what was held), then lets the least
  // recently used go until everything fits; a value above the whole budget is
  // not held at all.
  void put(const Key& key, Value value, std::size_t cost) {
    erase(key);
    if (cost > budget_) return;
    order_.emplace_front(key, std::move(value), cost);
    index_[key] = order_.begin();
    cost_ += cost;
    while (cost_ > budget_) erase(std::get<0>(order_.back()));
  }

  void erase(const Key& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    cost_ -= std::get<2>(*it->second);
    order_.erase(it->second);
    index_.erase(it);
  }

  std::size_t cost() const { return cost_; }
  std::size_t size() const { return index_.size(); }

 private:
  using Entry = std::tuple<Key, Value, std::size_t>;
  std::size_t budget_;
  std::size_t cost_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::map<Key, typename std::list<Entry>::iterator> index_;
};

}  // namespace varno

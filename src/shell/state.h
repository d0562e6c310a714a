// The shell's state registry: one shared value per type, registered once
// and looked up by type from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace orv {

class StateRegistry {
 public:
  // Registers `value` for its type; a second registration of a type is
  // refused (false) and the first value stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value of type T, or null before it is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The value of type T. Asking before it is registered is a programming
  // error: every user of the state is started after its registration.
  template <class T>
  T& get() const {
    std::shared_ptr<T> v = try_get<T>();
    if (!v) {
      std::fputs("state looked up before it was registered\n", stderr);
      std::abort();
    }
    return *v;  // values are never removed, so the reference outlives `v`
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orv

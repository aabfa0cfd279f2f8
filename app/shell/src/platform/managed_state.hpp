#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace qs {

// Values kept by the shell for the life of the application, at most one per type.
class ManagedState {
 public:
  // Registers a value; a type that is already present keeps its first value.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    auto [it, inserted] = values_.try_emplace(typeid(T), std::shared_ptr<void>(std::move(value)));
    return inserted;
  }

  template <class T>
  T* get() const {
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qs

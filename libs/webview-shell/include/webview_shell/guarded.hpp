#pragma once
// Managed state behind one mutex. A holder that leaves its lock through an exception may have left
// the state half-changed, so it marks the state poisoned: every later lock answers `Poisoned`,
// which each caller reports with its own text ("capture state mutex poisoned").
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace webview_shell {

struct Poisoned {};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Access to the value while the lock is held; a short read or write, never a wait.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  std::expected<Lock, Poisoned> lock() {
    Lock held(*this);
    if (poisoned_) return std::unexpected(Poisoned{});
    return held;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read with the mutex held
  T value_;
};

}  // namespace webview_shell

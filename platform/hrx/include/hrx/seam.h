// A replaceable process-wide service.
//
// A seam holds the one object of a service that the process uses (its clock, its message source,
// its host files, its result console...). Production code calls get(); a test installs another
// object with set(). get() hands out a reference, so another thread may still be inside a call of
// an object while it is replaced: every object a seam ever held stays alive for the life of the
// process. Replacing is for set-up, a few times per process, not for a hot path.
//
// A seam is trivially destructible and constant-initialised, so it may be a namespace-scope
// variable used from any thread at any time, also during static initialisation and at exit.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace hrx {

template <class T>
class Seam {
public:
    // `make_default` makes the object used while none is set. It is called at most once per
    // return to the default, under the seam's lock, and must not call back into this seam.
    using Factory = std::shared_ptr<T> (*)();
    explicit constexpr Seam(Factory make_default) : make_default_(make_default) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // The object in use, made by the factory at first use.
    // Threads: any; lock-free once an object is in use.
    T& get() {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lk(mu_);
        if (!current_.load(std::memory_order_relaxed)) publish(make_default_());
        return *current_.load(std::memory_order_relaxed);
    }

    // The object in use, or null while none has been made or set.
    // Threads: any.
    T* peek() const { return current_.load(std::memory_order_acquire); }

    // The object in use, shared, or null while none has been made or set (to put it back later).
    // Threads: any; takes the seam's lock.
    std::shared_ptr<T> shared() {
        std::lock_guard<std::mutex> lk(mu_);
        return current_.load(std::memory_order_relaxed) ? kept_->back() : nullptr;
    }

    // Installs `object` for every later get(); null goes back to the default at the next get().
    // The object replaced stays alive.
    // Threads: any; takes the seam's lock.
    void set(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lk(mu_);
        if (object)
            publish(std::move(object));
        else
            current_.store(nullptr, std::memory_order_release);
    }

private:
    void publish(std::shared_ptr<T> object) {
        if (!kept_) kept_ = new std::vector<std::shared_ptr<T>>;  // never freed: see above
        kept_->push_back(std::move(object));
        current_.store(kept_->back().get(), std::memory_order_release);
    }

    Factory make_default_;
    std::atomic<T*> current_{nullptr};
    std::mutex mu_;
    std::vector<std::shared_ptr<T>>* kept_ = nullptr;  // guarded by mu_
};

}  // namespace hrx

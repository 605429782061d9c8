// The kernel's lock. It is held for a few dozen instructions at a time (the
// services never hold it over file I/O), nearly always by one thread, so an
// atomic flag costs a fraction of a mutex, whose lock and unlock took more
// than the bookkeeping they guarded. A waiter spins briefly, then gives its
// time slice to the holder.
#pragma once

#include <atomic>
#include <thread>

namespace velm::kernel {

class SpinLock {
public:
    void lock() noexcept {
        int spins = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed))
                if (++spins > 64) std::this_thread::yield();
        }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

}  // namespace velm::kernel

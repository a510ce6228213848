#include "engine/file/mapped_memory_guard.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace ombrix {
namespace {

// One guarded range. A slot is claimed by a compare-and-swap on `inUse`; the handler reads
// `begin`/`end` without locks. A faulting thread always holds the window it reads (shared
// ownership), so its slot cannot be released or reused while its fault is being handled.
struct Slot {
    std::atomic<bool> inUse{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};

Slot gSlots[MappedMemoryGuard::kSlots];
std::atomic<int> gHighWater{0};  // slots at or above this index have never been used
std::atomic<uint64_t> gFaults{0};
uintptr_t gPageSize = 4096;
struct sigaction gPrevious {};
std::once_flag gInstallOnce;

// Hands a fault that is not ours to whoever handled SIGBUS before us.
void passOn(int sig, siginfo_t* info, void* context) {
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) gPrevious.sa_sigaction(sig, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // Default action: restore it. A hardware fault then repeats on return and ends the process
    // as it would have without us; a signal sent by kill() is raised again (it stays pending while
    // this handler runs and is delivered on return).
    signal(sig, SIG_DFL);
    if (info->si_code <= 0) raise(sig);
}

void onSigbus(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const int used = gHighWater.load(std::memory_order_acquire);
    if (info->si_code > 0) {
        for (int i = 0; i < used; ++i) {
            Slot& slot = gSlots[i];
            if (!slot.inUse.load(std::memory_order_acquire)) continue;
            if (address < slot.begin.load(std::memory_order_relaxed) ||
                address >= slot.end.load(std::memory_order_relaxed)) {
                continue;
            }
            // The raw system call keeps sanitizer interceptors out of the signal handler.
            const uintptr_t page = address & ~(gPageSize - 1);
            const long mapped = syscall(SYS_mmap, page, gPageSize, PROT_READ,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (mapped == -1) break;
            slot.faulted.store(true, std::memory_order_release);
            gFaults.fetch_add(1, std::memory_order_relaxed);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    passOn(sig, info, context);
}

void install() {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = onSigbus;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigaction(SIGBUS, &action, &gPrevious);
}

}  // namespace

int MappedMemoryGuard::guard(const void* data, size_t length) {
    std::call_once(gInstallOnce, install);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = gSlots[i];
        bool expected = false;
        if (slot.inUse.load(std::memory_order_relaxed) ||
            !slot.inUse.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            continue;
        }
        slot.faulted.store(false, std::memory_order_relaxed);
        slot.begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_relaxed);
        slot.end.store(reinterpret_cast<uintptr_t>(data) + length, std::memory_order_release);
        int high = gHighWater.load(std::memory_order_relaxed);
        while (high <= i &&
               !gHighWater.compare_exchange_weak(high, i + 1, std::memory_order_acq_rel)) {
        }
        return i;
    }
    return -1;
}

void MappedMemoryGuard::release(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    gSlots[slot].end.store(0, std::memory_order_relaxed);
    gSlots[slot].begin.store(0, std::memory_order_relaxed);
    gSlots[slot].inUse.store(false, std::memory_order_release);
}

bool MappedMemoryGuard::hasFaulted(int slot) {
    if (slot < 0 || slot >= kSlots) return false;
    return gSlots[slot].faulted.load(std::memory_order_acquire);
}

uint64_t MappedMemoryGuard::faultCountForTest() {
    return gFaults.load(std::memory_order_relaxed);
}

}  // namespace ombrix

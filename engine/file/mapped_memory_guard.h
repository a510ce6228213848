// MappedMemoryGuard: keeps reads of a file that shrank or was replaced while mapped from killing
// the process. Thread-safe; its fault handler is async-signal-safe.
//
// On Linux, touching a page of a file mapping that lies wholly past the file's current end raises
// SIGBUS. The guard keeps a table of the address ranges of our mapped windows; its SIGBUS handler
// maps a zero page over a faulting page inside one of them, marks that range as faulted and lets
// the read go on. Faults anywhere else are passed on to whatever handled SIGBUS before us (by
// default, the process dies as it would have without the guard). Readers check a window's faulted
// mark after reading and then clip what they read to the file's real size, so zero pages never
// reach callers as text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix {

class MappedMemoryGuard {
  public:
    // Starts guarding [data, data + length) and returns its slot, or -1 when every slot is taken
    // (the range then stays unguarded: the process behaves as with a plain mapping). Installs the
    // SIGBUS handler on first use.
    static int guard(const void* data, size_t length);

    // Stops guarding a slot from guard(); call before the range is unmapped. -1 is ignored.
    static void release(int slot);

    // Whether a page of the slot's range has faulted since guard() (sticky). False for -1.
    static bool hasFaulted(int slot);

    // Number of faults the guard has absorbed in this process.
    static uint64_t faultCountForTest();

    static constexpr int kSlots = 4096;
};

}  // namespace ombrix

// LineClassifier: numbers the distinct texts among the lines of a comparison, so that the search
// for an edit script compares two 32-bit numbers where it would compare two lines: equal texts,
// and only equal texts, get equal numbers. The table is sized once for the most texts it will
// hold and keeps no text of its own: the caller names each new text by a key and says, for a key,
// whether it holds the text being looked up.
// Not thread-safe: one comparison fills it on its own thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/util/large_block_allocator.h"

namespace ombrix {

// A 64-bit hash of a line's bytes, eight bytes at a time.
uint64_t hashLine(std::string_view text);

class LineClassifier {
  public:
    // The number find() gives a text it has not seen.
    static constexpr uint32_t kUnseen = ~uint32_t{0};

    // Room for `maxTexts` distinct texts; classifying more is not allowed.
    explicit LineClassifier(uint64_t maxTexts);

    // The number of the text with this hash. A text seen before (sameText(key) true for the key
    // its first occurrence gave) gets that number; a new one gets the next number and keeps
    // `key` to be asked about later.
    template <typename SameText>
    uint32_t classify(uint64_t hash, uint32_t key, SameText&& sameText) {
        uint64_t slot = 0;
        const uint32_t number = lookUp(hash, sameText, slot);
        if (number != kUnseen) return number;
        const uint32_t added = static_cast<uint32_t>(keys_.size());
        keys_.push_back(key);
        slots_[slot] = (hash & kTagMask) | (added + 1);
        return added;
    }

    // The number of a text seen before, or kUnseen.
    template <typename SameText>
    uint32_t find(uint64_t hash, SameText&& sameText) const {
        uint64_t slot = 0;
        return lookUp(hash, sameText, slot);
    }

    // Starts loading the slot a hash begins its search at, for a lookup a little later.
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

    uint32_t classCount() const { return static_cast<uint32_t>(keys_.size()); }

  private:
    static constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

    uint64_t home(uint64_t hash) const {
        return (static_cast<uint64_t>(static_cast<uint32_t>(hash)) * slots_.size()) >> 32;
    }

    // The text's number, or kUnseen with `slot` at the empty slot where it would go.
    template <typename SameText>
    uint32_t lookUp(uint64_t hash, SameText& sameText, uint64_t& slot) const {
        const uint64_t tag = hash & kTagMask;
        for (slot = home(hash);; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
            const uint64_t entry = slots_[slot];
            if (entry == 0) return kUnseen;
            const uint32_t number = static_cast<uint32_t>(entry) - 1;
            if ((entry & kTagMask) == tag && sameText(keys_[number])) return number;
        }
    }

    // Open addressing with linear probing: the hash's high half tags each slot, its low half
    // places it; 0 is an empty slot, else the text's number + 1.
    std::vector<uint64_t, LargeBlockAllocator<uint64_t>> slots_;
    std::vector<uint32_t, LargeBlockAllocator<uint32_t>> keys_;  // by text number
};

}  // namespace ombrix

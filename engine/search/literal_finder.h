// LiteralFinder: finds a byte string in a buffer, exactly or with ASCII letters folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

// Searches buffers for one needle. The fast path compares two probe bytes of the needle (the two
// rarest in log text) at every position, 32 or 16 positions per step, and checks the whole
// needle only where both agree. Case-insensitive finding folds A-Z only (the engine's kLower
// table), never through the locale. Immutable after construction; any thread.
class LiteralFinder {
  public:
    static constexpr size_t npos = ~size_t{0};

    LiteralFinder(std::string_view needle, bool foldCase);

    // The offset of the first occurrence starting at or after `from` that lies wholly inside
    // [data, data + length), or npos. An empty needle occurs at `from`.
    size_t find(const uint8_t* data, size_t length, size_t from = 0) const;
    bool occursIn(std::string_view text) const {
        return find(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != npos;
    }

    size_t size() const { return needle_.size(); }
    // Makes this finder take the 16-byte path even where 32-byte vectors exist.
    void useSse2ForTest() { avx2_ = false; }
    bool foldsCase() const { return fold_; }

  private:
    bool matchesAt(const uint8_t* p) const;
    size_t findScalar(const uint8_t* data, size_t last, size_t from) const;
    size_t findSse2(const uint8_t* data, size_t last, size_t& from) const;
    size_t findAvx2(const uint8_t* data, size_t last, size_t& from) const;

    // Constant after construction.
    std::string needle_;  // lowered when fold_
    bool fold_;
    bool avx2_;
    // A position p of the text is a candidate when (text[p + probeN] | maskN) == byteN for both
    // probes; the mask is 0x20 for a folded letter (so A and a agree) and 0 otherwise.
    size_t probe1_ = 0;
    size_t probe2_ = 0;
    uint8_t byte1_ = 0;
    uint8_t byte2_ = 0;
    uint8_t mask1_ = 0;
    uint8_t mask2_ = 0;
};

}  // namespace ombrix

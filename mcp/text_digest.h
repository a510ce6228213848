// The digest that keys a table by texts of any length with 32 bytes each: SHA-256 of a text handed
// in piece by piece, from OpenSSL's libcrypto. The texts come from logs anyone may write into, and
// a fast hash's state can be steered: a line crafted for it takes the digest of another line, and
// the two are counted as one. Nobody can aim a cryptographic hash at a digest, nor find two texts
// that share one. Each object belongs to one thread at a time, and is reused text after text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

// OpenSSL's digest context, kept out of the users' includes.
struct evp_md_ctx_st;

namespace ombrix::mcp {

struct Digest256 {
    std::array<unsigned char, 32> bytes{};
    bool operator==(const Digest256&) const = default;
};

class TextDigest {
  public:
    // Throws std::runtime_error when libcrypto cannot make a SHA-256 context.
    TextDigest();
    ~TextDigest();
    TextDigest(const TextDigest&) = delete;
    TextDigest& operator=(const TextDigest&) = delete;

    // Adds the next piece of the text.
    void update(std::string_view piece);
    // The digest of everything added since the object was made, last finished or reset; the
    // next piece starts a new text.
    Digest256 finish();
    // Drops what was added since then (a text left unfinished), so that the next piece starts a
    // new text.
    void reset();

  private:
    evp_md_ctx_st* context_;
    bool started_ = true;  // nothing added since the context was started
};

}  // namespace ombrix::mcp

template <>
struct std::hash<ombrix::mcp::Digest256> {
    // Every bit of a digest is as good as any other: its first bytes are a hash already.
    std::size_t operator()(const ombrix::mcp::Digest256& digest) const noexcept {
        std::size_t hash;
        std::memcpy(&hash, digest.bytes.data(), sizeof hash);
        return hash;
    }
};

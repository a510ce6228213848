/*
 * Streams text through one libcrypto context that the object owns, from the constructor to the
 * destructor. The context is reused: finish() reads the digest and at once starts it again. The
 * flag started_ ties the methods together: update() clears it, and reset() restarts the context
 * only when it is clear.
 */
#include "mcp/text_digest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace ombrix::mcp {

namespace {

// Fetched once: finding the algorithm by name at every start would cost a look-up under a lock.
// Kept for the life of the process.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) throw std::runtime_error("SHA-256 is not available from libcrypto");
    return md;
}

void start(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex2(context, sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 could not be started");
    }
}

}  // namespace

TextDigest::TextDigest() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) throw std::runtime_error("no memory for a SHA-256 context");
    try {
        start(context_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the context is freed here.
        EVP_MD_CTX_free(context_);
        throw;
    }
}

TextDigest::~TextDigest() {
    EVP_MD_CTX_free(context_);
}

void TextDigest::update(std::string_view piece) {
    if (piece.empty()) return;
    started_ = false;
    if (EVP_DigestUpdate(context_, piece.data(), piece.size()) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

void TextDigest::reset() {
    if (started_) return;
    start(context_);
    started_ = true;
}

Digest256 TextDigest::finish() {
    Digest256 digest;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, digest.bytes.data(), &size) != 1 ||
        size != digest.bytes.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    // A finalized context takes no more data until restarted; with the flag still true after an
    // empty text, reset() would return early.
    started_ = false;
    reset();
    return digest;
}

}  // namespace ombrix::mcp

#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/walk/tree_digest.h"

namespace sylke {

// The keyed hash of one file's bytes, for two copies that lie on two machines: GMAC (AES-128
// in GCM with the bytes as its only authenticated input), several times as fast as SipHash
// where the processor has AES and carry-less multiply, so that hashing keeps up with the disk.
// Its values are never shown: whoever writes files cannot learn the key to aim a collision.
// The AES key is drawn from the run's key, apart from the digests' use of it. One per reader:
// the key is set once, each file begins afresh from it.
class ContentMac {
  public:
    explicit ContentMac(const DigestKey& key);
    ContentMac(const ContentMac&) = delete;
    ContentMac& operator=(const ContentMac&) = delete;
    ~ContentMac();

    // A new file.
    void Begin();
    void Add(const void* data, std::size_t size);
    // None when the cryptographic library refused a step: the file is then not compared.
    std::optional<FolderDigest> Finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool failed_ = true;  // until Begin
};

}  // namespace sylke

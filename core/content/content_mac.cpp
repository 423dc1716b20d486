#include "core/content/content_mac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>
#include <string_view>

namespace sylke {

namespace {

struct FreeMac {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct FreeMacContext {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// The AES key: the run's key hashed with a label of its own, so that no value of one use
// of the run's key can be met in the other.
std::array<unsigned char, 16> AesKeyOf(const DigestKey& key) {
    constexpr std::string_view kLabel = "sylke: contenu des fichiers";
    KeyedHash hash(key);
    hash.Add(kLabel.data(), kLabel.size());
    const FolderDigest d = hash.Finish();
    std::array<unsigned char, 16> aes{};
    std::memcpy(aes.data(), &d.low, 8);
    std::memcpy(aes.data() + 8, &d.high, 8);
    return aes;
}

}  // namespace

struct ContentMac::Context {
    std::unique_ptr<EVP_MAC, FreeMac> mac;
    std::unique_ptr<EVP_MAC_CTX, FreeMacContext> keyed;  // each file's starting point
    std::unique_ptr<EVP_MAC_CTX, FreeMacContext> file;
};

ContentMac::ContentMac(const DigestKey& key) : context_(std::make_unique<Context>()) {
    // One nonce for every file: the values never leave the run, so none can be forged from
    // another.
    static constexpr unsigned char kNonce[12] = {'s', 'y', 'l', 'k', 'e', '-', 'g', 'm', 'a', 'c'};
    char cipher[] = "AES-128-GCM";
    const std::array<unsigned char, 16> aes = AesKeyOf(key);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, const_cast<unsigned char*>(kNonce),
                                          sizeof kNonce),
        OSSL_PARAM_construct_end()};
    context_->mac.reset(EVP_MAC_fetch(nullptr, "GMAC", nullptr));
    if (context_->mac) context_->keyed.reset(EVP_MAC_CTX_new(context_->mac.get()));
    if (context_->keyed && EVP_MAC_init(context_->keyed.get(), aes.data(), aes.size(), params) != 1)
        context_->keyed.reset();
}

void ContentMac::Begin() {
    context_->file.reset(context_->keyed ? EVP_MAC_CTX_dup(context_->keyed.get()) : nullptr);
    failed_ = !context_->file;
}

ContentMac::~ContentMac() = default;

void ContentMac::Add(const void* data, std::size_t size) {
    if (failed_ || size == 0) return;
    failed_ =
        EVP_MAC_update(context_->file.get(), static_cast<const unsigned char*>(data), size) != 1;
}

std::optional<FolderDigest> ContentMac::Finish() {
    unsigned char tag[16];
    std::size_t length = 0;
    if (failed_ || EVP_MAC_final(context_->file.get(), tag, &length, sizeof tag) != 1 ||
        length != sizeof tag)
        return std::nullopt;
    failed_ = true;  // until the next Begin
    FolderDigest digest;
    std::memcpy(&digest.low, tag, 8);
    std::memcpy(&digest.high, tag + 8, 8);
    return digest;
}

}  // namespace sylke

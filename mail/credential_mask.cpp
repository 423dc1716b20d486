#include "mail/credential_mask.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "mail/base64.h"

namespace sylke {

namespace {

// A shorter piece of a base64 secret is as likely to be ordinary text as an echo.
constexpr std::size_t kMinBase64Echo = 8;

bool IsMechanismChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// "AUTH <mechanism> <argument>": the argument is masked unless it is one more mechanism
// name (an EHLO line quoted back: "AUTH PLAIN LOGIN").
std::string MaskAuthArguments(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (!wordStart || i + 5 > text.size() || Upper(text[i]) != 'A' ||
            Upper(text[i + 1]) != 'U' || Upper(text[i + 2]) != 'T' || Upper(text[i + 3]) != 'H' ||
            !IsBlank(text[i + 4])) {
            out += text[i++];
            continue;
        }
        std::size_t j = i + 4;
        while (j < text.size() && IsBlank(text[j])) ++j;
        const std::size_t mechanism = j;
        while (j < text.size() && IsMechanismChar(Upper(text[j]))) ++j;
        std::size_t k = j;
        while (k < text.size() && IsBlank(text[k])) ++k;
        const std::size_t argument = k;
        while (k < text.size() && !IsBlank(text[k]) && !IsLineEnd(text[k])) ++k;
        const std::string_view word = text.substr(argument, k - argument);
        const bool isMechanism =
            std::all_of(word.begin(), word.end(), [](char c) { return IsMechanismChar(c); });
        if (j == mechanism || argument == j || word.empty() || isMechanism) {
            out.append(text.substr(i, argument - i));
            i = argument;
            continue;
        }
        out.append(text.substr(i, argument - i)).append(kMasked);
        i = k;
    }
    return out;
}

struct Secret {
    std::string text;
    std::size_t shortest;  // the shortest leading piece that counts as an echo
};

// Replaces, at each place, the longest leading piece of a secret found there.
std::string MaskSecrets(std::string_view text, const std::vector<Secret>& secrets) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t longest = 0;
        for (const Secret& secret : secrets) {
            std::size_t n = 0;
            while (n < secret.text.size() && i + n < text.size() && text[i + n] == secret.text[n]) {
                ++n;
            }
            if (n >= secret.shortest && n > longest) longest = n;
        }
        if (longest > 0) {
            out.append(kMasked);
            i += longest;
            while (i < text.size() && text[i] == '=') ++i;  // the padding left out above
        } else {
            out += text[i++];
        }
    }
    return out;
}

void Cleanse(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace

std::string MaskCredentials(std::string_view text, std::string_view user,
                            std::string_view password) {
    std::vector<Secret> secrets;
    const auto addBase64 = [&secrets](const std::string& plain) {
        std::string encoded = EncodeBase64(plain);
        // Padding is left out: an echo may drop it, and the rest says all.
        while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
        if (!encoded.empty()) {
            const std::size_t shortest = std::min(encoded.size(), kMinBase64Echo);
            secrets.push_back({std::move(encoded), shortest});
        }
    };
    if (!password.empty()) {
        secrets.push_back({std::string(password), password.size()});
        std::string plain = std::string(1, '\0') + std::string(user) + '\0' + std::string(password);
        addBase64(plain);
        Cleanse(plain);
        std::string alone(password);
        addBase64(alone);
        Cleanse(alone);
    }
    if (!user.empty()) addBase64(std::string(user));
    std::string masked = MaskSecrets(MaskAuthArguments(text), secrets);
    for (Secret& secret : secrets) Cleanse(secret.text);
    return masked;
}

}  // namespace sylke

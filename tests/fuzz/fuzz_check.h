#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property that does not hold: said, then the fuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition, what)                                                          \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

namespace sylke::fuzz {

// Splits `data` at the first `separator` byte: the text before it, and the rest.
inline std::string_view TakeField(std::string_view& data, char separator = '\0') {
    const std::size_t end = data.find(separator);
    const std::string_view field = data.substr(0, end);
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
    return field;
}

}  // namespace sylke::fuzz

// The remote stream's reader on any bytes a peer may send: every message it accepts stays
// within its limits and encodes back to the very bytes it came from (one value, one
// encoding), and a stream it waits on is a prefix, never a frame longer than the bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/remote/remote_stream.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace sylke::wire;

bool WithinLimits(const Message& message) {
    return std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, TopFolder> || std::is_same_v<T, HashFolder> ||
                          std::is_same_v<T, UnfollowedLink>)
                return m.name.size() <= kMaxName;
            else if constexpr (std::is_same_v<T, Entry>)
                return m.name.size() <= kMaxName && m.target.size() <= kMaxName && m.size >= 0;
            else if constexpr (std::is_same_v<T, ShortTotal>)
                return m.path.size() <= kMaxPath && m.reason.size() <= kMaxText;
            else if constexpr (std::is_same_v<T, FileHash> || std::is_same_v<T, FileProblem> ||
                               std::is_same_v<T, EntriesQuery>)
                return m.path.size() <= kMaxPath;
            else if constexpr (std::is_same_v<T, Request>)
                return m.root.size() <= kMaxPath;
            else if constexpr (std::is_same_v<T, RootListed>)
                return m.fileBytes >= 0 && m.files >= 0;
            else if constexpr (std::is_same_v<T, Row>)
                return m.bytes >= 0 && m.files >= 0;
            else
                return true;
        },
        message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    for (int messages = 0; messages < 10000 && !rest.empty(); ++messages) {
        const Decoded d = Decode(rest);
        if (d.status == DecodeStatus::NeedMore) {
            FUZZ_CHECK(rest.size() <= kMaxMessage + 12, "waits only within one frame's bound");
            break;
        }
        if (d.status == DecodeStatus::Malformed) {
            FUZZ_CHECK(!d.what.empty(), "a malformed frame says what is wrong");
            break;
        }
        FUZZ_CHECK(d.used > 0 && d.used <= rest.size(), "takes bytes it was given");
        FUZZ_CHECK(d.used <= kMaxMessage + 12, "a frame within its bound");
        FUZZ_CHECK(WithinLimits(d.message), "fields within their limits");
        FUZZ_CHECK(Encode(d.message) == rest.substr(0, d.used), "round trip to the same bytes");
        rest.remove_prefix(d.used);
    }
    return 0;
}

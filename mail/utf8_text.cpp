/*
 * Rewrites text as well-formed UTF-8: valid sequences are copied, ASCII control bytes among them,
 * and every other byte becomes its escape.
 */
#include "mail/utf8_text.h"

#include "text/visible_text.h"

namespace sylke {

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            // Only bytes 0x80 and above reach here, so the one-byte view comes back as \xHH.
            out += VisibleText(text.substr(at, 1));
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace sylke

/*
 * Escapes text for an HTML report in two passes: VisibleText first escapes control, invisible and
 * non-UTF-8 bytes, then the five characters that can open a tag or end a quoted attribute become
 * entities, so "a<b" becomes "a&lt;b".
 */
#include "text/html_text.h"

#include "text/visible_text.h"

namespace sylke {

std::string HtmlEscape(std::string_view text) {
    const std::string visible = VisibleText(text);
    std::string out;
    out.reserve(visible.size());
    for (const char c : visible) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace sylke

/*
 * Splits one --tag argument at its first '=' into an upper-case key and a value, and refuses a key
 * with bytes outside the allowed range or a value that is not well-formed UTF-8.
 */
#include "tools/zelvor-export/tag_option.h"

#include <cctype>

namespace {

// Walks the text one encoded character at a time: the lead byte gives the length and the first
// bits, and each continuation byte must be 10xxxxxx and adds six bits, e.g. C3 A9 gives 0x03 << 6
// | 0x29 = U+00E9. Lead bytes C0 and C1 fall to the refusing branch.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        const bool shortest = length < 3 || (length == 3 && code >= 0x800) ||
                              (length == 4 && code >= 0x10000 && code <= 0x10FFFF);
        // For example, E0 80 80 decodes to 0, which is under 0x800, and is refused as overlong.
        if (!shortest || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

bool parseTagOption(const std::string& text, TagField& field, std::string& error) {
    const std::size_t equals = text.find('=');
    // The first '=' splits, so a value may hold more of them; an empty key is refused, but an
    // empty value is taken.
    if (equals == std::string::npos || equals == 0) {
        error = "--tag takes KEY=VALUE, not '" + text + "'";
        return false;
    }
    std::string key = text.substr(0, equals);
    for (char& c : key) {
        // A byte of 0x80 or more fails one bound or the other, whether char is signed or not.
        if (c < 0x20 || c > 0x7D) {
            error = "a tag name is printable ASCII, not '" + key + "'";
            return false;
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    field = {key, text.substr(equals + 1)};
    if (!validUtf8(field.second)) {
        error = "the value of " + key + " is not UTF-8";
        return false;
    }
    return true;
}

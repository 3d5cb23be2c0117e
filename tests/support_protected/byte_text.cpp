/*
 * Converts between byte buffers, hex text and plain text, and generates repeatable payloads for
 * tests.
 */
#include "byte_text.h"

#include <cstring>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes FromHex(const char *pszHex)
{
    Bytes bytes;
    int high = -1;
    for (const char *p = pszHex; *p; ++p) {
        const int digit = HexDigit(*p);
        // Skips whatever is not a hex digit, even between the two halves of a byte: "0 a" gives
        // 0x0a.
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<BYTE>(high * 16 + digit));
            high = -1;
        }
    }
    // A last digit without a partner is dropped, so "0a1" gives just 0x0a.
    return bytes;
}

std::string ToHex(const BYTE *p, size_t cb)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t n = 0; n < cb; ++n) {
        text += digits[p[n] >> 4];
        text += digits[p[n] & 15];
    }
    return text;
}

std::string ToHex(const Bytes &bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

Bytes FromText(const char *pszText)
{
    return Bytes(pszText, pszText + std::strlen(pszText));
}

Bytes Pattern(size_t cb, unsigned seed)
{
    Bytes bytes(cb);
    // Unsigned arithmetic wraps, so a seed always gives the same bytes, and a shorter buffer is a
    // prefix of a longer one.
    unsigned state = seed * 2654435761u + 12345u;
    for (size_t n = 0; n < cb; ++n) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte comes from bits
        // 16 to 23.
        bytes[n] = static_cast<BYTE>(state >> 16);
    }
    return bytes;
}

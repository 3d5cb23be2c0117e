/*
 * Widens ANSI text to UTF-16 with the Windows code page calls, and from there makes UTF-8 or a
 * quoted JSON string. JsonString leaves the quoting and escaping to JsonWideString, so both write
 * the same characters alike. Empty text, or text that cannot be converted, gives an empty result,
 * in JSON a pair of quotes.
 */
#include "json_text.h"

#include <windows.h>

#include <cstdio>

namespace ravelexplain {

std::string AnsiToUtf8(std::string_view ansiText)
{
    if (ansiText.empty())
        return std::string();
    const int nSize = static_cast<int>(ansiText.size());
    // The first call only measures, the second fills. As the length is passed, the text needs no
    // terminator and none is counted in cch.
    const int cch = MultiByteToWideChar(CP_ACP, 0, ansiText.data(), nSize, nullptr, 0);
    if (cch <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansiText.data(), nSize, &wide[0], cch);
    const int cb = WideCharToMultiByte(CP_UTF8, 0, wide.data(), cch, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(cb > 0 ? cb : 0), '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), cch, &utf8[0], cb, nullptr, nullptr);
    return utf8;
}

std::string JsonString(std::string_view ansiText)
{
    // Pure ASCII out: every character beyond it as a \u escape, so the text
    // reaches a script unchanged whatever the console or pipe does to bytes.
    std::wstring wide;
    if (!ansiText.empty()) {
        const int nSize = static_cast<int>(ansiText.size());
        const int cch = MultiByteToWideChar(CP_ACP, 0, ansiText.data(), nSize, nullptr, 0);
        if (cch > 0) {
            wide.resize(static_cast<size_t>(cch));
            MultiByteToWideChar(CP_ACP, 0, ansiText.data(), nSize, &wide[0], cch);
        }
    }
    return JsonWideString(wide);
}

std::string JsonWideString(const std::wstring &wide)
{
    std::string out = "\"";
    for (wchar_t c : wide) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\u%04x", static_cast<unsigned>(c));
            out += sz;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

} // namespace ravelexplain

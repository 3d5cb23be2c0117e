// Text between the code pages the suite meets: the system's ANSI code page,
// UTF-8, and UTF-16 as Windows keeps it. Every conversion takes the whole
// text, embedded NULs included, and gives an empty text for one that does
// not convert at all (or is too long for the system's calls).
#pragma once

#include <string>
#include <string_view>

namespace ravelbase {

// Code page numbers, as the system names them, without its header.
constexpr unsigned kAnsiCodePage = 0; // CP_ACP
constexpr unsigned kUtf8CodePage = 65001;

std::wstring WideFromCodePage(std::string_view bytes, unsigned nCodePage);
std::string CodePageFromWide(std::wstring_view wide, unsigned nCodePage);

inline std::wstring WideFromAnsi(std::string_view ansi)
{
    return WideFromCodePage(ansi, kAnsiCodePage);
}
inline std::wstring WideFromUtf8(std::string_view utf8)
{
    return WideFromCodePage(utf8, kUtf8CodePage);
}
inline std::string AnsiFromWide(std::wstring_view wide)
{
    return CodePageFromWide(wide, kAnsiCodePage);
}
inline std::string Utf8FromWide(std::wstring_view wide)
{
    return CodePageFromWide(wide, kUtf8CodePage);
}
inline std::string Utf8FromAnsi(std::string_view ansi)
{
    return Utf8FromWide(WideFromAnsi(ansi));
}
inline std::string AnsiFromUtf8(std::string_view utf8)
{
    return AnsiFromWide(WideFromUtf8(utf8));
}

// The same, refusing what does not convert exactly: bytes that are no
// character of the code page, or a character the code page lacks (no
// best-fit stand-in: it could name another file or another user). False
// leaves the output empty.
bool WideFromCodePageExactly(std::string_view bytes, unsigned nCodePage, std::wstring *pWide);
bool AnsiFromWideExactly(std::wstring_view wide, std::string *pAnsi);

} // namespace ravelbase

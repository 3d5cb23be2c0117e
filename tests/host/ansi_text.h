// Expected texts in the ANSI code page of the test process, whatever it is.
#pragma once

#include <windows.h>

#include <string>

inline std::string AnsiFromWide(const wchar_t *pszWide)
{
    const int nWide = static_cast<int>(wcslen(pszWide));
    if (nWide == 0)
        return std::string();
    const int nAnsi = WideCharToMultiByte(CP_ACP, 0, pszWide, nWide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(nAnsi), '\0');
    WideCharToMultiByte(CP_ACP, 0, pszWide, nWide, &out[0], nAnsi, nullptr, nullptr);
    return out;
}

// A header text as the hosts hand it to the module: in the ANSI code page
// when it holds every character, else the whole text in UTF-8.
inline std::string HeaderTextFromWide(const wchar_t *pszWide)
{
    const int nWide = static_cast<int>(wcslen(pszWide));
    BOOL bUsedDefault = FALSE;
    if (nWide == 0)
        return std::string();
    const bool bUtf8Ansi = GetACP() == CP_UTF8;
    if (!bUtf8Ansi)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, pszWide, nWide, nullptr, 0, nullptr, &bUsedDefault);
    if (bUtf8Ansi || !bUsedDefault)
        return AnsiFromWide(pszWide);
    const int cb = WideCharToMultiByte(CP_UTF8, 0, pszWide, nWide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pszWide, nWide, &out[0], cb, nullptr, nullptr);
    return out;
}

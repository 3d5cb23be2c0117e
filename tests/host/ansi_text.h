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

#include "suite/base/text_conversion.h"

#include <windows.h>

namespace ravelbase {

namespace {

// The system's calls count in int.
constexpr size_t kMaxChars = 0x7FFFFFF;

} // namespace

std::wstring WideFromCodePage(std::string_view bytes, unsigned nCodePage)
{
    std::wstring wide;
    if (bytes.empty() || bytes.size() > kMaxChars)
        return wide;
    const int nBytes = static_cast<int>(bytes.size());
    const int cch = MultiByteToWideChar(nCodePage, 0, bytes.data(), nBytes, nullptr, 0);
    if (cch <= 0)
        return wide;
    wide.resize(static_cast<size_t>(cch));
    MultiByteToWideChar(nCodePage, 0, bytes.data(), nBytes, &wide[0], cch);
    return wide;
}

std::string CodePageFromWide(std::wstring_view wide, unsigned nCodePage)
{
    std::string bytes;
    if (wide.empty() || wide.size() > kMaxChars)
        return bytes;
    const int nWide = static_cast<int>(wide.size());
    const int cb = WideCharToMultiByte(nCodePage, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(cb));
    WideCharToMultiByte(nCodePage, 0, wide.data(), nWide, &bytes[0], cb, nullptr, nullptr);
    return bytes;
}

bool WideFromCodePageExactly(std::string_view bytes, unsigned nCodePage, std::wstring *pWide)
{
    pWide->clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > kMaxChars)
        return false;
    const int nBytes = static_cast<int>(bytes.size());
    const int cch = MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, bytes.data(), nBytes, nullptr, 0);
    if (cch <= 0)
        return false;
    pWide->resize(static_cast<size_t>(cch));
    MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, bytes.data(), nBytes, &(*pWide)[0], cch);
    return true;
}

bool AnsiFromWideExactly(std::wstring_view wide, std::string *pAnsi)
{
    pAnsi->clear();
    if (wide.empty())
        return true;
    if (wide.size() > kMaxChars)
        return false;
    const int nWide = static_cast<int>(wide.size());
    BOOL bDefaultUsed = FALSE;
    const int cb =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), nWide, nullptr, 0, nullptr, &bDefaultUsed);
    if (cb <= 0 || bDefaultUsed)
        return false;
    std::string ansi(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), nWide, &ansi[0], cb, nullptr, &bDefaultUsed);
    if (bDefaultUsed)
        return false;
    *pAnsi = ansi;
    return true;
}

} // namespace ravelbase

#include "output_text.h"

#include <windows.h>

namespace ravelhost {

namespace {

std::wstring WideFromAnsi(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (cch <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], cch);
    return wide;
}

std::string Utf8FromWide(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], cb, nullptr, nullptr);
    return utf8;
}

} // namespace

void WriteLine(FILE *pStream, const std::string &ansiText)
{
    WriteWideLine(pStream, WideFromAnsi(ansiText));
}

void WriteWideLine(FILE *pStream, const std::wstring &text)
{
    const std::wstring wide = text + L"\r\n";
    HANDLE hOutput = GetStdHandle(pStream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD dwMode = 0;
    if (hOutput && hOutput != INVALID_HANDLE_VALUE && GetConsoleMode(hOutput, &dwMode)) {
        // What the C runtime has buffered goes first, then the characters.
        std::fflush(pStream);
        DWORD cchWritten = 0;
        WriteConsoleW(hOutput, wide.data(), static_cast<DWORD>(wide.size()), &cchWritten, nullptr);
        return;
    }
    const std::string utf8 = Utf8FromWide(wide);
    // The stream is in text mode: it adds the CR before the LF itself.
    std::fwrite(utf8.data(), 1, utf8.size() >= 2 ? utf8.size() - 2 : utf8.size(), pStream);
    std::fputc('\n', pStream);
    std::fflush(pStream);
}

} // namespace ravelhost

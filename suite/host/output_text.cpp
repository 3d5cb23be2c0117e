#include "suite/host/output_text.h"
#include "suite/base/text_conversion.h"

#include <windows.h>

namespace ravelhost {

namespace {

} // namespace

void WriteLine(FILE *pStream, const std::string &ansiText)
{
    WriteWideLine(pStream, ravelbase::WideFromAnsi(ansiText));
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
    const std::string utf8 = ravelbase::Utf8FromWide(wide);
    // The stream is in text mode: it adds the CR before the LF itself.
    std::fwrite(utf8.data(), 1, utf8.size() >= 2 ? utf8.size() - 2 : utf8.size(), pStream);
    std::fputc('\n', pStream);
    std::fflush(pStream);
}

} // namespace ravelhost

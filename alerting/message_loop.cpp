#include "message_loop.h"

#include <cstdarg>
#include <cstdlib>

#include <ravelgate/ravelgate.h>

#include "support/foreign_call.h"
#include "support/unique_resource.h"

namespace ravelgate {

LONG RunMessageLoop()
{
    using ravelgate::CallForeign;
    MSG msg;
    for (;;) {
        // Both run window procedures of the thread, the host's and the
        // components' (GetMessage those of messages sent from elsewhere).
        const BOOL bGot = CallForeign([&] { return GetMessageA(&msg, nullptr, 0, 0); });
        if (bGot == 0)
            return static_cast<LONG>(msg.wParam);
        if (bGot == -1)
            return AlertAllow;
        TranslateMessage(&msg);
        CallForeign([&] { return DispatchMessageA(&msg); });
    }
}

LONG WINAPI AlertQuitCallback(LONG nCode, LONG nUnused)
{
    // Unsigned, so that negative codes fall outside the range.
    const DWORD dwCode = static_cast<DWORD>(nCode);
    if (dwCode < AlertStop || dwCode > AlertAllow)
        return 0;
    PostQuitMessage(nCode);
    return 1;
}

int LoadResourceText(HMODULE hModule, UINT nId, char *pszBuffer, int cbBuffer)
{
    if (!pszBuffer || cbBuffer <= 0)
        return 0;
    pszBuffer[0] = '\0';
    // Without the resource library there are no texts: a null module would
    // read the host executable's own string table.
    if (!hModule)
        return 0;
    return LoadStringA(hModule, nId, pszBuffer, cbBuffer);
}

DWORD FormatResourceMessage(HMODULE hModule, char *pszBuffer, DWORD cbBuffer, const char *pszIdOrText, ...)
{
    if (!pszBuffer || cbBuffer == 0)
        return 0;

    ravelgate::ScopedHeapText loaded;
    const char *pszFormat = pszIdOrText;
    if (IS_INTRESOURCE(pszIdOrText)) {
        loaded.Attach(static_cast<char *>(std::calloc(cbBuffer + 1, 1)));
        if (!loaded) {
            pszBuffer[0] = '\0';
            return 0;
        }
        LoadResourceText(hModule, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(pszIdOrText)), loaded.Get(),
                         static_cast<int>(cbBuffer));
        pszFormat = loaded.Get();
    }
    if (!pszFormat) {
        pszBuffer[0] = '\0';
        return 0;
    }

    va_list args;
    va_start(args, pszIdOrText);
    const DWORD nWritten = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, pszFormat, 0, 0, pszBuffer, cbBuffer, &args);
    va_end(args);
    // A text that does not fit stays empty rather than half written.
    if (nWritten == 0)
        pszBuffer[0] = '\0';
    return nWritten;
}

} // namespace ravelgate

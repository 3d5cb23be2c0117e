#include "alerting/sending_program.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "support/foreign_call.h"
#include "support/text_routines.h"

namespace ravelgate {

namespace {

// The version resource's text value, from the first translation it names,
// else from US English in Unicode or Windows Latin 1.
bool ReadFileDescription(const char *pszPath, char *pszText, size_t cbText)
{
    DWORD dwHandle = 0;
    const DWORD cbInfo = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (cbInfo == 0)
        return false;
    std::vector<BYTE> info(cbInfo);
    if (!GetFileVersionInfoA(pszPath, 0, cbInfo, info.data()))
        return false;
    char szQuery[64];
    std::vector<DWORD> translations;
    void *pValue = nullptr;
    UINT cbValue = 0;
    if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &pValue, &cbValue) && pValue &&
        cbValue >= sizeof(DWORD)) {
        const WORD *pWords = static_cast<const WORD *>(pValue);
        translations.push_back(MAKELONG(pWords[1], pWords[0]));
    }
    translations.push_back(0x040904B0);
    translations.push_back(0x040904E4);
    for (DWORD dwTranslation : translations) {
        std::snprintf(szQuery, sizeof szQuery, "\\StringFileInfo\\%08lX\\FileDescription",
                      static_cast<unsigned long>(dwTranslation));
        char *pszValue = nullptr;
        if (VerQueryValueA(info.data(), szQuery, reinterpret_cast<void **>(&pszValue), &cbValue) && pszValue &&
            cbValue > 0 && pszValue[0] != '\0') {
            std::snprintf(pszText, cbText, "%.*s", static_cast<int>(cbValue), pszValue);
            return pszText[0] != '\0';
        }
    }
    return false;
}

bool IsSpace(char c)
{
    return c == ' ';
}

} // namespace

void DescribeThisProcess(char *pszText, size_t cbText)
{
    if (!pszText || cbText == 0)
        return;
    pszText[0] = '\0';
    // One byte more than the length given: a truncated name is not always
    // terminated.
    char szPath[MAX_PATH + 1] = {};
    if (GetModuleFileNameA(nullptr, szPath, MAX_PATH) == 0)
        return;
    const char *pszBackslash = FindLastBackslashInCodePage(szPath, CP_ACP);
    const char *pszName = pszBackslash ? pszBackslash + 1 : szPath;
    char szDescription[kShownProgramCapacity * 2] = {};
    if (ReadFileDescription(szPath, szDescription, sizeof szDescription))
        std::snprintf(pszText, cbText, "%s (%s)", szDescription, pszName);
    else
        std::snprintf(pszText, cbText, "%s", pszName);
}

void NameSendingProgram(UINT nCodePage, const char *pszFromHost, char *pszShown)
{
    std::memset(pszShown, 0, kShownProgramCapacity);
    char szProcess[MAX_PATH * 2] = {};
    const char *pszText = pszFromHost;
    for (int nPass = 0; nPass < 2; ++nPass) {
        if (nPass == 1) {
            DescribeThisProcess(szProcess, sizeof szProcess);
            pszText = szProcess;
        }
        if (!pszText)
            continue;
        // Control characters would break the alert's lines or say more
        // than the host meant: each becomes a space.
        std::vector<char> clean;
        for (const char *p = pszText; *p; ++p)
            clean.push_back(static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F ? ' ' : *p);
        while (!clean.empty() && IsSpace(clean.back()))
            clean.pop_back();
        size_t nStart = 0;
        while (nStart < clean.size() && IsSpace(clean[nStart]))
            ++nStart;
        if (nStart == clean.size())
            continue;
        clean.push_back('\0');
        const char *pszClean = clean.data() + nStart;
        size_t nCopied = 0;
        while (pszClean[nCopied] != '\0') {
            const size_t nChar = CharBytesInCodePage(nCodePage, pszClean + nCopied);
            if (nCopied + nChar > kShownProgramChars)
                break; // a double-byte character at the edge is left out whole
            nCopied += nChar;
        }
        std::memcpy(pszShown, pszClean, nCopied);
        if (std::strlen(pszClean) > kShownProgramChars)
            std::memcpy(pszShown + nCopied, "...", 3);
        return;
    }
}

void ReadSendingProgram(MailItem *pMail, char *pszText, size_t cbText)
{
    if (!pszText || cbText == 0)
        return;
    std::memset(pszText, 0, cbText);
    if (!pMail || cbText < RAVELGATE_MAIL_TEXT_SIZE)
        return;
    char *pszBuffer = pszText;
    const HRESULT hr =
        CallForeign([&] { return pMail->GetText(MailPropertySendingProgram, &pszBuffer, RAVELGATE_MAIL_TEXT_SIZE); });
    // A host that does not know the property answers a failure; whatever it
    // wrote then is not its answer. An unterminated text is cut.
    if (FAILED(hr))
        pszText[0] = '\0';
    pszText[RAVELGATE_MAIL_TEXT_SIZE - 1] = '\0';
}

} // namespace ravelgate

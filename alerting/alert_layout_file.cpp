/*
 * Finds the alert layout file inside a resource library and reads widths and page sizes from it.
 * Each read builds a library URL from a module's folder, hands it to Extract, which has the HTML
 * dialog component copy the resource into a temporary file, and then queries that file with the
 * profile functions. The temporary path ties the steps together: an empty path means no file is
 * owned, and the destructor deletes whatever file the path names.
 */
#include "alert_layout_file.h"

#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ravelgate/ravelgate.h>

#include "detection/component.h"
#include "support/text_routines.h"
#include "support/foreign_call.h"
#include "support/unique_resource.h"

namespace ravelgate {

namespace {

constexpr DWORD kLayoutValueCapacity = 520;
constexpr size_t kLibraryUrlCapacity = 2 * MAX_PATH + 16;

// The first comma at or after psz, double-byte aware; null when none.
char *FindComma(char *psz)
{
    for (; *psz != '\0'; psz += CharBytesInCodePage(CP_ACP, psz)) {
        if (*psz == ',')
            return psz;
    }
    return nullptr;
}

// "width,height[,flag]": height only after a first comma, the flag on only
// when a third field starts with 1.
void ParsePageLayoutValue(char *pszValue, PageLayout *pLayout, int *pbOption)
{
    // "400,300,1" gives width 400, height 300 and option 1. "400" alone leaves nHeight as the
    // caller set it and the option at 0.
    char *pszHeight = nullptr;
    char *pszOption = nullptr;
    if (char *pszComma = FindComma(pszValue)) {
        *pszComma = '\0';
        pszHeight = pszComma + 1;
        if (char *pszSecond = FindComma(pszHeight)) {
            *pszSecond = '\0';
            pszOption = pszSecond + 1;
        }
    }
    if (pszHeight)
        pLayout->nHeight = std::atoi(pszHeight);
    *pbOption = (pszOption && pszOption[0] == '1') ? 1 : 0;
    pLayout->nWidth = std::atoi(pszValue);
}

} // namespace

bool BuildLibraryUrl(HMODULE hModule, const char *pszLibraryFile, char *pszFolder, char *pszUrl, size_t cbUrl)
{
    // Both outputs are emptied before any check, so a caller that ignores the result holds empty
    // strings, which Extract refuses.
    pszFolder[0] = '\0';
    if (cbUrl)
        pszUrl[0] = '\0';
    if (!pszLibraryFile || cbUrl == 0)
        return false;

    const DWORD nPath = GetModuleFileNameA(hModule, pszFolder, MAX_PATH);
    if (nPath == 0 || nPath >= MAX_PATH) {
        pszFolder[0] = '\0'; // a cut path names some other folder
        return false;
    }
    // In place; when there is no short form the long path still names the
    // same file.
    char szShort[MAX_PATH];
    const DWORD nShort = GetShortPathNameA(pszFolder, szShort, sizeof szShort);
    // On success nShort leaves out the terminating zero, hence the extra byte copied. A result as
    // large as the buffer or larger means the short path did not fit.
    if (nShort != 0 && nShort < sizeof szShort)
        std::memcpy(pszFolder, szShort, nShort + 1);

    if (char *pszBackslash = FindLastBackslash(pszFolder))
        *pszBackslash = '\0';

    const int nUrl = std::snprintf(pszUrl, cbUrl, "vxp://%s\\%s", pszFolder, pszLibraryFile);
    // snprintf returns the length the whole URL needs without its zero, so a result equal to cbUrl
    // already means the last character was cut.
    if (nUrl < 0 || static_cast<size_t>(nUrl) >= cbUrl) {
        pszUrl[0] = '\0';
        return false;
    }
    return true;
}

// Only the pointers are kept, so both strings must outlive the object.
AlertLayoutFile::AlertLayoutFile(const char *pszResourceName, const char *pszSection)
    : m_pszResourceName(pszResourceName), m_pszSection(pszSection)
{
    m_szTempPath[0] = '\0';
}

AlertLayoutFile::~AlertLayoutFile()
{
    RemoveTempFile();
}

void AlertLayoutFile::RemoveTempFile()
{
    if (m_szTempPath[0] != '\0') {
        DeleteFileA(m_szTempPath);
        m_szTempPath[0] = '\0';
    }
}

bool AlertLayoutFile::Extract(const char *pszFolder, const char *pszLibraryUrl)
{
    // This also catches a failed BuildLibraryUrl, whose result ReadWidth and ReadPageLayout do not
    // test themselves.
    if (!pszFolder || pszFolder[0] == '\0' || !pszLibraryUrl || pszLibraryUrl[0] == '\0')
        return false;
    if (m_szTempPath[0] != '\0')
        return true;

    ravelgate::ForeignPtr<HtmlDialog> html;
    void **ppHtml = html.ReceiveVoid();
    if (ravelgate::CallForeign([&] {
            return CoCreateInstance(CLSID_HtmlDialog, nullptr, kSuiteComponentContext, IID_HtmlDialog, ppHtml);
        }) < 0 ||
        !html)
        return false;

    ravelgate::ScopedBstr identity(SysAllocString(CallerIdentity));

    // The 3 covers the two colons and the terminating zero: a URL of 20 bytes and a name of 10
    // need 33.
    const size_t cbSource = std::strlen(pszLibraryUrl) + std::strlen(m_pszResourceName) + 3;
    ravelgate::ScopedHeapText source(static_cast<char *>(std::malloc(cbSource)));
    if (!source)
        return false;
    std::snprintf(source.Get(), cbSource, "%s::%s", pszLibraryUrl, m_pszResourceName);
    ravelgate::ScopedBstr sourceText(AnsiToBstr(source.Get()));

    char szTempFolder[MAX_PATH];
    const DWORD nTemp = GetTempPathA(sizeof szTempFolder, szTempFolder);
    if (nTemp == 0 || nTemp >= sizeof szTempFolder)
        return false;
    // With 0 as the unique number, Windows creates the file as well as naming it, so from here on
    // the object has a file to delete. On failure the path is emptied again, so that
    // RemoveTempFile has nothing to act on.
    if (GetTempFileNameA(szTempFolder, kLayoutTempPrefix, 0, m_szTempPath) == 0) {
        m_szTempPath[0] = '\0';
        return false;
    }
    ravelgate::ScopedBstr target(AnsiToBstr(m_szTempPath));
    if (!identity.Get() || !sourceText.Get() || !target.Get())
        return false; // the destructor still removes the file just made

    const HRESULT hr =
        ravelgate::CallForeign([&] { return html->ExtractResource(identity.Get(), sourceText.Get(), target.Get()); });
    // Stricter than SUCCEEDED: a success code such as S_FALSE counts as a failed extraction.
    return hr == S_OK;
}

bool AlertLayoutFile::ReadWidth(const char *pszLibraryFile, const char *pszSection, LONG *pnWidth, HMODULE hModule)
{
    char szFolder[MAX_PATH];
    char szUrl[kLibraryUrlCapacity];
    BuildLibraryUrl(hModule, pszLibraryFile, szFolder, szUrl, sizeof szUrl);
    if (!Extract(szFolder, szUrl))
        return false;

    // A missing key reads as 0, which is stored in *pnWidth and reported as false. The section is
    // the parameter, not the one given to the constructor.
    const LONG nWidth = static_cast<LONG>(GetPrivateProfileIntA(pszSection, "width", 0, m_szTempPath));
    *pnWidth = nWidth;
    return nWidth > 0;
}

bool AlertLayoutFile::ReadPageLayout(const char *pszPageName, const char *pszLibraryFile, PageLayout *pLayout,
                                     int *pbOption, LONG nDefaultWidth, LONG nDefaultHeight, HMODULE hModule)
{
    char szFolder[MAX_PATH];
    char szUrl[kLibraryUrlCapacity];
    BuildLibraryUrl(hModule, pszLibraryFile, szFolder, szUrl, sizeof szUrl);
    if (!Extract(szFolder, szUrl)) {
        pLayout->x = 0;
        pLayout->y = 0;
        pLayout->nWidth = nDefaultWidth;
        pLayout->nHeight = nDefaultHeight;
        *pbOption = 1;
        return false;
    }

    // The zeros are the "not given" marks tested after parsing, because the parser leaves nHeight
    // alone when there is no comma.
    pLayout->x = 0;
    pLayout->y = 0;
    pLayout->nWidth = 0;
    pLayout->nHeight = 0;
    *pbOption = 0;

    char szValue[kLayoutValueCapacity];
    GetPrivateProfileStringA(m_pszSection, pszPageName, "", szValue, sizeof szValue, m_szTempPath);
    if (szValue[0] != '\0')
        ParsePageLayoutValue(szValue, pLayout, pbOption);

    // One zero replaces both sizes, so "400" yields the default width too, not 400 with a default
    // height. The option becomes 1 even if the value's third field said 0.
    if (pLayout->nWidth == 0 || pLayout->nHeight == 0) {
        pLayout->nWidth = nDefaultWidth;
        pLayout->nHeight = nDefaultHeight;
        *pbOption = 1;
    }
    return true;
}

} // namespace ravelgate

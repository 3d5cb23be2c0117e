// Reader of the alert layout file stored inside a resource library. The
// profile functions read only real files, so the file is first copied out
// of the library into a temporary file, which the reader deletes again.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr const char *kLayoutFileName = "config.ini";
constexpr const char *kLayoutLibraryFile = "Ravelpack.dll"; // the library that holds it
constexpr const char *kLayoutPageSection = "HtmlInfo";
constexpr const char *kSlideAlertSection = "Tolvaran_SlideAlert";
constexpr const char *kLayoutTempPrefix = "vxm";

// Position and size of an HTML page; a read always leaves x and y at 0.
struct PageLayout
{
    LONG x;
    LONG y;
    LONG nWidth;
    LONG nHeight;
};

// "vxp://<short folder of hModule's file>\<pszLibraryFile>" into pszUrl
// (capacity cbUrl), the module's folder into pszFolder (MAX_PATH bytes).
// A null module stands for the process's main executable. true on success.
bool BuildLibraryUrl(HMODULE hModule, const char *pszLibraryFile, char *pszFolder, char *pszUrl, size_t cbUrl);

class AlertLayoutFile
{
public:
    AlertLayoutFile(const char *pszResourceName, const char *pszSection);
    ~AlertLayoutFile();
    AlertLayoutFile(const AlertLayoutFile &) = delete;
    AlertLayoutFile &operator=(const AlertLayoutFile &) = delete;

    // True when the layout file is available in the temporary file. Extracts at
    // most once; later calls reuse the same copy.
    bool Extract(const char *pszFolder, const char *pszLibraryUrl);

    // Key "width" of pszSection. *pnWidth gets the value read whatever it
    // is; true only when it is greater than 0. On a failed extraction *pnWidth
    // is left untouched and the result is 0.
    bool ReadWidth(const char *pszLibraryFile, const char *pszSection, LONG *pnWidth, HMODULE hModule);

    // "width,height[,flag]" under the page's key. Fills *pLayout and
    // *pbOption in every case (defaults with the flag on when the value is
    // missing or invalid); 0 only when the file could not be extracted.
    bool ReadPageLayout(const char *pszPageName, const char *pszLibraryFile, PageLayout *pLayout, int *pbOption,
                        LONG nDefaultWidth, LONG nDefaultHeight, HMODULE hModule);

    // Deletes the temporary copy, if one was named; safe to call twice.
    void RemoveTempFile();

    const char *TempPath() const { return m_szTempPath; }

private:
    const char *m_pszResourceName;
    const char *m_pszSection;
    char m_szTempPath[MAX_PATH];
};

} // namespace ravelgate

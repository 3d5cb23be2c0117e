/*
 * Copies a rectangle of the screen into a 24-bit DIB section and writes it out as a .bmp file. A
 * window is saved by its screen rectangle, so whatever covers it is in the picture too. The pixels
 * move to a vector first, so the GDI objects are gone before the file is opened.
 */
#include "common/screenshot.h"

#include "common/bin_folder.h"
#include "support/gdi_owners.h"
#include "support/unique_resource.h"

#include <vector>

namespace {

// The screen's device context for a scope.
class ScreenDc
{
public:
    ScreenDc() : m_hdc(GetDC(nullptr)) {}
    ~ScreenDc()
    {
        if (m_hdc)
            ReleaseDC(nullptr, m_hdc);
    }
    ScreenDc(const ScreenDc &) = delete;
    ScreenDc &operator=(const ScreenDc &) = delete;
    HDC Get() const { return m_hdc; }

private:
    HDC m_hdc;
};

bool WriteAll(HANDLE hFile, const void *pData, DWORD cbData)
{
    DWORD cbWritten = 0;
    // A short write counts as a failure too.
    return WriteFile(hFile, pData, cbData, &cbWritten, nullptr) && cbWritten == cbData;
}

} // namespace

std::string ScreenshotFolder()
{
    const std::string folder = BinFolder() + "..\\test-screens\\";
    // The result is ignored because the call also fails when the folder already exists.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool SaveScreenshot(const RECT &rc, const std::string &path)
{
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    if (cx <= 0 || cy <= 0)
        return false;
    // For example, cx = 5 needs 15 bytes; 15 + 3 = 18, masked down to 16.
    const DWORD cbRow = (static_cast<DWORD>(cx) * 3 + 3) & ~3u; // rows padded to 4 bytes
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = cy; // bottom-up, as the file stores it
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    bmi.bmiHeader.biSizeImage = cbRow * static_cast<DWORD>(cy);

    std::vector<BYTE> pixels;
    {
        ScreenDc screen;
        void *pBits = nullptr;
        ravelgate::ScopedGdiObject dib(CreateDIBSection(screen.Get(), &bmi, DIB_RGB_COLORS, &pBits, nullptr, 0));
        ravelgate::ScopedMemoryDc dc(CreateCompatibleDC(screen.Get()));
        if (!dib || !dc || !pBits)
            return false;
        // Declared last and so destroyed first, before the DC and the bitmap it refers to.
        ravelgate::ScopedSelection selected(dc.Get(), dib.Get());
        if (!BitBlt(dc.Get(), 0, 0, cx, cy, screen.Get(), rc.left, rc.top, SRCCOPY))
            return false;
        // GDI may batch the blit; the bits must not be read directly until it is flushed.
        GdiFlush();
        const BYTE *p = static_cast<const BYTE *>(pBits);
        // pBits dies with the DIB section at the end of this scope, hence the copy.
        pixels.assign(p, p + bmi.bmiHeader.biSizeImage);
    }

    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42; // "BM"
    // The pixels follow both headers: 14 + 40 = 54 bytes in.
    header.bfOffBits = sizeof header + sizeof bmi.bmiHeader;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    ravelgate::ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return file && WriteAll(file.Get(), &header, sizeof header) &&
           WriteAll(file.Get(), &bmi.bmiHeader, sizeof bmi.bmiHeader) &&
           WriteAll(file.Get(), pixels.data(), static_cast<DWORD>(pixels.size()));
}

std::string SaveWindowScreenshot(HWND hWnd, const char *pszName)
{
    RECT rc = {};
    if (!GetWindowRect(hWnd, &rc))
        return std::string();
    const std::string path = ScreenshotFolder() + pszName + ".bmp";
    return SaveScreenshot(rc, path) ? path : std::string();
}

// The alert images: loaded as the module loads them (LoadImage, no flags,
// own size), of the sizes the slide alert expects, and with masks that
// leave the background around the picture untouched.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "resource_test_support.h"
#include "resources/resource_ids.h"

namespace {

using restest::ScopedGdiObject;
using restest::ScopedIcon;
using restest::ScopedMemoryDc;

struct IconCase
{
    const char *pszLibrary;
    UINT nId;
    int nSize;
};

const IconCase kIcons[] = {
    {"Ravelpack.dll", IDI_ALERT_STOP_SMALL, 16},
    {"Hullpack.dll", IDI_HULLPACK_ALLOW, 16},
    {"Hullpack.dll", IDI_HULLPACK_DETAILS, 16},
    {"Hullpack.dll", IDI_HULLPACK_LARGE, 32},
};

const COLORREF kBackground = RGB(255, 0, 255);

// Draws an icon (DI_NORMAL) or its mask alone (DI_MASK) onto a background of
// kBackground and returns the pixels, top-down, as COLORREFs.
std::vector<COLORREF> Draw(HICON hIcon, int nSize, UINT nFlags)
{
    ScopedMemoryDc dc(CreateCompatibleDC(nullptr));
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = nSize;
    info.bmiHeader.biHeight = -nSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *pBits = nullptr;
    ScopedGdiObject dib(CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &pBits, nullptr, 0));
    if (!dc || !dib || pBits == nullptr)
        return {};
    HGDIOBJ hOld = SelectObject(dc.Get(), dib.Get());
    HBRUSH hBrush = CreateSolidBrush(kBackground);
    RECT all = {0, 0, nSize, nSize};
    FillRect(dc.Get(), &all, hBrush);
    DeleteObject(hBrush);
    DrawIconEx(dc.Get(), 0, 0, hIcon, nSize, nSize, 0, nullptr, nFlags);
    GdiFlush();
    std::vector<COLORREF> pixels;
    const DWORD *pPixel = static_cast<const DWORD *>(pBits);
    for (int i = 0; i < nSize * nSize; ++i) // 0x00RRGGBB
        pixels.push_back(RGB((pPixel[i] >> 16) & 0xFF, (pPixel[i] >> 8) & 0xFF, pPixel[i] & 0xFF));
    SelectObject(dc.Get(), hOld);
    return pixels;
}

SIZE BitmapSize(HBITMAP hBitmap)
{
    BITMAP bitmap = {};
    if (hBitmap == nullptr || GetObjectA(hBitmap, sizeof(bitmap), &bitmap) == 0)
        return SIZE{0, 0};
    return SIZE{bitmap.bmWidth, bitmap.bmHeight};
}

TEST(AlertImages, IconsLoadInTheirOwnSizeWithAMask)
{
    for (const IconCase &c : kIcons) {
        ravelgate::ScopedLibrary library(restest::LoadLikeModule(c.pszLibrary));
        ASSERT_TRUE(library) << c.pszLibrary;
        ScopedIcon icon(static_cast<HICON>(LoadImageA(library.Get(), MAKEINTRESOURCEA(c.nId), IMAGE_ICON, 0, 0, 0)));
        ASSERT_TRUE(icon) << "icon " << c.nId << " of " << c.pszLibrary;

        ICONINFO iconInfo = {};
        ASSERT_TRUE(GetIconInfo(icon.Get(), &iconInfo)) << "icon " << c.nId;
        ScopedGdiObject colour(iconInfo.hbmColor), mask(iconInfo.hbmMask);
        EXPECT_TRUE(iconInfo.fIcon);
        ASSERT_TRUE(colour) << "icon " << c.nId << " has no colour image";
        SIZE colourSize = BitmapSize(iconInfo.hbmColor);
        SIZE maskSize = BitmapSize(iconInfo.hbmMask);
        EXPECT_EQ(c.nSize, colourSize.cx) << "icon " << c.nId;
        EXPECT_EQ(c.nSize, colourSize.cy) << "icon " << c.nId;
        EXPECT_EQ(c.nSize, maskSize.cx) << "icon " << c.nId;
        EXPECT_EQ(c.nSize, maskSize.cy) << "icon " << c.nId;
    }
}

TEST(AlertImages, IconsDrawAShapeOnAnUntouchedBackground)
{
    for (const IconCase &c : kIcons) {
        ravelgate::ScopedLibrary library(restest::LoadLikeModule(c.pszLibrary));
        ASSERT_TRUE(library) << c.pszLibrary;
        ScopedIcon icon(
            static_cast<HICON>(LoadImageA(library.Get(), MAKEINTRESOURCEA(c.nId), IMAGE_ICON, c.nSize, c.nSize, 0)));
        ASSERT_TRUE(icon) << "icon " << c.nId;
        std::vector<COLORREF> pixels = Draw(icon.Get(), c.nSize, DI_NORMAL);
        ASSERT_EQ(static_cast<size_t>(c.nSize * c.nSize), pixels.size());
        // Systems without alpha blending draw through the mask: it must
        // cover exactly the pixels the image covers. DI_MASK alone copies the
        // mask, white where the icon is transparent.
        std::vector<COLORREF> masked = Draw(icon.Get(), c.nSize, DI_MASK);
        ASSERT_EQ(pixels.size(), masked.size());
        int nMismatches = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            nMismatches += (pixels[i] == kBackground) != (masked[i] == RGB(255, 255, 255));
        EXPECT_EQ(0, nMismatches) << "icon " << c.nId << ": mask and image differ";

        int nLast = c.nSize - 1;
        const int corners[] = {0, nLast, nLast * c.nSize, nLast * c.nSize + nLast};
        for (int nCorner : corners)
            EXPECT_EQ(kBackground, pixels[nCorner]) << "icon " << c.nId << " covers corner " << nCorner;
        int nDrawn = 0;
        for (COLORREF pixel : pixels)
            nDrawn += pixel != kBackground;
        // A clean symbol covers a fair part of its square, never all of it.
        EXPECT_GT(nDrawn, c.nSize * c.nSize / 5) << "icon " << c.nId;
        EXPECT_LT(nDrawn, c.nSize * c.nSize) << "icon " << c.nId;
    }
}

TEST(AlertImages, PictureBitmapLoadsAndOutlivesItsLibrary)
{
    ScopedGdiObject picture;
    {
        ravelgate::ScopedLibrary library(restest::LoadLikeModule("Hullpack.dll"));
        ASSERT_TRUE(library);
        picture.Attach(LoadImageA(library.Get(), MAKEINTRESOURCEA(IDB_HULLPACK_ALERT_PICTURE), IMAGE_BITMAP, 0, 0, 0));
        ASSERT_TRUE(picture) << "bitmap 39, error " << GetLastError();
    }
    // The module frees Hullpack.dll right after loading its images.
    SIZE size = BitmapSize(static_cast<HBITMAP>(picture.Get()));
    EXPECT_GE(size.cx, 32);
    EXPECT_GE(size.cy, 32);

    // Not blank: the picture has more than one colour.
    ScopedMemoryDc dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    HGDIOBJ hOld = SelectObject(dc.Get(), picture.Get());
    COLORREF corner = GetPixel(dc.Get(), 0, 0);
    COLORREF centre = GetPixel(dc.Get(), size.cx / 2, size.cy / 2);
    SelectObject(dc.Get(), hOld);
    EXPECT_NE(corner, centre);
}

} // namespace

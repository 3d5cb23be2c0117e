// The alert images: loaded once from Hullpack.dll and the resource library
// found beside the binary, freed, and loaded again after a free.
#include "module/process_attach.h"
#include "support/process_globals.h"
#include "support/icon_set.h"

#include <gtest/gtest.h>

#include <string>

using namespace ravelgate;

namespace {

// This test binary lies in bin/ beside Ravelpack.dll and Hullpack.dll, so
// attaching with its own handle sets the globals as the module's would.
class IconSetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Attaches only while AttachCount is 0, so an attach that has already been made in this
        // process is not repeated.
        if (AttachCount == 0)
            OnProcessAttach(GetModuleHandleA(nullptr));
    }
    void SetUp() override
    {
        ASSERT_NE(ModuleShortPath[0], '\0') << "Ravelpack.dll not found beside the test";
        ASSERT_NE(ResourceLibrary, nullptr);
        // LoadIconSet keeps images that are already loaded, so anything left by an earlier test
        // would hide a load that does nothing. Each test therefore starts from an empty set.
        FreeIconSet();
    }
    void TearDown() override { FreeIconSet(); }
};

// Returns {-1, -1} when the handle cannot be queried, which no expected size matches. A bitmap
// reports its size directly; an icon is measured through the bitmaps that GetIconInfo hands out.
SIZE ImageSize(HANDLE hImage, bool bIcon)
{
    SIZE size = {-1, -1};
    BITMAP bm = {};
    if (!bIcon) {
        if (GetObjectA(hImage, sizeof bm, &bm))
            size = {bm.bmWidth, bm.bmHeight};
        return size;
    }
    ICONINFO info = {};
    if (!GetIconInfo(static_cast<HICON>(hImage), &info))
        return size;
    // A monochrome icon has no colour bitmap. Its mask then holds two images stacked on each
    // other, so a 32x32 icon has a 32x64 mask and the height must be halved.
    HBITMAP hbm = info.hbmColor ? info.hbmColor : info.hbmMask;
    if (GetObjectA(hbm, sizeof bm, &bm))
        size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
    // GetIconInfo creates these bitmaps for the caller, so without the deletes each measured icon
    // would leak GDI objects.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return size;
}

TEST_F(IconSetTest, LoadsAllFiveImagesWithTheirKindsAndSizes)
{
    ASSERT_TRUE(LoadIconSet());
    struct
    {
        int nIndex;
        bool bIcon;
        LONG nSize;
    } expected[] = {
        {IconPicture, false, 0},    {IconDetailsButton, true, 16}, {IconAllowButton, true, 16},
        {IconStopButton, true, 16}, {IconLarge, true, 32},
    };
    for (const auto &e : expected) {
        ASSERT_NE(IconSet[e.nIndex], nullptr) << "index " << e.nIndex;
        // The picture's nSize of 0 is a filler and is not compared: any bitmap with a positive
        // width and height passes.
        if (!e.bIcon) {
            EXPECT_EQ(GetObjectType(IconSet[e.nIndex]), static_cast<DWORD>(OBJ_BITMAP));
            SIZE size = ImageSize(IconSet[e.nIndex], false);
            EXPECT_GT(size.cx, 0);
            EXPECT_GT(size.cy, 0);
            continue;
        }
        SIZE size = ImageSize(IconSet[e.nIndex], true);
        EXPECT_EQ(size.cx, e.nSize) << "index " << e.nIndex;
        EXPECT_EQ(size.cy, e.nSize) << "index " << e.nIndex;
    }
    // The images are our own copies: the library is gone again.
    EXPECT_EQ(GetModuleHandleA("Hullpack.dll"), nullptr);
}

TEST_F(IconSetTest, SecondLoadKeepsTheFirstImages)
{
    ASSERT_TRUE(LoadIconSet());
    // Handles are compared, not pixels: while the first images are alive, another copy would have
    // a handle of its own.
    HANDLE first[kIconSetSize];
    for (int i = 0; i < kIconSetSize; ++i)
        first[i] = IconSet[i];
    ASSERT_TRUE(LoadIconSet());
    for (int i = 0; i < kIconSetSize; ++i)
        EXPECT_EQ(IconSet[i], first[i]) << "index " << i << " was loaded again";
}

TEST_F(IconSetTest, FreeOnEmptySetSucceeds)
{
    for (int i = 0; i < kIconSetSize; ++i)
        ASSERT_EQ(IconSet[i], nullptr);
    EXPECT_TRUE(FreeIconSet());
}

TEST_F(IconSetTest, FreeReleasesEveryImageAndLoadAfterFreeReloads)
{
    ASSERT_TRUE(LoadIconSet());
    // The handles are saved before the free because FreeIconSet clears the slots, and the checks
    // below need the old values.
    HANDLE hPicture = IconSet[IconPicture];
    HANDLE hLarge = IconSet[IconLarge];
    EXPECT_TRUE(FreeIconSet());
    for (int i = 0; i < kIconSetSize; ++i)
        EXPECT_EQ(IconSet[i], nullptr) << "index " << i;
    // Freed for real: the bitmap handle no longer names an object.
    EXPECT_EQ(GetObjectType(hPicture), 0u);
    ICONINFO info = {};
    EXPECT_FALSE(GetIconInfo(static_cast<HICON>(hLarge), &info));

    ASSERT_TRUE(LoadIconSet());
    for (int i = 0; i < kIconSetSize; ++i)
        EXPECT_NE(IconSet[i], nullptr) << "index " << i << " missing after reload";
}

// Runs with ModuleShortPath replaced, and puts it back.
class ShortPathOverride
{
public:
    explicit ShortPathOverride(const std::string &path)
    {
        // The old path must be saved before it is overwritten. The destructor puts it back, also
        // when a failed ASSERT leaves the scope early.
        lstrcpynA(m_szSaved, ModuleShortPath, kModulePathCapacity);
        lstrcpynA(ModuleShortPath, path.c_str(), kModulePathCapacity);
    }
    ~ShortPathOverride() { lstrcpynA(ModuleShortPath, m_szSaved, kModulePathCapacity); }

private:
    char m_szSaved[kModulePathCapacity];
};

TEST_F(IconSetTest, MissingLibrariesLoadNothingAndTheNextCallTriesAgain)
{
    {
        ShortPathOverride empty("");
        EXPECT_FALSE(LoadIconSet());
    }
    char szTemp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, szTemp), 0u);
    {
        // A folder without Hullpack.dll.
        ShortPathOverride elsewhere(std::string(szTemp) + "Ravelpack.dll");
        EXPECT_FALSE(LoadIconSet());
    }
    // Neither failed load may leave a partly filled set behind.
    for (int i = 0; i < kIconSetSize; ++i)
        EXPECT_EQ(IconSet[i], nullptr);
    // Both overrides have ended by now, so this load uses the real path again.
    EXPECT_TRUE(LoadIconSet()) << "a failed load must not count as loaded";
    EXPECT_NE(IconSet[IconLarge], nullptr);
}

} // namespace

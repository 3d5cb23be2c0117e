// Reads each shipped binary's VERSIONINFO back as a user's Explorer would
// (version.dll) and runs each tool with --version.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace {

// Compares the version resources of the files in kShipped with the version macros of this build,
// then checks what the command line tools print. VersionBlock copies a file's resource into memory
// and answers queries from that copy, while VersionResourceCount opens the file separately and
// counts resources through two nested callbacks. The first two tests walk kShipped, so a new
// binary needs a row there; the last test has its own list of tools. The four numbers here run
// from the most significant part to the least.
const WORD kVersion[4] = {RAVELGATE_VERSION_NUMBERS};

// Path and name are separate because a file may sit in a subdirectory, as Tessaran.DLL does, while
// its resource holds the bare name. The name is compared with case, so the spelling in the table
// matters.
struct ShippedFile
{
    const char *pszPath;     // beside the test binary
    const char *pszFileName; // OriginalFilename
    DWORD dwFileType;
};

const ShippedFile kShipped[] = {
    {"Tolvaran.dll", "Tolvaran.dll", VFT_DLL},           {"Ravelpack.dll", "Ravelpack.dll", VFT_DLL},
    {"Hullpack.dll", "Hullpack.dll", VFT_DLL},           {"RavelSettings.dll", "RavelSettings.dll", VFT_DLL},
    {"tessaran\\Tessaran.DLL", "Tessaran.DLL", VFT_DLL}, {"RavelDialog.dll", "RavelDialog.dll", VFT_DLL},
    {"ravelhost.exe", "ravelhost.exe", VFT_APP},         {"ravelctl.exe", "ravelctl.exe", VFT_APP},
    {"ravelprobe.exe", "ravelprobe.exe", VFT_APP},       {"ravelproxy.exe", "ravelproxy.exe", VFT_APP},
};

// Owns the raw resource bytes. What Fixed returns points into them and is valid only as long as
// this object lives. An empty buffer stands for a failed load, so check Loaded before querying.
class VersionBlock
{
public:
    explicit VersionBlock(const std::string &path)
    {
        DWORD dwHandle = 0;
        const DWORD cb = GetFileVersionInfoSizeA(path.c_str(), &dwHandle);
        if (cb == 0)
            return;
        m_data.resize(cb);
        // The buffer already has its full size here, so without clearing it a failed read would
        // pass for a loaded block of zeros.
        if (!GetFileVersionInfoA(path.c_str(), 0, cb, m_data.data()))
            m_data.clear();
    }
    bool Loaded() const { return !m_data.empty(); }

    const VS_FIXEDFILEINFO *Fixed()
    {
        void *pValue = nullptr;
        UINT cb = 0;
        // The root query yields the fixed part. The size check keeps a short block from being read
        // past its end as a full structure; the signature is left to the caller.
        if (!VerQueryValueA(m_data.data(), "\\", &pValue, &cb) || cb < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO *>(pValue);
    }

    // The string table named by the first Translation entry, as readers find it.
    bool String(const char *pszName, std::string *pValue)
    {
        void *pTranslation = nullptr;
        UINT cb = 0;
        // One entry is a language and a code page, two WORDs or 4 bytes. Further entries may
        // follow and are ignored.
        if (!VerQueryValueA(m_data.data(), "\\VarFileInfo\\Translation", &pTranslation, &cb) || cb < 2 * sizeof(WORD))
            return false;
        const WORD *pwLangCodePage = static_cast<const WORD *>(pTranslation);
        // The fixed parts of the query take 25 characters, which leaves room for a name of up to
        // 70 and the terminator. wsprintfA is not told the buffer size, so longer names need a
        // larger array.
        char szQuery[96];
        wsprintfA(szQuery, "\\StringFileInfo\\%04x%04x\\%s", pwLangCodePage[0], pwLangCodePage[1], pszName);
        void *pText = nullptr;
        // A value without text counts as missing, and the caller's string is then left as it was.
        if (!VerQueryValueA(m_data.data(), szQuery, &pText, &cb) || cb == 0)
            return false;
        pValue->assign(static_cast<const char *>(pText));
        return true;
    }

private:
    std::vector<BYTE> m_data;
};

// Called once for each language of a resource. lParam carries the address of the counter in
// VersionResourceCount, and TRUE keeps the enumeration going.
BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR lParam)
{
    ++*reinterpret_cast<int *>(lParam);
    return TRUE;
}

// Adds nothing itself but counts the languages under each name, so one name in two languages gives
// 2, just as two names in one language each do.
BOOL CALLBACK CountName(HMODULE hModule, LPCSTR pszType, LPSTR pszName, LONG_PTR lParam)
{
    EnumResourceLanguagesA(hModule, pszType, pszName, CountLanguage, lParam);
    return TRUE;
}

// A second VERSIONINFO (another name or language) would leave readers to
// pick one of two versions.
int VersionResourceCount(const std::string &path)
{
    // Opened as data only, so no code of the binary runs and its imports are not resolved. This
    // lets executables be examined in the same way as DLLs.
    const ravelgate::ScopedLibrary hModule(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    // Keeps a file that cannot be opened apart from one that opens but has no version resource,
    // which gives 0.
    if (!hModule)
        return -1;
    int nCount = 0;
    EnumResourceNamesA(hModule.Get(), MAKEINTRESOURCEA(16) /* RT_VERSION */, CountName,
                       reinterpret_cast<LONG_PTR>(&nCount));
    return nCount;
}

TEST(VersionResource, EveryShippedBinaryCarriesTheBuildsVersion)
{
    for (const ShippedFile &file : kShipped) {
        SCOPED_TRACE(file.pszPath);
        VersionBlock block(SiblingPath(file.pszPath));
        // A failed assertion ends the whole test, so files further down the table are not examined
        // in that run.
        ASSERT_TRUE(block.Loaded()) << "no version resource, error " << GetLastError();
        EXPECT_EQ(1, VersionResourceCount(SiblingPath(file.pszPath)));

        const VS_FIXEDFILEINFO *pFixed = block.Fixed();
        ASSERT_NE(nullptr, pFixed);
        EXPECT_EQ(0xFEEF04BDu, pFixed->dwSignature);
        const DWORD dwMS = MAKELONG(kVersion[1], kVersion[0]);
        const DWORD dwLS = MAKELONG(kVersion[3], kVersion[2]);
        EXPECT_EQ(dwMS, pFixed->dwFileVersionMS);
        EXPECT_EQ(dwLS, pFixed->dwFileVersionLS);
        EXPECT_EQ(dwMS, pFixed->dwProductVersionMS);
        EXPECT_EQ(dwLS, pFixed->dwProductVersionLS);
        EXPECT_EQ(file.dwFileType, pFixed->dwFileType);

        std::string fileName(file.pszFileName);
        // InternalName is the file name up to its last dot, so Tessaran.DLL gives Tessaran.
        struct Expected
        {
            const char *pszName;
            std::string value; // empty: any text, but some
        } expected[] = {
            {"FileVersion", RAVELGATE_VERSION_QUAD},
            {"ProductVersion", RAVELGATE_VERSION},
            {"CompanyName", "Ravelgate"},
            {"ProductName", "Ravelgate"},
            {"OriginalFilename", fileName},
            {"InternalName", fileName.substr(0, fileName.rfind('.'))},
            {"FileDescription", ""},
        };
        for (const Expected &e : expected) {
            std::string value;
            ASSERT_TRUE(block.String(e.pszName, &value)) << e.pszName;
            if (e.value.empty())
                EXPECT_NE("", value) << e.pszName;
            else
                EXPECT_EQ(e.value, value) << e.pszName;
        }
        std::string copyright;
        ASSERT_TRUE(block.String("LegalCopyright", &copyright));
        EXPECT_NE(std::string::npos, copyright.find("Ravelgate")) << copyright;
    }
}

// Each file says what it is: no two share a description.
TEST(VersionResource, DescriptionsTellTheFilesApart)
{
    std::vector<std::string> seen;
    for (const ShippedFile &file : kShipped) {
        VersionBlock block(SiblingPath(file.pszPath));
        std::string description;
        ASSERT_TRUE(block.String("FileDescription", &description)) << file.pszPath;
        // Compares with every description gathered so far, which covers each pair of files once.
        for (const std::string &other : seen)
            EXPECT_NE(other, description) << file.pszPath;
        seen.push_back(description);
    }
}

TEST(VersionResource, EveryToolPrintsTheVersion)
{
    // Names come without the extension because they serve twice, in the path to run and as the
    // first word of the expected output.
    for (const char *pszTool : {"ravelhost", "ravelctl", "ravelprobe", "ravelproxy"}) {
        SCOPED_TRACE(pszTool);
        std::string output;
        const int nExit = RunChild(SiblingPath((std::string(pszTool) + ".exe").c_str()), "--version", &output);
        EXPECT_EQ(0, nExit);
        // Text-mode standard output: the line may end in CR LF.
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        // The whole output is compared, so a banner or a second line would fail. The version macro
        // has to be a string literal, since it is joined with the literals on either side.
        EXPECT_EQ(std::string(pszTool) + " " RAVELGATE_VERSION "\n", output);
    }
}

} // namespace

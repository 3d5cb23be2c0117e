// The two files stored in Ravelpack.dll, found the way the HTML dialog
// component finds them: by file name, as type 23, in the library opened as a
// data file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "resource_test_support.h"
#include "resources/resource_ids.h"

namespace {

using restest::ResourceBytes;

class EmbeddedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library.Attach(restest::LoadAsDataFile("Ravelpack.dll"));
        ASSERT_TRUE(m_library) << "Ravelpack.dll did not load as a data file";
    }

    std::string Stored(const char *pszName) const
    {
        return ResourceBytes(m_library.Get(), pszName, MAKEINTRESOURCEA(RAVELGATE_RT_HTML));
    }

    ravelgate::ScopedLibrary m_library;
};

struct StoredFile
{
    const char *pszName;
    const char *pszSource;
};

TEST_F(EmbeddedFiles, AreStoredByNameAsTheirCurrentSources)
{
    const StoredFile files[] = {
        {RAVELGATE_LAYOUT_FILE_NAME, "resources/ravelpack/config.ini"},
        {RAVELGATE_ALERT_PAGE_NAME, "resources/ravelpack/Ravelgate.html"},
        // Resource names do not depend on case.
        {"CONFIG.INI", "resources/ravelpack/config.ini"},
        {"ravelgate.HTML", "resources/ravelpack/Ravelgate.html"},
    };
    for (const StoredFile &f : files) {
        std::string stored = Stored(f.pszName);
        EXPECT_FALSE(stored.empty()) << f.pszName << " not found as type 23";
        std::string source = restest::SourceFileBytes(f.pszSource);
        ASSERT_FALSE(source.empty()) << "cannot read " << f.pszSource;
        // A stale library would still hold an earlier copy.
        EXPECT_EQ(source, stored) << f.pszName;
    }
    EXPECT_TRUE(Stored("Missing.html").empty());
}

// Writes the stored layout file out and reads it back with the profile
// functions, exactly as the alert does with its extracted copy.
class ExtractedLayoutFile : public EmbeddedFiles
{
protected:
    void SetUp() override
    {
        EmbeddedFiles::SetUp();
        char szFolder[MAX_PATH] = {};
        ASSERT_NE(0u, GetTempPathA(sizeof(szFolder), szFolder));
        char szPath[MAX_PATH] = {};
        ASSERT_NE(0u, GetTempFileNameA(szFolder, "rvt", 0, szPath));
        m_path = szPath;
        std::string content = Stored(RAVELGATE_LAYOUT_FILE_NAME);
        ASSERT_FALSE(content.empty());
        ravelgate::ScopedHandle file(
            CreateFileA(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD nWritten = 0;
        ASSERT_TRUE(WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &nWritten, nullptr));
        ASSERT_EQ(content.size(), nWritten);
    }

    void TearDown() override
    {
        if (!m_path.empty())
            DeleteFileA(m_path.c_str());
    }

    std::string m_path;
};

TEST_F(ExtractedLayoutFile, GivesTheAlertSizes)
{
    EXPECT_EQ(300u, GetPrivateProfileIntA("Tolvaran_SlideAlert", "width", 0, m_path.c_str()));

    char szValue[520] = {};
    GetPrivateProfileStringA("HtmlInfo", RAVELGATE_ALERT_PAGE_NAME, "", szValue, sizeof(szValue), m_path.c_str());
    EXPECT_STREQ("453,365,1", szValue);
}

} // namespace

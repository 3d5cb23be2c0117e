// The layout file reader: extraction through the HTML dialog component,
// the width and page-layout values, the defaults, and the temporary copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/alert_layout_file.h"
#include "fakes_html/fake_html_dialog.h"
#include "slide_test_support.h"

using namespace ravelgate;

namespace {

using slidetest::BinFolder;
using slidetest::TempLayoutFiles;

// The tests pass this bare name together with the module handle from Cases(), and the reader
// resolves it against that module's folder.
constexpr const char *CasesLibrary = "LayoutCases.dll";

// COM on the thread, and after every test no new "vxm" file left behind.
class LayoutFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The snapshot is taken before the test body runs, so "vxm" files that were already in the
        // temporary folder are not blamed on this test.
        m_before = TempLayoutFiles();
        m_cases.reset(new slidetest::LoadedLibrary(BinFolder() + "\\slidetest\\" + CasesLibrary));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use Cases()
        // without checking it for null.
        ASSERT_NE(m_cases->Get(), nullptr);
    }
    void TearDown() override
    {
        m_cases.reset();
        std::vector<std::string> after = TempLayoutFiles();
        // The comparison runs one way: a new name is a failure, while a file from the snapshot
        // that has since vanished is not.
        for (const std::string &sName : after)
            EXPECT_NE(std::find(m_before.begin(), m_before.end(), sName), m_before.end())
                << sName << " was left in the temporary folder";
        CoUninitialize();
    }

    HMODULE Cases() const { return m_cases->Get(); }

    std::vector<std::string> m_before;
    std::unique_ptr<slidetest::LoadedLibrary> m_cases;
};

// One key of the cases library with the size and flag expected for it. The test passes 453 by 365
// as defaults, so a row expecting those numbers expects the fallback.
struct PageCase
{
    const char *pszKey;
    LONG nWidth;
    LONG nHeight;
    int bOption;
};

class PageLayoutValues : public LayoutFileTest, public testing::WithParamInterface<PageCase>
{
};

TEST_P(PageLayoutValues, ParsesWidthHeightAndFlag)
{
    fakes::FakeHtmlDialogServer server;
    ASSERT_TRUE(server.Registered());
    AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
    // No row expects -1, so an output the reader failed to write cannot pass by accident.
    PageLayout layout = {-1, -1, -1, -1};
    int bOption = -1;
    // The result is true even for "missing.html": it tells that the layout file could be read, not
    // that the key was found. FailedExtraction covers the false result.
    EXPECT_TRUE(reader.ReadPageLayout(GetParam().pszKey, CasesLibrary, &layout, &bOption, 453, 365, Cases()));
    EXPECT_EQ(layout.x, 0);
    EXPECT_EQ(layout.y, 0);
    EXPECT_EQ(layout.nWidth, GetParam().nWidth);
    EXPECT_EQ(layout.nHeight, GetParam().nHeight);
    EXPECT_EQ(bOption, GetParam().bOption);
}

// Width and height fall back as a pair and bring the flag 1 with them, as "widthonly.html" shows
// with 453, 365, 1. A good size without a flag gives flag 0 instead. A zero width is replaced by
// the defaults, but a negative one is passed through as -500.
INSTANTIATE_TEST_SUITE_P(
    Values, PageLayoutValues,
    testing::Values(PageCase{"full.html", 500, 400, 1}, PageCase{"noflag.html", 500, 400, 0},
                    PageCase{"flagzero.html", 500, 400, 0}, PageCase{"flagtrail.html", 500, 400, 1},
                    PageCase{"widthonly.html", 453, 365, 1}, PageCase{"trailingcomma.html", 453, 365, 1},
                    PageCase{"zerowidth.html", 453, 365, 1}, PageCase{"negative.html", -500, 400, 0},
                    PageCase{"spaced.html", 640, 480, 1}, PageCase{"missing.html", 453, 365, 1}),
    [](const testing::TestParamInfo<PageCase> &info) {
        // Parameterised test names may hold only letters, digits and underscores, so the key is
        // cut at its dot: "full.html" becomes "full".
        std::string sName(info.param.pszKey);
        return sName.substr(0, sName.find('.'));
    });

// The return value and the stored width are kept apart because they can disagree: a width may be
// stored and still be reported as unusable.
struct WidthCase
{
    const char *pszSection;
    int nResult;
    LONG nWidth;
};

class WidthValues : public LayoutFileTest, public testing::WithParamInterface<WidthCase>
{
};

TEST_P(WidthValues, StoresTheValueAndAcceptsOnlyPositive)
{
    fakes::FakeHtmlDialogServer server;
    AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
    // No row expects 777, so the rows that expect 0 prove that the reader wrote the zero itself.
    LONG nWidth = 777;
    EXPECT_EQ(reader.ReadWidth(CasesLibrary, GetParam().pszSection, &nWidth, Cases()), GetParam().nResult);
    EXPECT_EQ(nWidth, GetParam().nWidth);
}

// "WidthNegative" returns 0 yet stores -40, so a caller has to look at the result before using the
// width. A missing key or section stores 0.
INSTANTIATE_TEST_SUITE_P(Values, WidthValues,
                         testing::Values(WidthCase{"Width300", 1, 300}, WidthCase{"Width0", 0, 0},
                                         WidthCase{"WidthNegative", 0, -40}, WidthCase{"WidthMissing", 0, 0},
                                         WidthCase{"NoSuchSection", 0, 0}),
                         [](const testing::TestParamInfo<WidthCase> &info) {
                             return std::string(info.param.pszSection);
                         });

TEST_F(LayoutFileTest, ExtractsOnceWithTheLibraryUrlAndKeepsTheCopyUntilDestroyed)
{
    fakes::FakeHtmlDialogServer server;
    // Declared outside the block because the path is needed once more after the reader is gone.
    std::string sTempPath;
    {
        AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
        LONG nWidth = 0;
        PageLayout layout = {};
        int bOption = 0;
        EXPECT_TRUE(reader.ReadWidth(CasesLibrary, "Width300", &nWidth, Cases()));
        sTempPath = reader.TempPath();
        // The defaults are 1 by 1, so a width of 500 can only have come from the file.
        EXPECT_TRUE(reader.ReadPageLayout("full.html", CasesLibrary, &layout, &bOption, 1, 1, Cases()));
        EXPECT_EQ(layout.nWidth, 500);
        // An unchanged path, together with the single ExtractResource call counted below, shows
        // that the second read reused the first copy.
        EXPECT_EQ(sTempPath, reader.TempPath());
        EXPECT_NE(GetFileAttributesA(sTempPath.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(sTempPath.compare(sTempPath.find_last_of('\\') + 1, 3, "vxm"), 0) << sTempPath;

        const std::vector<fakes::FakeHtmlCall> extracts = server.CallsOf("ExtractResource");
        // Has to be fatal, because extracts[0] is read below.
        ASSERT_EQ(extracts.size(), 1u);
        char szModule[MAX_PATH] = {};
        GetModuleFileNameA(Cases(), szModule, sizeof szModule);
        char szShort[MAX_PATH] = {};
        // The URL carries the folder in its short form, so the expected text must go through the
        // same conversion as the path the reader builds.
        GetShortPathNameA(szModule, szShort, sizeof szShort);
        std::string sFolder(szShort);
        // Cuts the file name and the backslash before it, so "C:\DIR\X.DLL" leaves "C:\DIR". The
        // library name is then added as the caller spelled it, not in its short form.
        sFolder.resize(sFolder.find_last_of('\\'));
        const std::string sSource = "vxp://" + sFolder + "\\" + CasesLibrary + "::config.ini";
        EXPECT_EQ(extracts[0].sText, std::wstring(sSource.begin(), sSource.end()));
        EXPECT_EQ(extracts[0].sIdentity, std::wstring(CallerIdentity));
        EXPECT_EQ(extracts[0].sTarget, std::wstring(sTempPath.begin(), sTempPath.end()));
    }
    // The reader's destructor ran at the end of the block and must have deleted the copy.
    EXPECT_EQ(GetFileAttributesA(sTempPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LayoutFileTest, NullModuleNamesTheExecutablesFolder)
{
    fakes::FakeHtmlDialogServer server;
    AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
    PageLayout layout = {};
    int bOption = 0;
    // The library lies one folder below the executable.
    EXPECT_TRUE(reader.ReadPageLayout("noflag.html", "slidetest\\LayoutCases.dll", &layout, &bOption, 1, 2, nullptr));
    // The defaults passed were 1 and 2, so 500 by 400 proves that the library was found and read.
    EXPECT_EQ(layout.nWidth, 500);
    EXPECT_EQ(layout.nHeight, 400);
    EXPECT_EQ(bOption, 0);
}

// Every way the extraction can fail: the defaults, the width untouched,
// and the temporary file removed.
enum class ExtractFailure
{
    // No fake server is created at all, so there is no component to call.
    NoComponent,
    // The server is there but answers the extraction with E_ACCESSDENIED.
    ComponentRefuses,
    // The server works, but the library name passed to the reader does not exist.
    LibraryMissing,
};

class FailedExtraction : public LayoutFileTest, public testing::WithParamInterface<ExtractFailure>
{
};

TEST_P(FailedExtraction, GivesTheDefaults)
{
    // Stays null for NoComponent. The refusing case may dereference it because the condition
    // before it has already created the server.
    std::unique_ptr<fakes::FakeHtmlDialogServer> server;
    const char *pszLibrary = CasesLibrary;
    if (GetParam() != ExtractFailure::NoComponent)
        server.reset(new fakes::FakeHtmlDialogServer);
    if (GetParam() == ExtractFailure::ComponentRefuses)
        server->Options().hrExtract = E_ACCESSDENIED;
    if (GetParam() == ExtractFailure::LibraryMissing)
        pszLibrary = "Missing.dll";

    {
        AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
        // A failed extraction leaves the width at 777, unlike a missing key in a readable file,
        // which stores 0.
        LONG nWidth = 777;
        EXPECT_FALSE(reader.ReadWidth(pszLibrary, "Width300", &nWidth, Cases()));
        EXPECT_EQ(nWidth, 777);
    }
    {
        // A fresh reader, so that this half makes its own extraction attempt and does not depend
        // on what the first one left.
        AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
        // Every starting value differs from the expected one, so the zeros, 111 by 222 and the
        // flag 1 must all have been written on the failure path.
        PageLayout layout = {9, 9, 9, 9};
        int bOption = 0;
        EXPECT_FALSE(reader.ReadPageLayout("full.html", pszLibrary, &layout, &bOption, 111, 222, Cases()));
        EXPECT_EQ(layout.x, 0);
        EXPECT_EQ(layout.y, 0);
        EXPECT_EQ(layout.nWidth, 111);
        EXPECT_EQ(layout.nHeight, 222);
        EXPECT_EQ(bOption, 1);
        if (GetParam() == ExtractFailure::NoComponent) {
            EXPECT_STREQ(reader.TempPath(), ""); // nothing was created
        }
        // Must also be harmless when no file was created, as with NoComponent, and leaves the path
        // empty in each case.
        reader.RemoveTempFile();
        EXPECT_STREQ(reader.TempPath(), "");
    }
    // The fixture checks that no "vxm" file is left.
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedExtraction,
                         testing::Values(ExtractFailure::NoComponent, ExtractFailure::ComponentRefuses,
                                         ExtractFailure::LibraryMissing),
                         [](const testing::TestParamInfo<ExtractFailure> &info) {
                             switch (info.param) {
                             case ExtractFailure::NoComponent:
                                 return std::string("NoComponent");
                             case ExtractFailure::ComponentRefuses:
                                 return std::string("ComponentRefuses");
                             // LibraryMissing is handled as the default so that every path through
                             // the function returns a name.
                             default:
                                 return std::string("LibraryMissing");
                             }
                         });

TEST_F(LayoutFileTest, ExtractRefusesEmptyArgumentsWithoutCallingTheComponent)
{
    fakes::FakeHtmlDialogServer server;
    AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
    // Each argument is tried as null and as empty while the other one is filled, so neither check
    // can hide behind the other.
    EXPECT_FALSE(reader.Extract(nullptr, "vxp://x\\y.dll"));
    EXPECT_FALSE(reader.Extract("", "vxp://x\\y.dll"));
    EXPECT_FALSE(reader.Extract("C:\\x", nullptr));
    EXPECT_FALSE(reader.Extract("C:\\x", ""));
    // The refusal has to come before both the component call and the creation of a temporary file,
    // hence the empty path as well.
    EXPECT_TRUE(server.CallsOf("ExtractResource").empty());
    EXPECT_STREQ(reader.TempPath(), "");
}

} // namespace

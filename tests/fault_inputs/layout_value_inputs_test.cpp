// The alert layout file's page values under mutated input, read through
// the module's own reader: each batch of values becomes one layout file
// that the fake HTML dialog component hands out, and every value is read
// back with ReadPageLayout. The reader sees exactly what the profile read
// returns, so that text, split as the layout format says, is the expectation.
#include "fuzz_support.h"
#include "mutator.h"
#include "common/child_process.h"

#include "alerting/alert_layout_file.h"
#include "fakes_html/fake_html_dialog.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ravelgate;

namespace {

using namespace faultinputs;

constexpr LONG DefaultWidth = 453;
constexpr LONG DefaultHeight = 365;
constexpr uint64_t ValuesPerFile = 200;
constexpr DWORD ValueCapacity = 520; // what the reader reads at most, with the NUL

// The first comma of a text, double-byte aware in the ANSI code page.
const char *NextComma(const char *psz)
{
    for (; *psz; ++psz) {
        if (*psz == ',')
            return psz;
        if (IsDBCSLeadByte(static_cast<BYTE>(*psz)) && psz[1])
            ++psz;
    }
    return nullptr;
}

// What the layout format makes of a value text: width, height, flag, with
// the defaults when either number is missing or 0.
void ExpectedLayout(const std::string &value, LONG *pnWidth, LONG *pnHeight, int *pbOption)
{
    *pnWidth = 0;
    *pnHeight = 0;
    *pbOption = 0;
    if (!value.empty()) {
        std::string width = value;
        const char *pszComma = NextComma(value.c_str());
        if (pszComma) {
            width = value.substr(0, pszComma - value.c_str());
            const std::string rest = pszComma + 1;
            const char *pszSecond = NextComma(rest.c_str());
            *pnHeight = std::atoi(rest.substr(0, pszSecond ? pszSecond - rest.c_str() : rest.size()).c_str());
            *pbOption = (pszSecond && pszSecond[1] == '1') ? 1 : 0;
        }
        *pnWidth = std::atoi(width.c_str());
    }
    if (*pnWidth == 0 || *pnHeight == 0) {
        *pnWidth = DefaultWidth;
        *pnHeight = DefaultHeight;
        *pbOption = 1;
    }
}

// A value as one line of an INI file: no line breaks, no NUL.
std::string AsIniValue(std::string value)
{
    for (char &c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return value;
}

// A value the profile read returns exactly as written: it fits the reader's
// buffer and starts and ends with a printable ASCII character that is no
// quote (the read takes off outer white space, which includes Ctrl-Z, and
// outer quotes).
bool ReadsBackAsWritten(const std::string &value)
{
    if (value.size() >= ValueCapacity)
        return false;
    if (value.empty())
        return true;
    auto isPlainEnd = [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\''; };
    return isPlainEnd(value.front()) && isPlainEnd(value.back());
}

// The value without the characters at its ends that the profile read
// would take off, cut to what the reader reads.
std::string WithPlainEnds(std::string value)
{
    if (value.size() >= ValueCapacity)
        value.resize(ValueCapacity - 1);
    auto isPlainEnd = [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\''; };
    while (!value.empty() && !isPlainEnd(value.back()))
        value.pop_back();
    size_t nStart = 0;
    while (nStart < value.size() && !isPlainEnd(value[nStart]))
        ++nStart;
    return value.substr(nStart);
}

// A module at the root of drive C. The reader takes the short form of its
// module's path on every read; for the test binary's deep folder that
// lookup would cost more than everything else in the loop.
class RootModule
{
public:
    explicit RootModule(const std::string &source)
    {
        if (CopyFileA(source.c_str(), m_pszPath, FALSE))
            m_hModule.Attach(LoadLibraryA(m_pszPath));
    }
    ~RootModule()
    {
        m_hModule.Reset(); // a loaded module's file cannot be deleted
        DeleteFileA(m_pszPath);
    }
    RootModule(const RootModule &) = delete;
    RootModule &operator=(const RootModule &) = delete;
    HMODULE Get() const { return m_hModule.Get(); }

private:
    const char *m_pszPath = "C:\\faultinputs_layout.dll";
    ScopedLibrary m_hModule;
};

TEST(LayoutValueInputs, MutatedPageValuesGiveTheSizesTheFormatDefines)
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        fakes::FakeHtmlOptions options;
        options.bExtractContent = true;
        fakes::FakeHtmlDialogServer server(options);
        ASSERT_TRUE(server.Registered());
        // Any library does: the fake component hands out the batch's file.
        RootModule module(SiblingPath("Hullpack.dll"));
        ASSERT_NE(module.Get(), nullptr);

        const uint32_t nSeed = LoopSeed(0x5EED0200u);
        Mutator mutator(nSeed,
                        {"500,400,1", "500,400", "500,400,0", "500,400,1x", "500", "500,", "0,400,1", "-500,400",
                         " 640 , 480 ,1", "2147483647,-2147483648,1", "+12,-0,10", "\x81,\x82,1", "1,1,1,1,1"},
                        {",", ",,", "1", "0", "-", "+", " ", "\t", "\x81", "\x81,", "=", ";", "\"", "["}, 700);
        uint64_t nTried = 0;
        uint64_t nBroken = 0;
        while (nTried < LoopInputs) {
            // One layout file of the next batch of values.
            std::string file = "[HtmlInfo]\r\n";
            std::vector<std::string> keys;
            std::vector<std::string> values;
            for (uint64_t i = 0; i < ValuesPerFile; ++i) {
                keys.push_back("page" + std::to_string(i) + ".html");
                std::string value = AsIniValue(mutator.Next());
                // Three values in four lose their outer blanks and quotes, so
                // the expectation comes straight from them; the rest keep
                // them for the profile read to take off.
                if (!mutator.Random().OneIn(4))
                    value = WithPlainEnds(value);
                values.push_back(value);
                file += keys.back() + "=" + values.back() + "\r\n";
            }
            server.Options().sExtractContent = file;

            AlertLayoutFile reader(kLayoutFileName, kLayoutPageSection);
            for (size_t k = 0; k < keys.size(); ++k) {
                SetLoopProgress("layout value", nSeed, nTried);
                PageLayout layout = {-1, -1, -1, -1};
                int bOption = -1;
                const int nResult = reader.ReadPageLayout(keys[k].c_str(), kLayoutLibraryFile, &layout, &bOption,
                                                          DefaultWidth, DefaultHeight, module.Get());
                ASSERT_EQ(nResult, 1) << "layout file not extracted";
                // The text the reader saw: the value itself, or what the
                // profile read made of it.
                std::string seen = values[k];
                if (!ReadsBackAsWritten(seen)) {
                    char szValue[ValueCapacity] = {};
                    GetPrivateProfileStringA(kLayoutPageSection, keys[k].c_str(), "", szValue, ValueCapacity,
                                             reader.TempPath());
                    seen = szValue;
                }
                LONG nWidth = 0;
                LONG nHeight = 0;
                int bExpectedOption = 0;
                ExpectedLayout(seen, &nWidth, &nHeight, &bExpectedOption);
                const bool bRight = layout.x == 0 && layout.y == 0 && layout.nWidth == nWidth &&
                                    layout.nHeight == nHeight && bOption == bExpectedOption;
                if (!bRight && nBroken++ < 5)
                    ADD_FAILURE() << "seed " << nSeed << ", input " << nTried << ": value " << Printable(seen)
                                  << " gave " << layout.x << "," << layout.y << "," << layout.nWidth << ","
                                  << layout.nHeight << " flag " << bOption << ", expected " << nWidth << "," << nHeight
                                  << " flag " << bExpectedOption;
                ++nTried;
            }
        }
        ClearLoopProgress();
        std::printf("layout value: seed %lu, %llu inputs tried, %llu broke a promise\n",
                    static_cast<unsigned long>(nSeed), static_cast<unsigned long long>(nTried),
                    static_cast<unsigned long long>(nBroken));
        EXPECT_EQ(nBroken, 0u);
        EXPECT_EQ(server.Results().nInstancesAlive, 0);
    }
    CoUninitialize();
}

} // namespace

// The dialog component's registration, its resource extraction, and the
// window Create and Navigate make.
#include "suite_dialog/dialog_component_fixture.h"

#include <fstream>

namespace dialogtest {
namespace {

TEST_F(DialogComponentTest, RegistrationNamesTheServerAndItsApartmentModel)
{
    std::string server;
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", nullptr, &server));
    EXPECT_EQ(_stricmp(server.c_str(), m_library.c_str()), 0) << server;
    std::string model;
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", "ThreadingModel", &model));
    EXPECT_EQ(model, "Apartment");

    NewDialog();
    IUnknown *pOther = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(m_dialog->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pOther)), E_NOINTERFACE);
    EXPECT_EQ(pOther, nullptr);
    m_dialog.Reset();

    ASSERT_EQ(RunRegsvr32(false, m_library), 0);
    m_bRegistered = false;
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CoCreateInstance(CLSID_HtmlDialog, nullptr, CLSCTX_INPROC_SERVER, IID_HtmlDialog, m_dialog.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(DialogComponentTest, ExtractResourceCopiesTheNamedResourceIntoTheExistingFile)
{
    NewDialog();
    char szShort[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameA(m_ravelpack.c_str(), szShort, MAX_PATH), 0u);
    struct
    {
        std::string library;
        const char *pszName;
        const char *pszSourceFile;
    } cases[] = {
        {m_ravelpack, "config.ini", CONFIG_INI_SOURCE},
        {szShort, "config.ini", CONFIG_INI_SOURCE},
        {szShort, "Ravelgate.html", ALERT_PAGE_SOURCE},
    };
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    for (const auto &c : cases) {
        char szTarget[MAX_PATH] = {};
        ASSERT_NE(GetTempFileNameA(szTemp, "rdt", 0, szTarget), 0u);
        {
            std::ofstream stale(szTarget, std::ios::binary);
            stale << std::string(20000, 'z'); // longer than any resource: must not survive
        }
        ScopedBstr identity(SysAllocString(L"" RAVELGATE_CALLER_IDENTITY_TEXT));
        ScopedBstr source(Bstr(L"vxp://" + FromAnsi(c.library) + L"::" + FromAnsi(c.pszName)));
        ScopedBstr target(Bstr(FromAnsi(szTarget)));
        EXPECT_EQ(m_dialog->ExtractResource(identity.Get(), source.Get(), target.Get()), S_OK) << c.library;
        std::string expected = ReadBytes(c.pszSourceFile);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ReadBytes(szTarget), expected) << c.library << " " << c.pszName;
        DeleteFileA(szTarget);
    }
}

TEST_F(DialogComponentTest, ExtractResourceRefusesOtherFormsAndLeavesTheFileAlone)
{
    NewDialog();
    const std::wstring library = FromAnsi(m_ravelpack);
    const std::wstring missingLibrary = FromAnsi(BinFolder() + "NoSuchLibrary.dll");
    const std::wstring sources[] = {
        L"http://127.0.0.1:1/config.ini",
        L"file://" + library + L"::config.ini",
        L"res://" + library + L"/config.ini",
        L"vxp://" + library,
        L"vxp://" + library + L"::",
        L"vxp://::config.ini",
        L"vxp://" + library + L"::missing.ini",
        L"vxp://" + library + L"::..\\config.ini",
        L"vxp://" + missingLibrary + L"::config.ini",
        L"vxp://\\\\127.0.0.1\\share\\Ravelpack.dll::config.ini",
        L"",
    };
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    char szTarget[MAX_PATH] = {};
    ASSERT_NE(GetTempFileNameA(szTemp, "rdt", 0, szTarget), 0u);
    {
        std::ofstream keep(szTarget, std::ios::binary);
        keep << "keep";
    }
    ScopedBstr target(Bstr(FromAnsi(szTarget)));
    for (const std::wstring &source : sources) {
        ScopedBstr bstrSource(Bstr(source));
        EXPECT_TRUE(FAILED(m_dialog->ExtractResource(nullptr, bstrSource.Get(), target.Get())))
            << "source " << (&source - sources);
        EXPECT_EQ(ReadBytes(szTarget), "keep") << "source " << (&source - sources);
    }
    DeleteFileA(szTarget);

    // The target must exist already: extraction never creates a file.
    const std::string absent = std::string(szTarget) + ".absent";
    ScopedBstr source(Bstr(L"vxp://" + library + L"::config.ini"));
    ScopedBstr absentTarget(Bstr(FromAnsi(absent)));
    EXPECT_TRUE(FAILED(m_dialog->ExtractResource(nullptr, source.Get(), absentTarget.Get())));
    EXPECT_EQ(GetFileAttributesA(absent.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DialogComponentTest, CreateMakesATopLevelWindowAsAsked)
{
    struct
    {
        LONG nFlags;
        DWORD dwStyle;
        bool bCentre;
        LONG x, y, cx, cy;
        const wchar_t *pszCaption;
    } cases[] = {
        {8, 0x80C80000, false, 30, 40, 459, 390, L"Ravelgate \u00e9 alert"},
        {0, 0x80C00000, false, 10, 20, 600, 420, L"No system menu"},
        {8, 0x80C80000, true, 0, 0, 300, 200, L"Centred"},
    };
    RECT rcWork = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcWork, 0);
    for (const auto &c : cases) {
        NewDialog();
        VARIANT on;
        VariantInit(&on);
        V_VT(&on) = VT_BOOL;
        V_BOOL(&on) = c.bCentre ? VARIANT_TRUE : VARIANT_FALSE;
        EXPECT_EQ(m_dialog->SetOption(1, on), S_OK);
        ScopedBstr caption(SysAllocString(c.pszCaption));
        VARIANT extra;
        VariantInit(&extra);
        ASSERT_EQ(m_dialog->Create(c.nFlags, caption.Get(), c.dwStyle, c.x, c.y, c.cx, c.cy, extra), S_OK);
        HWND hWnd = FindDialogWindow();
        ASSERT_NE(hWnd, nullptr) << "case " << (&c - cases);
        wchar_t szCaption[128] = {};
        GetWindowTextW(hWnd, szCaption, 128);
        EXPECT_STREQ(szCaption, c.pszCaption);
        DWORD dwStyle = static_cast<DWORD>(GetWindowLongA(hWnd, GWL_STYLE));
        // The system adds WS_CLIPSIBLINGS to every top-level window.
        EXPECT_EQ(dwStyle & ~(WS_VISIBLE | WS_CLIPSIBLINGS) & 0xFFFF0000u, c.dwStyle & 0xFFFF0000u)
            << std::hex << dwStyle;
        EXPECT_EQ((dwStyle & WS_VISIBLE) != 0, (c.nFlags & 8) != 0) << "flag 8 shows the window at once";
        EXPECT_EQ(GetAncestor(hWnd, GA_PARENT), GetDesktopWindow());
        RECT rc = {};
        GetWindowRect(hWnd, &rc);
        EXPECT_EQ(rc.right - rc.left, c.cx);
        EXPECT_EQ(rc.bottom - rc.top, c.cy);
        if (c.bCentre) {
            EXPECT_NEAR(rc.left + c.cx / 2, (rcWork.left + rcWork.right) / 2, 1);
            EXPECT_NEAR(rc.top + c.cy / 2, (rcWork.top + rcWork.bottom) / 2, 1);
        } else {
            EXPECT_EQ(rc.left, c.x);
            EXPECT_EQ(rc.top, c.y);
        }
        // One window per dialog.
        EXPECT_EQ(m_dialog->Create(0, caption.Get(), c.dwStyle, 0, 0, 100, 100, extra),
                  HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        m_dialog.Reset();
        EXPECT_FALSE(IsWindow(hWnd)) << "the window outlived the object";
    }

    NewDialog();
    ScopedBstr caption(SysAllocString(L"x"));
    VARIANT extra;
    VariantInit(&extra);
    EXPECT_EQ(m_dialog->Create(0, caption.Get(), 0x80C80000, 0, 0, 0, 100, extra), E_INVALIDARG);
    EXPECT_EQ(m_dialog->Create(0, caption.Get(), WS_CHILD, 0, 0, 100, 100, extra), E_INVALIDARG);
    EXPECT_EQ(FindDialogWindow(), nullptr);
}

TEST_F(DialogComponentTest, NavigateNeedsTheWindowAndAResourceAddress)
{
    NewDialog();
    ScopedBstr page(Bstr(L"vxp://" + FromAnsi(m_ravelpack) + L"::Ravelgate.html"));
    EXPECT_EQ(m_dialog->Navigate(page.Get()), E_UNEXPECTED);

    ScopedBstr caption(SysAllocString(L"x"));
    VARIANT extra;
    VariantInit(&extra);
    ASSERT_EQ(m_dialog->Create(0, caption.Get(), 0x80C80000, 0, 0, 300, 200, extra), S_OK);
    const std::wstring refused[] = {
        L"http://127.0.0.1:1/",
        L"about:blank",
        L"vxp://" + FromAnsi(m_ravelpack) + L"::missing.html",
    };
    for (const std::wstring &url : refused) {
        ScopedBstr bstrUrl(Bstr(url));
        EXPECT_TRUE(FAILED(m_dialog->Navigate(bstrUrl.Get()))) << "url " << (&url - refused);
    }
    EXPECT_FALSE(IsWindowVisible(FindDialogWindow())) << "shown without a page";
}

} // namespace
} // namespace dialogtest

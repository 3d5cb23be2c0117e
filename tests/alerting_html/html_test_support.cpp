/*
 * Gives the HTML alert tests their surroundings. ComApartmentTest loads the resource library,
 * enters COM and empties the thread's message queue before a test body, then empties the queue
 * again before COM is left. StdoutCapture holds descriptor 1 from construction until Finish, which
 * its destructor also calls.
 */
#include "html_test_support.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include "module/process_attach.h"
#include "support/process_globals.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace htmltest {

void EnsureResourceLibrary()
{
    // The global itself marks the load as done, so later calls return at once.
    if (!ResourceLibrary)
        OnProcessAttach(GetModuleHandleA(nullptr));
}

void ComApartmentTest::SetUp()
{
    EnsureResourceLibrary();
    ASSERT_NE(ResourceLibrary, nullptr) << "bin/Ravelpack.dll beside the test";
    ASSERT_NE(ModuleShortPath[0], '\0');
    HRESULT hr = CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    // Set only once CoInitialize has succeeded, S_FALSE included, so TearDown balances exactly
    // that call even when an earlier assertion ended SetUp.
    m_bInitialised = true;
    DrainMessages();
}

void ComApartmentTest::TearDown()
{
    DrainMessages();
    if (m_bInitialised)
        CoUninitialize();
}

StdoutCapture::StdoutCapture()
{
    // Text buffered before the capture must reach the old target, or it would turn up in the file.
    std::fflush(stdout);
    char szFolder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szFolder);
    GetTempFileNameA(szFolder, "out", 0, m_szPath);
    m_nFile = _open(m_szPath, _O_RDWR | _O_BINARY | _O_TRUNC);
    m_nSaved = _dup(1);
    if (m_nFile >= 0)
        _dup2(m_nFile, 1);
}

std::string StdoutCapture::Finish()
{
    // Pushes out buffered text while descriptor 1 still points at the file; after the switch back
    // it would miss the capture.
    std::fflush(stdout);
    if (m_nSaved >= 0) {
        _dup2(m_nSaved, 1);
        _close(m_nSaved);
        m_nSaved = -1;
    }
    std::string text;
    if (m_nFile >= 0) {
        _lseek(m_nFile, 0, SEEK_SET);
        char buffer[512];
        int n;
        while ((n = _read(m_nFile, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        _close(m_nFile);
        // Both descriptors end at -1, so a second Finish, such as the destructor's, restores
        // nothing and returns an empty string.
        m_nFile = -1;
    }
    return text;
}

StdoutCapture::~StdoutCapture()
{
    Finish();
    DeleteFileA(m_szPath);
}

std::set<std::string> LayoutTempFiles()
{
    char szPattern[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szPattern);
    lstrcatA(szPattern, "vxm*.tmp");
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    const ScopedFindHandle hFind(FindFirstFileA(szPattern, &data));
    if (!hFind)
        return names;
    do
        names.insert(data.cFileName);
    while (FindNextFileA(hFind.Get(), &data));
    return names;
}

std::wstring Widen(const char *pszText)
{
    if (!pszText || !*pszText)
        return std::wstring();
    // A length of -1 makes the count include the terminator: "ab" gives 3, and the final resize
    // drops it to 2.
    int n = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, pszText, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

void DrainMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

} // namespace htmltest

// Shared pieces of the HTML alert tests: a COM apartment per test, the
// module's resource library loaded once, standard output captured, and the
// layout reader's temporary files listed.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace htmltest {

// Loads bin/Ravelpack.dll into the module's globals, as the first attach does.
void EnsureResourceLibrary();

class ComApartmentTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

private:
    bool m_bInitialised = false;
};

// Redirects file descriptor 1 into a file until Finish; the file is binary,
// so the bytes are those the code handed to the runtime.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string Finish();

private:
    char m_szPath[MAX_PATH] = {};
    int m_nSaved = -1;
    int m_nFile = -1;
};

// Names of the "vxm" files in the temporary folder.
std::set<std::string> LayoutTempFiles();

std::wstring Widen(const char *pszText);

// Drops every message already queued for this thread, WM_QUIT included.
void DrainMessages();

} // namespace htmltest

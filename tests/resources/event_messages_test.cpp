// RavelEvents.dll's message table rendered as an event viewer renders it:
// every event the code writes has a message, and the message uses exactly
// as many texts as the code passes it, no more and no fewer.
#include <gtest/gtest.h>

#include "resource_test_support.h"
#include "support/event_ids.h"

#include <string>

namespace {

constexpr int kMarkers = 10; // more than any message uses

std::wstring Marker(int n)
{
    return L"<text " + std::to_wstring(n) + L">";
}

size_t Occurrences(const std::wstring &text, const std::wstring &part)
{
    size_t nCount = 0;
    for (size_t nAt = text.find(part); nAt != std::wstring::npos; nAt = text.find(part, nAt + part.size()))
        ++nCount;
    return nCount;
}

// The message rendered with kMarkers texts; empty with *pdwError set when
// the library has no such message.
std::wstring Render(HMODULE hLibrary, DWORD dwId, DWORD *pdwError)
{
    std::wstring markers[kMarkers];
    DWORD_PTR arguments[kMarkers];
    for (int i = 0; i < kMarkers; ++i) {
        markers[i] = Marker(i + 1);
        arguments[i] = reinterpret_cast<DWORD_PTR>(markers[i].c_str());
    }
    wchar_t *pszText = nullptr;
    const DWORD cch = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, hLibrary, dwId, 0,
        reinterpret_cast<LPWSTR>(&pszText), 0, reinterpret_cast<va_list *>(arguments));
    *pdwError = cch ? 0 : GetLastError();
    std::wstring text = cch ? std::wstring(pszText, cch) : std::wstring();
    LocalFree(pszText);
    return text;
}

class EventMessages : public testing::Test
{
protected:
    void SetUp() override
    {
        m_hLibrary = restest::LoadAsDataFile(ravelgate::kEventLibraryName);
        ASSERT_NE(nullptr, m_hLibrary) << ravelgate::kEventLibraryName << " beside the tests";
    }
    void TearDown() override
    {
        if (m_hLibrary)
            FreeLibrary(m_hLibrary);
    }
    HMODULE m_hLibrary = nullptr;
};

TEST_F(EventMessages, EveryEventHasAMessageWithItsInsertCount)
{
    for (const ravelgate::EventKind &kind : ravelgate::kEventKinds) {
        SCOPED_TRACE(kind.dwId);
        DWORD dwError = 0;
        const std::wstring text = Render(m_hLibrary, kind.dwId, &dwError);
        ASSERT_EQ(0u, dwError);
        for (int n = 1; n <= kMarkers; ++n)
            EXPECT_EQ(n <= kind.nInserts ? 1u : 0u, Occurrences(text, Marker(n))) << "text " << n;
        // A message is sentences for a person: nothing left unrendered.
        EXPECT_EQ(std::wstring::npos, text.find(L'%'));
        EXPECT_GT(text.size(), 20u);
    }
}

TEST_F(EventMessages, IdsOutsideTheTableHaveNoMessage)
{
    for (const DWORD dwId : {999u, 1008u, 1999u, 2005u}) {
        SCOPED_TRACE(dwId);
        ASSERT_EQ(nullptr, ravelgate::FindEventKind(dwId));
        DWORD dwError = 0;
        EXPECT_TRUE(Render(m_hLibrary, dwId, &dwError).empty());
        EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), dwError);
    }
}

} // namespace

// A minimal host: one mail item, the three exports called directly.
// Prints one line per call: what was asked and the result.
#include <ravelgate/ravelgate.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Walks through initialize, three verdict calls and uninitialize, with mails that live on main's
// stack. The mail is a COM object that hands out its texts by property id, copying them into the
// caller's buffer. The first two calls differ in the number of recipients, and the third adds an
// event that is already signalled. The calls into the module stay between CoInitialize and
// CoUninitialize.
class Mail : public MailItem
{
public:
    Mail(const char *pszSubject, const std::string &recipients) : m_pszSubject(pszSubject), m_recipients(recipients) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_MailItem)) {
            *ppv = static_cast<MailItem *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack for the length of the call.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Fixed counts: no release reaches 0 and nothing is deleted, so the mail must outlive any
    // reference to it.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override
    {
        const char *pszText = nullptr;
        switch (nPropertyId) {
        case MailPropertySubject:
            pszText = m_pszSubject;
            break;
        case MailPropertyBody:
            pszText = "The minutes of Tuesday's meeting.";
            break;
        case MailPropertyRecipients:
            pszText = m_recipients.c_str();
            break;
        default:
            return E_INVALIDARG;
        }
        // Tested after the property id, so an unknown id gives E_INVALIDARG even without a buffer.
        if (!ppszText || !*ppszText || cbText == 0)
            return E_POINTER;
        // Copies at most cbText - 1 characters and a terminating zero: with cbText 5, "Minutes"
        // arrives as "Minu".
        lstrcpynA(*ppszText, pszText, static_cast<int>(cbText));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override
    {
        *ptSent = 1700000000;
        return S_OK;
    }

private:
    // Borrowed, not copied: the subject must outlive the mail, as the literals in main do.
    const char *m_pszSubject;
    std::string m_recipients;
};

std::string Recipients(int nCount)
{
    std::string list;
    char szAddress[64];
    for (int i = 0; i < nCount; ++i) {
        // The separator goes in front of each address but the first, so there is no trailing one;
        // a count of 0 gives an empty list.
        std::snprintf(szAddress, sizeof(szAddress), "%sfriend%d@example.org", i ? ";" : "", i);
        list += szAddress;
    }
    return list;
}

} // namespace

int main()
{
    // The verdict call wants a thread outside the multithreaded apartment.
    CoInitialize(nullptr);
    std::printf("initialize %ld\n", Ravelgate_Initialize());

    Mail few("Minutes", Recipients(2));
    std::printf("few recipients, query only %ld\n", Ravelgate_IsPossibleFromWorm(&few, nullptr, TRUE));
    Mail many("Minutes for everyone", Recipients(60));
    std::printf("many recipients, query only %ld\n", Ravelgate_IsPossibleFromWorm(&many, nullptr, TRUE));

    // Manual reset and initially signalled, so a wait on it succeeds at once and does not clear
    // it.
    HANDLE hSkip = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    std::printf("skip event signalled %ld\n", Ravelgate_IsPossibleFromWorm(&many, hSkip, FALSE));
    CloseHandle(hSkip);

    std::printf("uninitialize %ld\n", Ravelgate_UnInitialize());
    CoUninitialize();
    return 0;
}

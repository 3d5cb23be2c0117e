#include "suite/mail/host_mail_item.h"

#include "suite/mail/ansi_bound.h"
#include "support/com_object.h"

#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace ravelmail {
namespace {

class HostMailItem final : public ravelgate::ComObject<HostMailItem, MailItem, VerdictEvents>
{
public:
    explicit HostMailItem(const MailMessage &message)
        : m_strSubject(message.strSubject), m_strBody(message.strBody), m_strRecipients(message.strRecipients),
          m_fnSendingProgram(message.fnSendingProgram), m_fnVerdictReport(message.fnVerdictReport),
          m_tSent(message.tSent)
    {
    }

    HostMailItem(const HostMailItem &) = delete;
    HostMailItem &operator=(const HostMailItem &) = delete;

    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override
    {
        if (!ppszText || !*ppszText)
            return E_POINTER;
        if (cbText == 0)
            return E_INVALIDARG;
        const std::string *pText = nullptr;
        switch (nPropertyId) {
        case MailPropertySubject:
            pText = &m_strSubject;
            break;
        case MailPropertyBody:
            pText = &m_strBody;
            break;
        case MailPropertyRecipients:
            pText = &m_strRecipients;
            break;
        case MailPropertySendingProgram:
            if (m_fnSendingProgram && !m_bSendingProgramAsked) {
                m_bSendingProgramAsked = true;
                // Called from the module's frame: nothing of ours may leave it.
                try {
                    m_strSendingProgram = m_fnSendingProgram();
                } catch (...) {
                    m_strSendingProgram.clear();
                }
            }
            if (!m_strSendingProgram.empty()) {
                pText = &m_strSendingProgram;
                break;
            }
            [[fallthrough]]; // not known: the module names the process
        default:
            **ppszText = '\0';
            return E_INVALIDARG;
        }
        // Writes into the caller's buffer, never past cbText, and never
        // leaves half a double-byte character before the terminator.
        const size_t nCopy = AnsiPrefixLength(pText->data(), pText->size(), cbText - 1, GetACP());
        std::memcpy(*ppszText, pText->data(), nCopy);
        (*ppszText)[nCopy] = '\0';
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override
    {
        if (!ptSent)
            return E_POINTER;
        *ptSent = m_tSent;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnVerdict(LONG nVerdict, LONG nHandling, LONG nReason, LONG nAnswer,
                                        LONG hrAlert) override
    {
        if (!m_fnVerdictReport)
            return S_OK;
        VerdictReport report;
        report.nVerdict = nVerdict;
        report.nHandling = nHandling;
        report.nReason = nReason;
        report.nAnswer = nAnswer;
        report.hrAlert = static_cast<HRESULT>(hrAlert);
        // Called from the module's frame: nothing of ours may leave it.
        try {
            m_fnVerdictReport(report);
        } catch (...) {
            return E_FAIL;
        }
        return S_OK;
    }

private:
    friend class ravelgate::ComObject<HostMailItem, MailItem, VerdictEvents>;
    // Being private, it leaves deletion to the befriended base class.
    ~HostMailItem() = default;

    const std::string m_strSubject;
    const std::string m_strBody;
    const std::string m_strRecipients;
    const std::function<std::string()> m_fnSendingProgram;
    const std::function<void(const VerdictReport &)> m_fnVerdictReport;
    std::string m_strSendingProgram; // the answer, once asked
    bool m_bSendingProgramAsked = false;
    const LONG m_tSent;
};

} // namespace

HRESULT CreateHostMailItem(const MailMessage &message, MailItem **ppItem)
{
    if (!ppItem)
        return E_POINTER;
    *ppItem = nullptr;
    // The copies may throw; nothing of that may leave a COM factory.
    try {
        // The nothrow form covers only the item's own memory; if a string copy throws, that memory
        // is freed before the catch runs.
        HostMailItem *pItem = new (std::nothrow) HostMailItem(message);
        if (!pItem)
            return E_OUTOFMEMORY;
        *ppItem = pItem;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace ravelmail

/*
 * Answers mail item calls from values a test stored beforehand, with text faults kept per property
 * id and a single fault each for the time and the query. Each GetText, GetTime and query for
 * IID_MailItem is logged before its fault is acted on, so calls that crash or throw appear in the
 * log too. A fault stays in force until it is replaced. No lock guards the maps or the log.
 */
#include "fakes/fake_mail_item.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace fakes {

FakeMailItem *FakeMailItem::Create()
{
    return new (std::nothrow) FakeMailItem();
}

void FakeMailItem::SetText(LONG nPropertyId, const std::string &text)
{
    m_texts[nPropertyId] = text;
}

void FakeMailItem::SetTime(LONG tSent)
{
    m_tSent = tSent;
}

void FakeMailItem::SetTextFault(LONG nPropertyId, MailFault fault, HRESULT hr)
{
    // Replaces any earlier fault for this id; MailFault::None switches it off, as GetText then
    // passes over the entry.
    m_textFaults[nPropertyId] = Fault{fault, hr};
}

void FakeMailItem::SetTimeFault(MailFault fault, HRESULT hr)
{
    m_timeFault = Fault{fault, hr};
}

void FakeMailItem::SetQueryFault(MailFault fault, HRESULT hr)
{
    m_queryFault = Fault{fault, hr};
}

std::vector<LONG> FakeMailItem::CallOrder() const
{
    std::vector<LONG> order;
    // GetText(7), a query and GetTime give {7, 0}.
    for (const MailCall &call : m_calls)
        if (call.kind != MailCall::Query)
            order.push_back(call.kind == MailCall::Text ? call.nPropertyId : 0);
    return order;
}

HRESULT STDMETHODCALLTYPE FakeMailItem::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv || !IsEqualIID(riid, IID_MailItem))
        return ComObject::QueryInterface(riid, ppv);
    *ppv = nullptr;
    m_calls.push_back(MailCall{MailCall::Query, 0, 0, false});
    // RaiseFault comes back only with a code. A failure code leaves *ppv null, while a success
    // code goes on to hand out the interface.
    const HRESULT hr = m_queryFault.kind != MailFault::None ? RaiseFault(m_queryFault) : m_hrAnswer;
    if (FAILED(hr))
        return hr;
    const HRESULT hrFound = ComObject::QueryInterface(riid, ppv);
    // The configured code replaces the base's success code, so S_FALSE reaches the caller together
    // with a valid interface.
    return FAILED(hrFound) ? hrFound : hr;
}

// Returns only for a plain failure.
HRESULT FakeMailItem::RaiseFault(const Fault &fault)
{
    if (fault.kind == MailFault::NullWrite) {
        // Both the pointer and the target volatile: the compiler may not
        // drop a store it can prove undefined.
        volatile char *volatile pNowhere = nullptr;
        *pNowhere = 'X';
    }
    if (fault.kind == MailFault::ForeignThrow) {
        // What a component built with another compiler's runtime raises for
        // a C++ throw: to us, a structured exception.
        constexpr DWORD ForeignCppExceptionCode = 0xE06D7363;
        RaiseException(ForeignCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    if (fault.kind == MailFault::Throw)
        throw std::runtime_error("mail item failed");
    // Fail ends here, and so do the two Unterminated kinds when set for the time or the query,
    // which have no buffer to fill.
    return fault.hr;
}

HRESULT STDMETHODCALLTYPE FakeMailItem::GetText(LONG nPropertyId, char **ppszText, ULONG cbText)
{
    // ppszText is tested first, so a null one is logged as no buffer instead of being read.
    m_calls.push_back(MailCall{MailCall::Text, nPropertyId, cbText, ppszText && *ppszText});

    auto fault = m_textFaults.find(nPropertyId);
    if (fault != m_textFaults.end() && fault->second.kind != MailFault::None) {
        if (fault->second.kind == MailFault::Unterminated || fault->second.kind == MailFault::UnterminatedFail) {
            // Every byte the caller gave, and not one more: the text set
            // for the property repeated, or 'U'.
            if (ppszText && *ppszText) {
                // The conditional yields a temporary string, which the reference keeps alive for
                // the loop. It is never empty, so the modulo is valid: "ab" with cbText 5 fills
                // "ababa".
                const std::string &fill = m_texts[nPropertyId].empty() ? std::string("U") : m_texts[nPropertyId];
                for (ULONG i = 0; i < cbText; ++i)
                    (*ppszText)[i] = fill[i % fill.size()];
            }
            return fault->second.kind == MailFault::Unterminated ? m_hrAnswer : fault->second.hr;
        }
        return RaiseFault(fault->second);
    }
    if (!ppszText || !*ppszText || cbText == 0)
        return E_POINTER;

    // An id without a text gets an empty entry here and answers as an empty string.
    const std::string &text = m_texts[nPropertyId];
    // Leaves room for the NUL: "hello" with cbText 6 copies 5 characters, with cbText 5 only
    // "hell". A shortened text still returns m_hrAnswer. The zero check above keeps cbText - 1
    // from wrapping.
    size_t cb = text.size() < cbText ? text.size() : cbText - 1;
    std::memcpy(*ppszText, text.data(), cb);
    (*ppszText)[cb] = '\0';
    return m_hrAnswer;
}

HRESULT STDMETHODCALLTYPE FakeMailItem::GetTime(LONG *ptSent)
{
    m_calls.push_back(MailCall{MailCall::Time, 0, 0, false});
    if (m_timeFault.kind != MailFault::None)
        return RaiseFault(m_timeFault);
    if (!ptSent)
        return E_POINTER;
    *ptSent = m_tSent;
    return m_hrAnswer;
}

} // namespace fakes

#include "bench_mail_item.h"

#include <cstring>
#include <new>

namespace bench {

BenchMailItem *BenchMailItem::Create()
{
    return new (std::nothrow) BenchMailItem();
}

void BenchMailItem::Set(const std::string &subject, const std::string &body,
                        const std::string &recipients, LONG tSent)
{
    m_subject = subject;
    m_body = body;
    m_recipients = recipients;
    m_tSent = tSent;
}

HRESULT STDMETHODCALLTYPE BenchMailItem::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_MailItem)) {
        *ppv = static_cast<MailItem *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE BenchMailItem::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_nRefs));
}

ULONG STDMETHODCALLTYPE BenchMailItem::Release()
{
    const LONG nRefs = InterlockedDecrement(&m_nRefs);
    if (nRefs == 0)
        delete this;
    return static_cast<ULONG>(nRefs);
}

HRESULT STDMETHODCALLTYPE BenchMailItem::GetText(LONG nPropertyId, char **ppszText, ULONG cbText)
{
    if (!ppszText || !*ppszText || cbText == 0)
        return E_POINTER;
    const std::string *pText = nullptr;
    switch (nPropertyId) {
    case MailPropertySubject:
        pText = &m_subject;
        break;
    case MailPropertyBody:
        pText = &m_body;
        break;
    case MailPropertyRecipients:
        pText = &m_recipients;
        break;
    default:
        return E_INVALIDARG;
    }
    // Terminated within the caller's buffer, as the interface promises.
    const size_t cb = pText->size() < cbText - 1 ? pText->size() : cbText - 1;
    std::memcpy(*ppszText, pText->data(), cb);
    (*ppszText)[cb] = '\0';
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BenchMailItem::GetTime(LONG *ptSent)
{
    if (!ptSent)
        return E_POINTER;
    *ptSent = m_tSent;
    return S_OK;
}

} // namespace bench

/*
 * Serves a benchmark e-mail from four stored values, which Set replaces as a whole. Readers get
 * copies in their own buffers, so nothing they receive points into the item.
 */
#include "bench_mail_item.h"

#include <cstring>
#include <new>

namespace bench {

BenchMailItem *BenchMailItem::Create()
{
    // Gives null instead of throwing when memory runs out.
    return new (std::nothrow) BenchMailItem();
}

void BenchMailItem::Set(const std::string &subject, const std::string &body, const std::string &recipients, LONG tSent)
{
    m_subject = subject;
    m_body = body;
    m_recipients = recipients;
    m_tSent = tSent;
}

HRESULT STDMETHODCALLTYPE BenchMailItem::GetText(LONG nPropertyId, char **ppszText, ULONG cbText)
{
    if (!ppszText || !*ppszText || cbText == 0)
        return E_POINTER;
    const std::string *pText = nullptr;
    // An unknown property id returns before the buffer is touched.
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
    // For cbText 4096, a text of 5000 bytes is cut to 4095 and the zero goes to index 4095.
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

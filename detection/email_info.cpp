#include "detection/email_info.h"

#include <ravelgate/ravelgate.h>

#include <mbstring.h>

#include <cstdlib>
#include <cstring>

#include "support/com_ptr.h"
#include "support/unique_resource.h"

using ravelgate::ComPtr;
using ravelgate::ScopedHeapText;

namespace {

// Allocates an empty 4096-byte text into *ppszText and lets the mail item
// fill it; 1 when the property arrived. A buffer whose read failed stays in
// the record, for FreeEmailInfo to release.
int ReadMailText(MailItem *pMail, LONG nPropertyId, char **ppszText, UINT32 *pnLen)
{
    *ppszText = static_cast<char *>(std::malloc(RAVELGATE_MAIL_TEXT_SIZE));
    if (!*ppszText)
        return 0;
    (*ppszText)[0] = '\0';

    HRESULT hr = pMail->GetText(nPropertyId, ppszText, RAVELGATE_MAIL_TEXT_SIZE);

    // The mail item may fill the whole buffer without a terminator. The text
    // is then cut at byte 4095, so every reader of the record stays inside
    // the block; this holds also when the read reports failure, because the
    // buffer stays in the record either way.
    char *pszText = *ppszText;
    size_t cbText = strnlen(pszText, RAVELGATE_MAIL_TEXT_SIZE);
    if (cbText == RAVELGATE_MAIL_TEXT_SIZE) {
        cbText = RAVELGATE_MAIL_TEXT_SIZE - 1;
        pszText[cbText] = '\0';
    }
    if (FAILED(hr))
        return 0;
    if (pnLen)
        *pnLen = static_cast<UINT32>(cbText);
    return 1;
}

} // namespace

int BuildEmailInfo(IUnknown *pMailItem, EmailInfo *info)
{
    if (!pMailItem || !info)
        return 0;

    // Released on every way out, also when the mail item throws.
    ComPtr<MailItem> mail;
    if (FAILED(pMailItem->QueryInterface(IID_MailItem, mail.ReceiveVoid())) || !mail)
        return 0;
    return ReadEmailInfo(mail.Get(), info);
}

int ReadEmailInfo(MailItem *pMail, EmailInfo *info)
{
    if (!pMail || !info)
        return 0;
    if (!ReadMailText(pMail, MailPropertyBody, &info->pszBody, &info->nBodyLen))
        return 0;
    if (!ReadMailText(pMail, MailPropertySubject, &info->pszSubject, &info->nSubjectLen))
        return 0;
    if (!ReadMailText(pMail, MailPropertyRecipients, &info->pszRecipients, nullptr))
        return 0;
    info->nRecipients += CountRecipients(info->pszRecipients);

    info->tSent = 0;
    LONG tSent = 0;
    HRESULT hr = pMail->GetTime(&tSent);
    info->tSent = static_cast<INT32>(tSent);
    if (FAILED(hr))
        return 0;
    return 1;
}

int FreeEmailInfo(EmailInfo *info)
{
    if (!info)
        return 0;
    try {
        char **ppszTexts[] = {&info->pszSubject, &info->pszBody, &info->pszRecipients,
                              &info->pszAlertCaption};
        for (char **ppszText : ppszTexts) {
            if (*ppszText) {
                std::free(*ppszText);
                *ppszText = nullptr;
            }
        }
        std::free(info);
        return 1;
    } catch (...) {
        return 0;
    }
}

INT32 CountRecipients(const char *pszText)
{
    if (!pszText || !*pszText)
        return 0;

    // The tokenizer writes into the text it splits.
    ScopedHeapText copy(reinterpret_cast<char *>(
        _mbsdup(reinterpret_cast<const unsigned char *>(pszText))));
    if (!copy)
        return 0;

    INT32 nCount = 0;
    const unsigned char szSeparators[] = ";";
    unsigned char *pToken = _mbstok(reinterpret_cast<unsigned char *>(copy.Get()), szSeparators);
    while (pToken) {
        if (*pToken)
            ++nCount;
        pToken = _mbstok(nullptr, szSeparators);
    }
    return nCount;
}

#include "detection/email_info.h"

#include <ravelgate/ravelgate.h>

#include <mbctype.h>

#include <cstdlib>
#include <cstring>

#include "detection/lead_bytes.h"
#include "support/foreign_call.h"

namespace ravelgate {

namespace {

// Bytes of the first cbText bytes of pszText that form whole characters of
// the system code page: a lead byte whose trail byte would lie at cbText or
// beyond is half a character and is left out.
size_t WholeCharacterLength(const char *pszText, size_t cbText)
{
    const LeadBytes &lead = LeadBytes::Ansi();
    if (!lead.Any())
        return cbText;
    size_t i = 0;
    while (i < cbText) {
        if (lead.IsLead(static_cast<BYTE>(pszText[i]))) {
            if (i + 1 >= cbText)
                break;
            i += 2;
        } else {
            ++i;
        }
    }
    return i;
}

// Allocates an empty 4096-byte text into *ppszText and lets the mail item
// fill it; 1 when the property arrived. A buffer whose read failed stays in
// the record, for FreeEmailInfo to release.
bool ReadMailText(MailItem *pMail, LONG nPropertyId, char **ppszText, UINT32 *pnLen)
{
    *ppszText = static_cast<char *>(std::malloc(RAVELGATE_MAIL_TEXT_SIZE));
    if (!*ppszText)
        return false;
    (*ppszText)[0] = '\0';

    HRESULT hr = CallForeign([&] { return pMail->GetText(nPropertyId, ppszText, RAVELGATE_MAIL_TEXT_SIZE); });

    // The mail item may fill the whole buffer without a terminator. The text
    // is then cut at byte 4095, so every reader of the record stays inside
    // the block; this holds also when the read reports failure, because the
    // buffer stays in the record either way. On a double-byte code page the
    // cut, or the mail item itself, can leave a lead byte without its trail
    // byte at the end: it is dropped, so no reader is handed half a
    // character that would take the terminator for its second byte.
    char *pszText = *ppszText;
    size_t cbText = strnlen(pszText, RAVELGATE_MAIL_TEXT_SIZE);
    if (cbText == RAVELGATE_MAIL_TEXT_SIZE)
        cbText = RAVELGATE_MAIL_TEXT_SIZE - 1;
    cbText = WholeCharacterLength(pszText, cbText);
    pszText[cbText] = '\0';
    if (FAILED(hr))
        return false;
    if (pnLen)
        *pnLen = static_cast<UINT32>(cbText);
    return true;
}

} // namespace

bool BuildEmailInfo(IUnknown *pMailItem, EmailInfo *info)
{
    if (!pMailItem || !info)
        return false;

    // Released on every way out, also when the mail item throws or faults.
    ForeignPtr<MailItem> mail;
    const HRESULT hr = CallForeign([&] { return pMailItem->QueryInterface(IID_MailItem, mail.ReceiveVoid()); });
    if (FAILED(hr) || !mail)
        return false;
    return ReadEmailInfo(mail.Get(), info);
}

bool ReadEmailInfo(MailItem *pMail, EmailInfo *info)
{
    if (!pMail || !info)
        return false;
    if (!ReadMailText(pMail, MailPropertyBody, &info->pszBody, &info->nBodyLen))
        return false;
    if (!ReadMailText(pMail, MailPropertySubject, &info->pszSubject, &info->nSubjectLen))
        return false;
    if (!ReadMailText(pMail, MailPropertyRecipients, &info->pszRecipients, nullptr))
        return false;
    info->nRecipients += CountRecipients(info->pszRecipients);

    info->tSent = 0;
    LONG tSent = 0;
    HRESULT hr = CallForeign([&] { return pMail->GetTime(&tSent); });
    info->tSent = static_cast<INT32>(tSent);
    if (FAILED(hr))
        return false;
    return true;
}

bool FreeEmailInfo(EmailInfo *info)
{
    if (!info)
        return false;
    char **ppszTexts[] = {&info->pszSubject, &info->pszBody, &info->pszRecipients, &info->pszAlertCaption,
                          &info->pszSendingProgram};
    for (char **ppszText : ppszTexts) {
        if (*ppszText) {
            std::free(*ppszText);
            *ppszText = nullptr;
        }
    }
    std::free(info);
    return true;
}

// Counted in place rather than by the runtime's tokenizer, which on a
// double-byte code page takes a lead byte before the terminator for a whole
// character and steps past the end. The lead bytes are those of the
// runtime's multibyte code page, as for its tokenizer, so the counts are
// the same: the byte after a lead byte is never a separator.
INT32 CountRecipients(const char *pszText)
{
    if (!pszText)
        return 0;
    INT32 nCount = 0;
    bool bInEntry = false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText);
    while (*p) {
        if (*p == ';') {
            bInEntry = false;
            ++p;
            continue;
        }
        size_t cbChar = 1;
        if (_ismbblead(*p)) {
            // Half a character at the end is no part of any entry.
            if (p[1] == '\0')
                break;
            cbChar = 2;
        }
        if (!bInEntry) {
            bInEntry = true;
            ++nCount;
        }
        p += cbChar;
    }
    return nCount;
}

} // namespace ravelgate

/*
 * Recovers the envelope from the head of a stored message file. ReadStoredMessage loads the whole
 * file into *pText and passes it to ParseStoredHead, which unfolds one header field at a time,
 * fills the StoredMessage and stops at the closing field. A field name it does not know ends the
 * parse with false, so a new field written to the head needs its own branch here. On success
 * cbHead is an offset into that same text.
 */
#include "suite/proxy/stored_message.h"

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedHandle;

// The proxy writes at most a few fields per recipient: a head past this is
// not one of its files.
constexpr size_t kHeadLimit = 4 * 1024 * 1024;

// The name matches without regard to case, and the colon must follow it directly. The length is
// tested first, so field[name.size()] stays inside the string. "X-Ravelgate-Note:  abc" gives
// "abc"; nothing after the colon gives true with an empty value.
bool HasName(const std::string &field, const char *pszName, std::string *pValue)
{
    const std::string name = pszName;
    if (field.size() <= name.size() || field[name.size()] != ':' ||
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, field.data(), static_cast<int>(name.size()), name.data(),
                       static_cast<int>(name.size())) != CSTR_EQUAL)
        return false;
    size_t nStart = field.find_first_not_of(" \t", name.size() + 1);
    *pValue = nStart == std::string::npos ? std::string() : field.substr(nStart);
    return true;
}

// Only a full pair is taken off: "<>" becomes the empty sender, while a path without brackets
// comes back unchanged.
std::string WithoutBrackets(const std::string &path)
{
    if (path.size() >= 2 && path.front() == '<' && path.back() == '>')
        return path.substr(1, path.size() - 2);
    return path;
}

} // namespace

bool ParseStoredHead(const std::string &text, StoredMessage *pMessage)
{
    *pMessage = StoredMessage();
    bool bSender = false;
    std::string field; // the current field, unfolded
    size_t nPos = 0;
    auto takeField = [&](const std::string &whole) {
        std::string value;
        if (HasName(whole, "X-Ravelgate-Envelope-From", &value)) {
            pMessage->sender = WithoutBrackets(value);
            bSender = true;
        } else if (HasName(whole, "X-Ravelgate-Envelope-To", &value)) {
            pMessage->recipients.push_back(WithoutBrackets(value));
        } else if (HasName(whole, "X-Ravelgate-Arrived", &value)) {
            pMessage->arrived = value;
        } else if (HasName(whole, "X-Ravelgate-Client-Login", &value)) {
            pMessage->bClientLogin = _stricmp(value.c_str(), "yes") == 0;
        } else if (HasName(whole, "X-Ravelgate-Note", &value)) {
            pMessage->note = value;
        } else if (HasName(whole, "X-Ravelgate-Report", &value)) {
            pMessage->report = value;
        } else if (HasName(whole, "X-Ravelgate-Proxy-Fields", &value)) {
            return true;
        } else {
            return false; // the proxy writes only its own fields before the last one
        }
        return true;
    };
    while (nPos < text.size() && nPos < kHeadLimit) {
        size_t nEnd = text.find('\n', nPos);
        if (nEnd == std::string::npos)
            return false;
        std::string line = text.substr(nPos, nEnd - nPos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t nNext = nEnd + 1;
        // A line that begins with a space or tab continues the field before it, so the field is
        // complete only when the next line does not: "a", then a tab and "b", become "a b".
        const bool bContinues = nNext < text.size() && (text[nNext] == ' ' || text[nNext] == '\t');
        field += field.empty() ? line : " " + line.substr(line.find_first_not_of(" \t"));
        nPos = nNext;
        if (bContinues)
            continue;
        std::string value;
        const bool bLast = HasName(field, "X-Ravelgate-Proxy-Fields", &value);
        if (!takeField(field))
            return false;
        field.clear();
        if (bLast) {
            // The offset just past the closing field's line feed. An Envelope-From must have come
            // by then, even an empty one; recipients are not required here.
            pMessage->cbHead = nPos;
            return bSender;
        }
    }
    return false;
}

bool ReadStoredMessage(const std::wstring &path, StoredMessage *pMessage, std::string *pText,
                       ravelbase::Failure *pFailure)
{
    // Others may read, rename or delete the file meanwhile, but one still open for writing is not
    // opened.
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return ravelbase::FailWithLastError(pFailure, "cannot open the stored message");
    if (size.QuadPart > 0x7fffffff)
        return ravelbase::Fail(pFailure, "the stored message is too large", ERROR_FILE_TOO_LARGE);
    pText->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD cbRead = 0;
    // An empty file skips the read and is then turned down by ParseStoredHead.
    if (!pText->empty() && (!ReadFile(file.Get(), &(*pText)[0], static_cast<DWORD>(pText->size()), &cbRead, nullptr) ||
                            cbRead != pText->size())) {
        const DWORD dwError = GetLastError();
        return ravelbase::Fail(pFailure, "cannot read the stored message",
                               cbRead != pText->size() && dwError == 0 ? ERROR_HANDLE_EOF : dwError);
    }
    if (!ParseStoredHead(*pText, pMessage))
        return ravelbase::Fail(pFailure, "the file has no proxy fields", ERROR_INVALID_DATA);
    return true;
}

} // namespace ravelproxy

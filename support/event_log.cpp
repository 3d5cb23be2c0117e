#include "support/event_log.h"

#include <cstdio>
#include <cstring>

#include "support/policy_values.h"
#include "support/unique_resource.h"

namespace ravelgate {

namespace {

constexpr wchar_t kEventsPolicyKey[] = L"Events";
// Longer texts are cut: an event is read by a person, and a worm chooses
// how long its subject is.
constexpr int kInsertCapacity = 512;
constexpr WORD kMostInserts = 8;
constexpr char kSubjectLeftOut[] = "(not recorded: policy Events\\IncludeSubject is not set)";

// Absent or non-zero: events are written.
bool EventsEnabled()
{
    DWORD dwEnabled = 1;
    ReadPolicyDword(kEventsPolicyKey, L"Enabled", &dwEnabled);
    return dwEnabled != 0;
}

// One text as the log keeps it: wide, cut, and with every control
// character a space, so no text can start a line of its own in a listing.
void ConvertInsert(const char *pszText, UINT nCodePage, wchar_t *pszWide)
{
    pszWide[0] = L'\0';
    if (!pszText)
        return;
    const size_t nLen = strnlen(pszText, kInsertCapacity * 4);
    int nWide = MultiByteToWideChar(nCodePage, 0, pszText, static_cast<int>(nLen), pszWide, kInsertCapacity - 1);
    if (nWide <= 0 && nLen > 0) {
        // Too long for the buffer: the start of it, which always fits.
        const int nStart = static_cast<int>(nLen < kInsertCapacity / 2 ? nLen : kInsertCapacity / 2);
        nWide = MultiByteToWideChar(nCodePage, 0, pszText, nStart, pszWide, kInsertCapacity - 1);
        if (nWide < 0)
            nWide = 0;
    }
    pszWide[nWide] = L'\0';
    for (int i = 0; i < nWide; ++i)
        if (pszWide[i] < L' ' || pszWide[i] == 0x7F)
            pszWide[i] = L' ';
}

} // namespace

bool WriteEvent(EventId dwId, std::initializer_list<const char *> inserts, UINT nCodePage)
{
    const EventKind *pKind = FindEventKind(dwId);
    if (!pKind || inserts.size() != pKind->nInserts || inserts.size() > kMostInserts)
        return false;
    if (!EventsEnabled())
        return false;

    static_assert(kMostInserts * kInsertCapacity * sizeof(wchar_t) <= 8192, "inserts kept on the stack");
    wchar_t szTexts[kMostInserts][kInsertCapacity];
    LPCWSTR apszTexts[kMostInserts];
    WORD nTexts = 0;
    for (const char *pszText : inserts) {
        ConvertInsert(pszText, nCodePage, szTexts[nTexts]);
        apszTexts[nTexts] = szTexts[nTexts];
        ++nTexts;
    }

    ScopedEventSource source(RegisterEventSourceW(nullptr, kEventSourceName));
    if (!source)
        return false;
    return ReportEventW(source.Get(), pKind->wType, 0, dwId, nullptr, nTexts, 0, nTexts ? apszTexts : nullptr,
                        nullptr) != FALSE;
}

bool EventSubjectAllowed()
{
    DWORD dwInclude = 0;
    ReadPolicyDword(kEventsPolicyKey, L"IncludeSubject", &dwInclude);
    return dwInclude == 1;
}

const char *EventSubjectText(const char *pszSubject)
{
    if (!EventSubjectAllowed())
        return kSubjectLeftOut;
    return pszSubject ? pszSubject : "";
}

void DescribeEventWriter(char *pszText, size_t cchText)
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, sizeof(szPath) - 1);
    const char *pszName = std::strrchr(szPath, '\\');
    pszName = pszName ? pszName + 1 : szPath;
    std::snprintf(pszText, cchText, "%s (process %lu)", pszName, GetCurrentProcessId());
}

} // namespace ravelgate

// ravelctl replay: e-mails per second through the module's detection code
// with a private history, and the replaying process's memory, on the sample
// mailbox repeated to 100,000 e-mails and on a mailbox of about 1 GB whose
// messages are large (memory must stay flat: one message at a time).
//   usage: replay_bench SAMPLE.mbox
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/unique_resource.h"

namespace {

// One message cut around its date, so that a copy with another send time only needs the pieces
// joined again. The sample's own From line is kept in neither text; WriteMailbox puts a fixed one
// in front.
struct Message
{
    std::string before; // up to the Date field's value
    // Seconds since 1970 in UTC. 0 stands for a message without a Date field, whose whole text is
    // then in before.
    int32_t tSent;      // that value
    std::string after;  // the rest
};

// The sample's messages, split at their From lines, each with its Date.
bool LoadSample(const char *pszPath, std::vector<Message> &messages)
{
    FILE *pFile = std::fopen(pszPath, "rb");
    if (!pFile)
        return false;
    std::string text;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        text.append(buffer, n);
    std::fclose(pFile);
    size_t nAt = 0;
    while (nAt < text.size()) {
        size_t nNext = text.find("\nFrom ", nAt + 1);
        // The + 1 leaves the newline with the message it ends, so the next piece starts right at
        // its From line. The last message runs to the end of the text.
        nNext = nNext == std::string::npos ? text.size() : nNext + 1;
        const std::string one = text.substr(nAt, nNext - nAt);
        nAt = nNext;
        const size_t nFromEnd = one.find('\n') + 1;
        const size_t nDate = one.find("\nDate: ");
        Message message;
        if (nDate == std::string::npos) {
            message.before = one.substr(nFromEnd);
            message.tSent = 0;
        } else {
            // 7 is the length of the newline and "Date: " together, so before ends just ahead of
            // the value and a new date can be appended directly.
            const size_t nValue = nDate + 7;
            const size_t nLineEnd = one.find('\n', nValue);
            message.before = one.substr(nFromEnd, nValue - nFromEnd);
            struct tm parts = {};
            char szMonth[4] = {};
            int nDay = 0, nYear = 0, h = 0, m = 0, s = 0;
            // The weekday is skipped and the zone is not read: the clock time is taken as UTC, and
            // DateText writes it back as +0000.
            std::sscanf(one.c_str() + nValue, "%*3s, %d %3s %d %d:%d:%d", &nDay, szMonth, &nYear, &h, &m, &s);
            static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
            // Each name takes three letters, so the offset divided by 3 is the month counted from
            // 0, as tm_mon wants it: "Mar" is found at 6 and gives 2.
            parts.tm_mon = static_cast<int>((std::strstr(kMonths, szMonth) - kMonths) / 3);
            parts.tm_mday = nDay;
            parts.tm_year = nYear - 1900;
            parts.tm_hour = h;
            parts.tm_min = m;
            parts.tm_sec = s;
            message.tSent = static_cast<int32_t>(_mkgmtime(&parts));
            // Starts with the newline that ends the Date line, because DateText returns none.
            message.after = one.substr(nLineEnd);
            messages.push_back(message);
            continue;
        }
        messages.push_back(message);
    }
    return !messages.empty();
}

// gmtime works the weekday out from the time itself, so it fits the shifted date without having
// been kept from the sample.
std::string DateText(int32_t t)
{
    char sz[64];
    const time_t tt = t;
    std::strftime(sz, sizeof(sz), "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&tt));
    return sz;
}

// The sample again and again, each round four weeks later, to nCount
// e-mails; every body padded by nPadding bytes of text.
bool WriteMailbox(const std::string &path, const std::vector<Message> &sample, size_t nCount, size_t nPadding,
                  unsigned long long *pnBytes)
{
    // Binary mode keeps each newline a single byte, so the file's size equals the sum in nBytes.
    FILE *pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return false;
    std::string padding;
    // Each line is 65 bytes with its newline but counts as 64, so the result is slightly over
    // nPadding: 102,400 gives 1,600 lines or 104,000 bytes, and 10,000 such e-mails come to about
    // 1.04 GB.
    for (size_t i = 0; i < nPadding; i += 64)
        padding += "The quick brown fox jumps over the lazy dog again and again.    \n";
    unsigned long long nBytes = 0;
    for (size_t i = 0; i < nCount; ++i) {
        const Message &message = sample[i % sample.size()];
        // The integer division gives the round: with a sample of 50, e-mail 120 is in round 2 and
        // moves by 2 * 2,419,200 = 4,838,400 seconds. Whole weeks keep weekday and time of day,
        // and the gaps within a round stay those of the sample.
        const int32_t tShift = static_cast<int32_t>((i / sample.size()) * 28 * 86400);
        std::string one = "From lena.holm@example.org Mon Jan  1 00:00:00 2024\n" + message.before;
        if (message.tSent)
            one += DateText(message.tSent + tShift) + message.after;
        if (nPadding) {
            // Before the closing blank line: the body grows, the header stays.
            one.insert(one.size() - 1, padding);
        }
        nBytes += one.size();
        if (std::fwrite(one.data(), 1, one.size(), pFile) != one.size()) {
            std::fclose(pFile);
            return false;
        }
    }
    *pnBytes = nBytes;
    // The last buffered bytes are written only here, so a full disk may show up first in this
    // result.
    return std::fclose(pFile) == 0;
}

struct RunFigures
{
    double dSeconds = 0;
    SIZE_T nPeakTouched = 0; // the most anonymous memory seen in use
    SIZE_T nPeakWorkingSet = 0;
    // Starts as a failure, so a run that never got going cannot pass for a success.
    DWORD dwExit = 1;
    std::string head;   // the first 64 KB of the output
    std::string output; // its last 32 to 64 KB
};

// Runs ravelctl, sampling its memory every 20 ms.
bool RunReplay(const std::string &arguments, RunFigures *pFigures)
{
    char szSelf[MAX_PATH];
    GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
    // ravelctl.exe is expected beside this benchmark, whatever the current directory is.
    std::string folder = szSelf;
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    std::string line = "\"" + folder + "ravelctl.exe\" " + arguments;
    char szOut[MAX_PATH];
    GetTempPathA(MAX_PATH, szOut);
    const std::string outPath = std::string(szOut) + "replay-bench-out.txt";
    // TRUE makes the handles inheritable; the child can use them as its standard output and error
    // only with this, STARTF_USESTDHANDLES and the inherit flag of CreateProcessA together.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    ravelgate::ScopedHandle out(
        CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    ravelgate::ScopedHandle nul(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.Get();
    si.hStdError = nul.Get();
    PROCESS_INFORMATION pi = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    const ravelgate::ScopedHandle process(pi.hProcess);
    const ravelgate::ScopedHandle thread(pi.hThread);
    // The child has its own copies of the output handles.
    out.Reset();
    nul.Reset();
    // The wait is both the sampling clock and the end signal: it returns as soon as the child
    // exits, so the time measured is not rounded up to 20 ms. A child that ends within the first
    // 20 ms leaves both peaks at 0.
    while (WaitForSingleObject(process.Get(), 20) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(process.Get(), &counters, sizeof(counters))) {
            if (counters.PagefileUsage > pFigures->nPeakTouched)
                pFigures->nPeakTouched = counters.PagefileUsage;
            if (counters.WorkingSetSize > pFigures->nPeakWorkingSet)
                pFigures->nPeakWorkingSet = counters.WorkingSetSize;
        }
    }
    QueryPerformanceCounter(&end);
    GetExitCodeProcess(process.Get(), &pFigures->dwExit);
    pFigures->dSeconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    FILE *pFile = std::fopen(outPath.c_str(), "rb");
    if (pFile) {
        char buffer[4096];
        size_t n = 0;
        // A sweep's totals open its JSON, with some MB of e-mails after
        // them; a plain replay's come last: the head and the tail are kept.
        while ((n = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0) {
            if (pFigures->head.size() < (1u << 16))
                pFigures->head.append(buffer, n);
            pFigures->output.append(buffer, n);
            // Trimming to half the limit avoids moving the text at each read: with 4 KB reads it
            // grows to 68 KB, is cut to its last 32 KB and then takes nine more reads before the
            // next cut.
            if (pFigures->output.size() > (1u << 16))
                pFigures->output.erase(0, pFigures->output.size() - (1u << 15));
        }
        std::fclose(pFile);
    }
    DeleteFileA(outPath.c_str());
    return true;
}

long long JsonNumber(const std::string &json, const char *pszKey)
{
    const std::string marker = std::string("\"") + pszKey + "\":";
    // The last occurrence counts, and the colon must follow the key's closing quote directly. -1
    // means the key was not found.
    const size_t nAt = json.rfind(marker);
    return nAt == std::string::npos ? -1 : std::atoll(json.c_str() + nAt + marker.size());
}

} // namespace

// Returns 2 for wrong arguments and 1 when a file could not be read or written or a case failed. A
// failed replay is reported and the next case still runs.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: replay_bench SAMPLE.mbox\n");
        return 2;
    }
    std::vector<Message> sample;
    if (!LoadSample(argv[1], sample)) {
        std::fprintf(stderr, "replay_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    struct Case
    {
        const char *pszName;
        size_t nCount;
        size_t nPadding;
        // The options go to ravelctl as they stand. The SVG's name is relative to the current
        // directory, which the child shares, so main can delete it by the same name.
        const char *pszOptions;
    } cases[] = {
        {"sample x 100,000", 100000, 0, ""},
        {"sample x 100,000, --sweep (55 settings)", 100000, 0, "--sweep --svg replay-bench.svg"},
        {"~1 GB: 10,000 e-mails of ~100 KB", 10000, 100 * 1024, ""},
    };
    std::printf(
        "| replay | e-mails | mailbox MB | seconds | e-mails/s | peak memory in use MB | peak working set MB |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int nStatus = 0;
    for (const Case &c : cases) {
        const std::string path = std::string(szTemp) + "replay-bench.mbox";
        unsigned long long nBytes = 0;
        if (!WriteMailbox(path, sample, c.nCount, c.nPadding, &nBytes)) {
            std::fprintf(stderr, "replay_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        RunFigures figures;
        const bool bRan = RunReplay(std::string("replay --json ") + c.pszOptions + " \"" + path + "\"", &figures);
        DeleteFileA(path.c_str());
        // The tail is searched first, where a plain replay has its totals; the head is the
        // fallback for a sweep.
        long long nEmails = JsonNumber(figures.output, "emails");
        if (nEmails < 0)
            nEmails = JsonNumber(figures.head, "emails");
        // The count must match exactly: a mailbox split differently from how it was written would
        // make the e-mails per second meaningless.
        if (!bRan || figures.dwExit != 0 || nEmails != static_cast<long long>(c.nCount)) {
            std::fprintf(stderr, "replay_bench: %s: exit %lu, %lld e-mails replayed\n", c.pszName,
                         static_cast<unsigned long>(figures.dwExit), nEmails);
            nStatus = 1;
            continue;
        }
        std::printf("| %s | %lld | %.0f | %.1f | %.0f | %.1f | %.1f |\n", c.pszName, nEmails, nBytes / 1048576.0,
                    figures.dSeconds, nEmails / figures.dSeconds, figures.nPeakTouched / 1048576.0,
                    figures.nPeakWorkingSet / 1048576.0);
        // Shows each finished row at once, even when the output goes to a file or pipe.
        std::fflush(stdout);
    }
    DeleteFileA("replay-bench.svg");
    return nStatus;
}

// Cost of judging and recording one e-mail against a full shared history in
// the worst case for the similar-mail test: 20 stored subjects of 4095
// bytes, none with the new e-mail's body checksum, each pair and the like
// count undecided until their last byte and slot, so every subject is
// compared in full while the stats mutex is held.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detection/send_history.h"
#include "pattern_history.h"

using namespace ravelgate;

namespace {

constexpr int kRuns = 2000;

double TicksToMicroseconds(LONGLONG nTicks)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(nTicks) * 1e6 / static_cast<double>(frequency.QuadPart);
}

void Report(const char *pszWhat, std::vector<LONGLONG> &samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%-44s median %9.2f us  min %9.2f us  max %9.2f us  (%zu runs)\n", pszWhat,
                TicksToMicroseconds(samples[samples.size() / 2]), TicksToMicroseconds(samples.front()),
                TicksToMicroseconds(samples.back()), samples.size());
}

template <typename Fn>
std::vector<LONGLONG> Time(Fn &&call)
{
    std::vector<LONGLONG> samples;
    samples.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        call(i);
        QueryPerformanceCounter(&end);
        samples.push_back(end.QuadPart - start.QuadPart);
    }
    return samples;
}

void FillHistory(const std::string &subject)
{
    bench::PutHistory(bench::UndecidedHistory(subject));
}

char *Block(char c)
{
    char *psz = static_cast<char *>(std::calloc(4096, 1));
    std::memset(psz, c, 4095);
    return psz;
}

} // namespace

int main()
{
    SendHistory *history = SendHistory::Instance();
    if (!history || !history->Header()) {
        std::printf("the shared history region could not be mapped\n");
        return 1;
    }

    const std::string subject = bench::RandomLetters(2463534242u);
    EmailInfo info = {};
    info.pszSubject = Block('a');
    std::memcpy(info.pszSubject, subject.data(), 4095);
    info.nSubjectLen = 4095;
    info.pszBody = Block('b');
    info.nBodyLen = 4095;
    info.nRecipients = 1;
    info.tSent = 50000;
    const DetectionSettings settings = DefaultDetectionSettings();
    INT32 nReason = ReasonNone;

    FillHistory(subject);
    std::vector<LONGLONG> judged = Time([&](int) { history->Evaluate(&info, &settings, &nReason, 1); });

    // Each recording into a full history drops the oldest and moves 19 slots.
    // The body changes in a 50-run cycle, so none of the 20 e-mails recorded
    // last shares its checksum; from the 20th run on the history holds the
    // bench's own e-mails, whose subjects are the same, so each pair is
    // like once 85 % of it has been compared and the test fires after 13.
    FillHistory(subject);
    std::vector<LONGLONG> recorded = Time([&](int i) {
        info.pszBody[0] = static_cast<char>('A' + i % 50);
        info.tSent = 60000 + i * 100;
        history->Evaluate(&info, &settings, &nReason, 0);
    });

    FillHistory(subject);
    std::vector<LONGLONG> appended = Time([&](int i) {
        HistoryEntry entry = {info.pszSubject, 4095, nullptr, 0, 0x20000u + i, 1, 70000 + i};
        history->StatsMutex().Wait(INFINITE);
        history->Append(&entry);
        history->StatsMutex().Release();
    });

    std::printf("history_bench: 20 stored e-mails, 4095-byte subjects undecided to the last byte, 4095-byte body\n");
    Report("Evaluate, test only (3 tests)", judged);
    Report("Evaluate with recording (3 tests + append)", recorded);
    Report("Append into a full history (mutex held)", appended);

    std::free(info.pszSubject);
    std::free(info.pszBody);
    SendHistory::Release();
    return 0;
}

// Saving a message to the outbox or quarantine (MessageStore::Save, with a
// size bound as the proxy runs it, kSaves times, medians) in an empty folder
// and in one that holds
// many messages already: kept over earlier days, as an outbox fills while
// no upstream is set, and all of the same day, as a flood fills the
// quarantine. Then the steps of a save one by one in a flat folder of that
// many files, to show which of them grows with it.
//   usage: store_bench [FILES]   (default 10000)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "suite/proxy/message_spool.h"
#include "suite/proxy/message_store.h"
#include "sample_stats.h"
#include "support/unique_resource.h"
#include "common/temp_folder.h"

namespace {

using ravelproxy::MessageStore;
using ravelproxy::SmtpMessage;

constexpr int kSaves = 300;
constexpr uint64_t kBound = 4096ULL * 1024 * 1024;
constexpr int64_t kDay = 24 * 60 * 60;

// A message of about 2 KB, spooled as a session spools it.
SmtpMessage Message()
{
    SmtpMessage message;
    message.sender = "me@example.org";
    message.recipients = {"a@example.net", "b@example.net"};
    ravelbase::Failure failure;
    message.spool = ravelproxy::MessageSpool::Create(TempFolder(L"store-bench-spool"), &failure);
    if (!message.spool) {
        std::fprintf(stderr, "store_bench: no spool (%lu)\n", failure.nCode);
        std::exit(1);
    }
    std::string data = "From: me@example.org\r\nTo: a@example.net\r\nSubject: the figures\r\n\r\n";
    while (data.size() < 2048)
        data += "A line of the body, as long as lines of mail usually are, and then some.\r\n";
    message.spool->Append(data);
    message.spool->Finish();
    return message;
}

// Fills folder with nFiles messages through the store itself, so they lie
// where the store puts them; their arrivals spread over nDays days before tNow.
void Fill(const std::wstring &folder, const SmtpMessage &message, int nFiles, int nDays, int64_t tNow)
{
    MessageStore store(folder);
    for (int i = 0; i < nFiles; ++i) {
        const int64_t tArrived = nDays ? tNow - (1 + i % nDays) * kDay : tNow - 1;
        std::wstring path;
        ravelbase::Failure unkept;
        if (!store.Save(message, tArrived, "", &path, &unkept)) {
            std::fprintf(stderr, "store_bench: fill failed (%lu)\n", unkept.nCode);
            std::exit(1);
        }
    }
}

// The steps of one save by hand, in folder: create the new file, write and
// flush it, rename it to its final name, and a walk of the folder.
void TimeSteps(const std::wstring &folder, const char *pszLabel)
{
    std::vector<double> create, flush, rename, walk;
    const std::string data(2048, 'x');
    for (int i = 0; i < 100; ++i) {
        wchar_t szName[64];
        std::swprintf(szName, 64, L"step-%lu-%d", GetCurrentProcessId(), i);
        const std::wstring temporary = folder + L"\\~" + szName + L".partial";
        const std::wstring final = folder + L"\\" + szName + L".eml";
        LONGLONG nAt = bench::Ticks();
        ravelgate::ScopedHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        LONGLONG nNow = bench::Ticks();
        create.push_back(bench::TicksToMicroseconds(nNow - nAt));
        nAt = nNow;
        DWORD cbWritten = 0;
        WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &cbWritten, nullptr);
        FlushFileBuffers(file.Get());
        nNow = bench::Ticks();
        flush.push_back(bench::TicksToMicroseconds(nNow - nAt));
        file.Reset();
        nAt = bench::Ticks();
        MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH);
        nNow = bench::Ticks();
        rename.push_back(bench::TicksToMicroseconds(nNow - nAt));
        if (i % 10 == 0) {
            nAt = bench::Ticks();
            WIN32_FIND_DATAW found;
            const ravelgate::ScopedFindHandle hFind(FindFirstFileW((folder + L"\\*").c_str(), &found));
            if (hFind)
                while (FindNextFileW(hFind.Get(), &found)) {
                }
            walk.push_back(bench::TicksToMicroseconds(bench::Ticks() - nAt));
        }
        DeleteFileW(final.c_str());
    }
    std::printf("steps %-22s create %7.1f  write+flush %7.1f  rename %7.1f  walk %8.1f us (medians)\n", pszLabel,
                bench::Summarise(create).dMedian, bench::Summarise(flush).dMedian, bench::Summarise(rename).dMedian,
                bench::Summarise(walk).dMedian);
}

void FillFlat(const std::wstring &folder, int nFiles)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 0; i < nFiles; ++i) {
        wchar_t szName[64];
        std::swprintf(szName, 64, L"\\20260101-000000-1-%d.eml", i);
        ravelgate::ScopedHandle file(CreateFileW((folder + szName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD cbWritten = 0;
        WriteFile(file.Get(), "x\r\n", 3, &cbWritten, nullptr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int nFiles = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    const SmtpMessage message = Message();

    struct Scenario
    {
        const char *pszLabel;
        const wchar_t *pszFolder;
        int nFiles;
        int nDays; // over how many earlier days the files arrived (0: today)
    };
    const Scenario scenarios[] = {
        {"empty folder", L"store-bench-empty", 0, 0},
        {"after files of 100 days", L"store-bench-days", nFiles, 100},
        {"after files of today", L"store-bench-today", nFiles, 0},
    };
    // Filled first, then saved into in turn, the order rotated each round,
    // so that what else the machine does falls on all of them alike.
    const size_t nScenarios = sizeof(scenarios) / sizeof(scenarios[0]);
    std::vector<std::unique_ptr<MessageStore>> stores;
    for (const Scenario &s : scenarios) {
        const std::wstring folder = TempFolder(s.pszFolder);
        RemoveTree(folder);
        Fill(folder, message, s.nFiles, s.nDays, tNow);
        stores.push_back(std::make_unique<MessageStore>(folder, kBound));
    }
    std::vector<std::vector<double>> samples(nScenarios);
    std::vector<double> first(nScenarios);
    for (int i = 0; i <= kSaves; ++i) {
        for (size_t j = 0; j < nScenarios; ++j) {
            const size_t k = (j + static_cast<size_t>(i)) % nScenarios;
            std::wstring path;
            ravelbase::Failure unkept;
            const LONGLONG nStart = bench::Ticks();
            if (!stores[k]->Save(message, tNow, "", &path, &unkept)) {
                std::fprintf(stderr, "store_bench: save failed (%lu)\n", unkept.nCode);
                return 1;
            }
            const double dUs = bench::TicksToMicroseconds(bench::Ticks() - nStart);
            if (i == 0)
                first[k] = dUs; // the store's first: it counts the folder for the bound
            else
                samples[k].push_back(dUs);
        }
    }
    const double dEmpty = bench::Summarise(samples[0]).dMedian;
    for (size_t k = 0; k < nScenarios; ++k) {
        const bench::Summary summary = bench::Summarise(samples[k]);
        std::printf("save %-24s (%5d files): median %7.1f us  p99 %8.1f us  first %8.1f us  x%.2f\n",
                    scenarios[k].pszLabel, scenarios[k].nFiles, summary.dMedian, summary.dP99, first[k],
                    summary.dMedian / dEmpty);
        RemoveTree(TempFolder(scenarios[k].pszFolder));
    }

    const std::wstring empty = TempFolder(L"store-bench-steps-empty");
    const std::wstring full = TempFolder(L"store-bench-steps-full");
    RemoveTree(empty);
    RemoveTree(full);
    CreateDirectoryW(empty.c_str(), nullptr);
    FillFlat(full, nFiles);
    TimeSteps(empty, "empty flat folder");
    char szLabel[64];
    std::snprintf(szLabel, sizeof(szLabel), "flat folder of %d", nFiles);
    TimeSteps(full, szLabel);
    RemoveTree(empty);
    RemoveTree(full);
    return 0;
}

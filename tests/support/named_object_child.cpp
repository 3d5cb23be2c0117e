// The other process for the named-object tests, also run under an emulated
// Windows version. Verbs:
//   version            what the version query saw
//   race               eight threads make the first IsNt4OrLater call at once
//   mutex <name>       create a mutex and report the access list it carries
//   open <name>        the path of a process that finds the mutex existing
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dacl_reader.h"
#include "support/named_mutex.h"
#include "support/os_version.h"
#include "support/shared_object_security.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

void PrintVersion()
{
    DWORD dwPlatform = 0, dwMajor = 0, dwMinor = 0, dwBuild = 0;
    const int bOk = QueryOsVersion(&dwPlatform, &dwMajor, &dwMinor, &dwBuild);
    std::printf("version %d %lu %lu %lu\n", bOk ? 1 : 0, static_cast<unsigned long>(dwPlatform),
                static_cast<unsigned long>(dwMajor), static_cast<unsigned long>(dwMinor));
    std::printf("nt4 %d\n", IsNt4OrLater());
}

int Race()
{
    constexpr int nThreads = 8;
    ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    int answers[nThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            WaitForSingleObject(start.Get(), INFINITE);
            answers[t] = IsNt4OrLater();
        });
    Sleep(20);
    SetEvent(start.Get());
    for (std::thread &thread : threads)
        thread.join();
    std::printf("answers");
    for (int answer : answers)
        std::printf(" %d", answer);
    std::printf("\n");
    for (int i = 0; i < 1000; ++i)
        IsNt4OrLater();
    std::printf("queries %ld\n", static_cast<long>(OsVersionQueryCount()));
    PrintVersion();
    return 0;
}

int Mutex(const char *pszName)
{
    PrintVersion();
    NamedMutex mutex;
    if (!mutex.Create(pszName, FALSE))
        return 3;
    std::printf("dacl %s\n", DescribeDacl(ReadKernelObjectDacl(mutex.Handle())).c_str());
    return 0;
}

int Open(const char *pszName)
{
    {
        SharedObjectSecurity security;
        if (!security.Build())
            return 3;
        SetLastError(0);
        const ravelgate::ScopedHandle created(CreateMutexA(security.Attributes(), FALSE, pszName));
        std::printf("create %d %lu\n", created ? 1 : 0, static_cast<unsigned long>(GetLastError()));
    }
    NamedMutex mutex;
    std::printf("handle %d\n", mutex.Create(pszName, FALSE));
    std::printf("wait %d\n", mutex.Wait(INFINITE));
    std::printf("release %d\n", mutex.Release() ? 1 : 0);
    // SYNCHRONIZE only: the access list cannot even be read through it.
    std::printf("dacl %s\n", DescribeDacl(ReadKernelObjectDacl(mutex.Handle())).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string verb = argv[1];
    int nResult = 2;
    if (verb == "version") {
        PrintVersion();
        std::printf("queries %ld\n", static_cast<long>(OsVersionQueryCount()));
        nResult = 0;
    } else if (verb == "race") {
        nResult = Race();
    } else if (verb == "mutex" && argc > 2) {
        nResult = Mutex(argv[2]);
    } else if (verb == "open" && argc > 2) {
        nResult = Open(argv[2]);
    }
    std::fflush(stdout);
    return nResult;
}

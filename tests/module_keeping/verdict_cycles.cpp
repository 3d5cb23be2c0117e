// verdict_cycles.exe MODULE STORE CYCLES uninitialize|free
//
// CYCLES times: loads MODULE, judges one e-mail from this thread (which
// never enters COM), calls Ravelgate_UnInitialize when asked to, frees
// MODULE, and checks that neither MODULE nor the settings store's DLL
// STORE is still loaded. Reports what the cycles used up:
//   cycles=N free_tls_before=A free_tls_after=B handles_before=C handles_after=D
// Exit code: 0 done, 2 bad arguments, 3 no thread-local index left, 4 a
// load failed, 5 a verdict other than 1, 6 a DLL stayed loaded.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakes/fake_mail_item.h"
#include "module_keeping/keeping_fixture.h"

namespace {

int Cycle(const char *pszModule, const char *pszStore, bool bUnInitialize, IUnknown *pMail)
{
    HMODULE hModule = LoadLibraryA(pszModule);
    if (!hModule)
        return 4;
    auto pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
        reinterpret_cast<void *>(GetProcAddress(hModule, RAVELGATE_EXPORT_VERDICT)));
    auto pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
        reinterpret_cast<void *>(GetProcAddress(hModule, RAVELGATE_EXPORT_UNINITIALIZE)));
    const LONG nVerdict = pfnVerdict ? pfnVerdict(pMail, nullptr, 0) : -1;
    if (bUnInitialize && pfnUnInitialize)
        pfnUnInitialize();
    FreeLibrary(hModule);
    if (nVerdict != VerdictAllow)
        return 5;
    if (GetModuleHandleA(pszModule) || GetModuleHandleA(pszStore))
        return 6;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const char *pszModule = argv[1];
    const char *pszStore = argv[2];
    const int nCycles = atoi(argv[3]);
    const bool bUnInitialize = strcmp(argv[4], "uninitialize") == 0;

    // A host has the system libraries loaded for good.
    for (const char *pszSystem :
         {"user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "ws2_32.dll"})
        LoadLibraryA(pszSystem);

    fakes::FakeMailItem *pMail = fakes::FakeMailItem::Create();
    pMail->SetText(MailPropertySubject, "Minutes of the meeting");
    pMail->SetText(MailPropertyBody, "See the attached notes.");
    pMail->SetText(MailPropertyRecipients, keepingtest::TestRecipients);
    LONG tSent = 100000;
    pMail->SetTime(tSent);

    // The first cycle may set up what the system keeps for the process.
    int nExit = Cycle(pszModule, pszStore, bUnInitialize, pMail);
    if (nExit != 0)
        return nExit;
    const unsigned nFreeBefore = CountFreeTlsIndexes();
    const DWORD dwHandlesBefore = keepingtest::HandleCount();
    int nDone = 0;
    for (; nDone < nCycles; ++nDone) {
        // Far apart in time, so that no e-mail counts towards the send rate.
        tSent += 1000;
        pMail->SetTime(tSent);
        nExit = Cycle(pszModule, pszStore, bUnInitialize, pMail);
        if (nExit != 0) {
            printf("cycles=%d failed\n", nDone);
            return nExit;
        }
    }
    const unsigned nFreeAfter = CountFreeTlsIndexes();
    const DWORD dwHandlesAfter = keepingtest::HandleCount();
    pMail->Release();
    printf("cycles=%d free_tls_before=%u free_tls_after=%u handles_before=%lu handles_after=%lu\n", nDone, nFreeBefore,
           nFreeAfter, static_cast<unsigned long>(dwHandlesBefore), static_cast<unsigned long>(dwHandlesAfter));
    return nFreeAfter == 0 ? 3 : 0;
}

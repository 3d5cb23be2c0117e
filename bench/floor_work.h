// The work that no implementation can avoid for one e-mail that fires no
// test, done as directly as Win32 and COM allow, with the module's own
// keeping of the settings store's DLL:
//  - CoInitialize/CoUninitialize (nested, and cheap, when the caller's
//    thread is in an apartment already);
//  - the settings store created in-process, introduced by the module's
//    name as every suite component is, and its five keys read;
//  - the mail item's subject, body and recipients read into buffers of
//    their own, cut to whole characters of the code page, and its time;
//  - the body's CRC-32;
//  - one turn of the stats mutex for the send-rate test, one for the
//    similar-mail test, which makes the least comparison that settles an
//    unlike e-mail against the history, and, when recording, a third for
//    the drop of the oldest slot, the move of the other 19 and the write of
//    the new one;
//  - the mail item asked whether it hears how the verdict came about.
// The history is a private region of the shared one's size and layout,
// given the same image as the module's before each run. The verdict call is
// measured against it.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <vector>

#include "detection/history_region.h"
#include "detection/store_library.h"
#include "support/unique_resource.h"

namespace bench {

class FloorWork
{
public:
    FloorWork() = default;
    FloorWork(const FloorWork &) = delete;
    FloorWork &operator=(const FloorWork &) = delete;

    // Opens the stats mutex by name and maps a private region of the
    // history's size; false when either fails.
    bool Open();

    // Puts a region image (HistoryState::Snapshot) into the private region.
    void SetHistory(const std::vector<BYTE> &image);

    // One e-mail's floor. Returns the number of keys the store supplied as
    // VT_I4 (5 when the bench's values are set), or -1 when COM, the store,
    // the mail item or a wait failed, or the e-mail was found like the
    // history (the bench's e-mails never are).
    int Run(IUnknown *pMailItem, LONG bQueryOnly);

    // The steps alone, for the cost breakdown. Each works on what the step
    // before it left.
    int ReadFiveKeys();                 // keys supplied, or -1
    bool ReadMail(IUnknown *pMailItem); // texts and time into the buffers
    void ChecksumBody();
    bool TestRate();   // one mutex turn; false when the wait failed
    int TestSimilar(); // one mutex turn; 1 like, 0 unlike, -1 wait failed
    bool Record();     // one mutex turn; false when the wait failed
    void AskForVerdictEvents(IUnknown *pMailItem);

    // The store's DLL is kept as the module keeps it; this lets it go, so
    // that the module's own keeping can be measured alone.
    void ReleaseStoreLibrary() { m_storeLibrary.Free(); }

private:
    bool Lock();
    void Unlock();
    bool Similar() const;

    ravelgate::ScopedHandle m_hStatsMutex;
    ravelgate::ScopedHandle m_hRegion;
    ravelgate::ScopedMappedView m_view;
    ravelgate::HistoryHeader *m_pHeader = nullptr;
    ravelgate::HistorySlot *m_pSlots = nullptr;
    ravelgate::StoreLibrary m_storeLibrary;

    char m_szSubject[RAVELGATE_MAIL_TEXT_SIZE] = {};
    char m_szBody[RAVELGATE_MAIL_TEXT_SIZE] = {};
    char m_szRecipients[RAVELGATE_MAIL_TEXT_SIZE] = {};
    UINT32 m_nSubjectLen = 0;
    UINT32 m_nBodyLen = 0;
    LONG m_tSent = 0;
    UINT32 m_dwBodyCrc = 0;
    volatile LONG m_nSink = 0; // keeps the rate test's read from being dropped
};

} // namespace bench

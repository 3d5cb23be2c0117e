/*
 * Buffers a message's bytes and writes them to a temporary file once they outgrow memory. Append
 * fills m_pending and calls Flush at each full chunk; Flush opens the file on first need, and
 * Finish writes the rest or leaves a small message in memory. The readers go through ReadAt, which
 * uses memory while there is no file and the file alone afterwards, so they see the last bytes
 * only after Finish. A failed write marks the spool as failed for good. The class takes no lock of
 * its own, so writing must be over before other threads read.
 */
#include "suite/proxy/message_spool.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "suite/proxy/message_store.h"

namespace ravelproxy {

namespace {

// Writes go out in pieces of this size: 100 sessions at once hold 100 of them.
constexpr size_t kWriteChunk = 32 * 1024;
constexpr DWORD kReadChunk = 64 * 1024;

} // namespace

std::shared_ptr<MessageSpool> MessageSpool::Create(const std::wstring &folder, ravelbase::Failure *pFailure)
{
    (void)pFailure; // the file, and so its failure, comes with the first flush
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<MessageSpool>(new MessageSpool(folder));
}

bool MessageSpool::OpenFile(const std::wstring &folder, ravelbase::Failure *pFailure)
{
    static volatile LONG nCounter = 0;
    wchar_t szName[64];
    // The process ID and a counter keep names apart across processes and threads: the third file
    // opened by process 1234 is "~spool-1234-3.tmp". CREATE_NEW below fails rather than open an
    // existing file.
    std::swprintf(szName, 64, L"~spool-%lu-%ld.tmp", GetCurrentProcessId(), InterlockedIncrement(&nCounter));
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    path += szName;
    // No sharing: no other program reads or changes a message being judged.
    auto open = [&path]() {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    };
    HANDLE hFile = open();
    // The folder is made the first time only, not for every message.
    if (hFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        if (!MakeFolders(folder, pFailure))
            return false;
        hFile = open();
    }
    if (hFile == INVALID_HANDLE_VALUE)
        return ravelbase::FailWithLastError(pFailure, "cannot create the spool's file");
    m_file.Attach(hFile);
    return true;
}

bool MessageSpool::Append(const char *pData, size_t cbData)
{
    if (m_bFailed)
        return false;
    m_pending.append(pData, cbData);
    // Counted before the flush, which works out its file offset from this total.
    m_cbSize += cbData;
    return m_pending.size() < kWriteChunk || Flush();
}

bool MessageSpool::Flush()
{
    if (m_bFailed)
        return false;
    if (m_pending.empty())
        return true;
    if (!m_file && !OpenFile(m_folder, nullptr)) {
        m_bFailed = true;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(m_pending);
        return false;
    }
    // Appended at the end: reads give their own offsets and leave the
    // file pointer where the writes need it.
    LARGE_INTEGER end;
    // The pending bytes are the tail of the total: with 33768 appended and 1000 pending, the write
    // starts at 32768.
    end.QuadPart = static_cast<LONGLONG>(m_cbSize - m_pending.size());
    OVERLAPPED at = {};
    at.Offset = end.LowPart;
    at.OffsetHigh = static_cast<DWORD>(end.HighPart);
    DWORD cbWritten = 0;
    // A short write counts as a failure too, since later offsets assume that each flush was
    // written whole.
    if (!WriteFile(m_file.Get(), m_pending.data(), static_cast<DWORD>(m_pending.size()), &cbWritten, &at) ||
        cbWritten != m_pending.size()) {
        m_bFailed = true;
        std::string().swap(m_pending);
        return false;
    }
    m_pending.clear();
    // One large Append can leave a large buffer; up to 64 KB is kept for reuse, more is released.
    if (m_pending.capacity() > 2 * kWriteChunk)
        std::string().swap(m_pending);
    return true;
}

bool MessageSpool::Finish()
{
    // Less than one write's worth stays where it is: no file for it.
    if (!m_file && !m_bFailed)
        return true;
    const bool bWritten = Flush();
    std::string().swap(m_pending);
    return bWritten;
}

bool MessageSpool::ReadAt(uint64_t nOffset, char *pBuffer, DWORD cbWanted, DWORD *pcbRead) const
{
    if (!m_file) {
        // Clamped to the data: of 100 bytes, a read of 64 at offset 90 gives 10, and one at offset
        // 200 gives none.
        const size_t nFrom = nOffset < m_pending.size() ? static_cast<size_t>(nOffset) : m_pending.size();
        *pcbRead = static_cast<DWORD>(m_pending.size() - nFrom < cbWanted ? m_pending.size() - nFrom : cbWanted);
        std::memcpy(pBuffer, m_pending.data() + nFrom, *pcbRead);
        return true;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    *pcbRead = 0;
    // Reading at the end of the file through an OVERLAPPED fails with this code; it is passed on
    // as success with zero bytes.
    if (!ReadFile(m_file.Get(), pBuffer, cbWanted, pcbRead, &at))
        return GetLastError() == ERROR_HANDLE_EOF;
    return true;
}

bool MessageSpool::ReadPrefix(size_t nMax, std::string *pText) const
{
    const uint64_t cbWanted = m_cbSize < nMax ? m_cbSize : nMax;
    pText->assign(static_cast<size_t>(cbWanted), '\0');
    size_t nDone = 0;
    while (nDone < cbWanted) {
        DWORD cbRead = 0;
        const DWORD cbAsk = static_cast<DWORD>(cbWanted - nDone < kReadChunk ? cbWanted - nDone : kReadChunk);
        // Zero bytes before cbWanted is reached is an error, and stopping here also keeps the loop
        // from running forever. The text is cut to what was read.
        if (!ReadAt(nDone, &(*pText)[nDone], cbAsk, &cbRead) || cbRead == 0) {
            pText->resize(nDone);
            return false;
        }
        nDone += cbRead;
    }
    // A failed spool gives false even when the prefix itself could be read.
    return !m_bFailed;
}

bool MessageSpool::ForEachChunk(const std::function<bool(const char *, size_t)> &pfnChunk) const
{
    if (m_bFailed)
        return false;
    // One buffer serves all chunks, so the pointer given to pfnChunk holds its data only during
    // that call. An empty spool makes no call and returns true.
    std::vector<char> buffer(kReadChunk);
    for (uint64_t nDone = 0; nDone < m_cbSize;) {
        DWORD cbRead = 0;
        const uint64_t cbLeft = m_cbSize - nDone;
        if (!ReadAt(nDone, buffer.data(), static_cast<DWORD>(cbLeft < kReadChunk ? cbLeft : kReadChunk), &cbRead) ||
            cbRead == 0 || !pfnChunk(buffer.data(), cbRead))
            return false;
        nDone += cbRead;
    }
    return true;
}

// A failed read ends the text early; comparing its length with Size() shows it.
std::string MessageSpool::ReadAll() const
{
    std::string text;
    ForEachChunk([&text](const char *p, size_t cb) { return text.append(p, cb), true; });
    return text;
}

} // namespace ravelproxy

// The data of one message, written to a file of its own as it arrives (the
// way mail servers keep a queue file per message), so that a session costs
// the same few kilobytes of memory whatever the size of its message. The
// file is made in the spool folder, opened by this process alone, and
// deleted by the system when its last handle closes, also when the process
// dies. Once finished it is only read: by the judging thread (the start of
// it) and by whoever keeps or relays the message (all of it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/unique_resource.h"

namespace ravelproxy {

class MessageSpool
{
public:
    // A new, empty spool file in folder (made when missing); null with the
    // system's error code when it cannot be made.
    static std::shared_ptr<MessageSpool> Create(const std::wstring &folder, DWORD *pdwError);

    MessageSpool(const MessageSpool &) = delete;
    MessageSpool &operator=(const MessageSpool &) = delete;

    // Buffered; false once a write has failed (the message cannot be taken).
    bool Append(const char *pData, size_t cbData);
    bool Append(const std::string &text) { return Append(text.data(), text.size()); }
    // Writes what is buffered; after it the spool is only read.
    bool Finish();
    bool Failed() const { return m_bFailed; }
    uint64_t Size() const { return m_cbSize; }

    // At most nMax bytes from the start (the part a verdict needs).
    bool ReadPrefix(size_t nMax, std::string *pText) const;
    // Every byte in order, a chunk at a time; false when a read failed or
    // pfnChunk returned false.
    bool ForEachChunk(const std::function<bool(const char *, size_t)> &pfnChunk) const;
    // The whole data in memory: for tests and small messages only.
    std::string ReadAll() const;

private:
    explicit MessageSpool(HANDLE hFile) : m_file(hFile) {}
    bool Flush();
    bool ReadAt(uint64_t nOffset, char *pBuffer, DWORD cbWanted, DWORD *pcbRead) const;

    ravelgate::ScopedHandle m_file;
    std::string m_pending; // written at the next flush
    uint64_t m_cbSize = 0; // every byte appended, written or pending
    bool m_bFailed = false;
};

} // namespace ravelproxy

// A mailbox read message by message, never whole: an mbox file, a Maildir
// or a folder of .eml files. A first pass notes where each message is and
// when it was sent; the messages are then read one at a time in any order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "suite/base/failure.h"

namespace ravelctl {

// More of one message than this is not read: the module sees at most 4095
// bytes of subject and body, and the parser finds them in far less.
constexpr size_t kMaxReplayMessageBytes = 8u * 1024 * 1024;

enum class MailboxKind
{
    Mbox,
    Maildir,
    EmlFolder
};

const char *MailboxKindName(MailboxKind kind);

// Where one message is, and when it says it was sent. 24 bytes a message.
struct MailRef
{
    uint64_t nOffset = 0; // mbox: first byte after its From line
    uint32_t nLength = 0; // mbox: bytes up to the next From line (capped)
    uint32_t nFile = 0;   // folders: index of its file
    int32_t tSent = 0;    // from its Date; an undated one is timed by its neighbours
    uint32_t nOrder = 0;  // place in the mailbox, and whether dated (top bit)
};

constexpr uint32_t kUndatedFlag = 0x80000000u;

class Mailbox
{
public:
    Mailbox() = default;
    ~Mailbox();
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    // False with a reason when the path is no mailbox.
    bool Open(const std::string &path, ravelbase::Failure *pFailure);
    MailboxKind Kind() const { return m_kind; }

    // Notes every message; warnings name what was odd (a broken From
    // line, a message cut at the size bound). pfnProgress gets the count
    // now and then.
    bool Index(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
               const std::function<void(size_t)> &pfnProgress);

    // One message's bytes (an mbox's quoted ">From " lines unquoted).
    bool Read(const MailRef &ref, std::string &data, ravelbase::Failure *pFailure);
    // A folder's message by its file's name; empty in an mbox.
    std::string FileName(const MailRef &ref) const;

private:
    bool IndexMbox(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
                   const std::function<void(size_t)> &pfnProgress);
    bool IndexFiles(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
                    const std::function<void(size_t)> &pfnProgress);

    MailboxKind m_kind = MailboxKind::Mbox;
    std::string m_path;
    FILE *m_pFile = nullptr; // mbox only
    std::vector<std::string> m_files;
};

// The Date field of a message's header block (the first bytes of it), as
// seconds since 1970; false when there is none that parses.
bool HeaderDate(const std::string &head, int32_t *ptSent);

} // namespace ravelctl

// history and reset: the shared history every host judges against.
#include "suite/ctl/ctl_command.h"
#include "suite/ctl/display_text.h"

#include "suite/base/json_writer.h"
#include "suite/explain/shared_history_copy.h"
#include "support/event_log.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace ravelgate;

using ravelbase::JsonQuotedAnsi;

namespace ravelctl {

namespace {

// A subject's bytes up to its terminator, never beyond its field.
std::string_view StoredSubject(const HistorySlot &slot)
{
    // The search is limited to the field, so a subject without a terminator yields the whole
    // field. Callers compare the length with the field size to detect that. The view points into
    // slot, which must outlive it.
    const void *pEnd = std::memchr(slot.szSubject, '\0', sizeof(slot.szSubject));
    const size_t n = pEnd ? static_cast<const char *>(pEnd) - slot.szSubject : sizeof(slot.szSubject);
    return std::string_view(slot.szSubject, n);
}

// Checked before the count is used as a loop bound over the slots; a negative or too large count
// would otherwise index outside them.
bool CountIsSound(const HistoryImage &image)
{
    return image.header.nCount >= 0 && image.header.nCount <= kHistoryCapacity;
}

std::string HistoryJson(const HistoryImage &image, const std::vector<std::string> &spoiled)
{
    std::string json = "{\"count\":" + std::to_string(image.header.nCount) +
                       ",\"capacity\":" + std::to_string(kHistoryCapacity) + ",\"spoiled\":[";
    for (size_t i = 0; i < spoiled.size(); ++i)
        json += (i ? "," : "") + JsonQuotedAnsi(spoiled[i]);
    json += "],\"entries\":[";
    // A spoiled count gives an empty "entries" list, while "count" still shows the number as
    // found.
    const int nShown = CountIsSound(image) ? image.header.nCount : 0;
    for (int i = 0; i < nShown; ++i) {
        const HistorySlot &slot = image.slots[i];
        const std::string_view subject = StoredSubject(slot);
        std::wstring text;
        // When the bytes are no text, "subject" and "subject_encoding" are both null, and
        // "subject_hex" still carries the content.
        const char *pszEncoding = MailTextCharacters(subject, &text);
        // The std::string around the separator is needed: without it, the + would try to add two
        // character pointers.
        json += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) +
                ",\"sent\":" + std::to_string(slot.tSent) + ",\"sent_utc\":" + JsonQuotedAnsi(UtcText(slot.tSent)) +
                ",\"sent_local\":" + JsonQuotedAnsi(LocalText(slot.tSent)) +
                ",\"subject\":" + (pszEncoding ? ravelbase::JsonQuoted(text) : std::string("null")) +
                ",\"subject_encoding\":" + (pszEncoding ? JsonQuotedAnsi(pszEncoding) : std::string("null")) +
                ",\"subject_hex\":\"" + HexBytes(subject) +
                "\",\"subject_length\":" + std::to_string(slot.nSubjectLen) +
                ",\"terminated\":" + (subject.size() < sizeof(slot.szSubject) ? "true" : "false") +
                ",\"body_crc\":" + std::to_string(slot.dwBodyCrc) + "}";
    }
    return json + "]}";
}

void PrintHistory(const HistoryImage &image, const std::vector<std::string> &spoiled)
{
    for (const std::string &part : spoiled)
        Out("spoiled: " + part);
    // The spoiled parts are listed before this test, so they are shown whether or not the slots
    // can be.
    if (!CountIsSound(image)) {
        Out("The shared history is spoiled (count " + std::to_string(image.header.nCount) +
            "): its slots are not shown. The module empties it at its next e-mail; 'ravelctl reset' does so now.");
        return;
    }
    if (image.header.nCount == 0) {
        Out("The shared history is empty.");
        return;
    }
    Out(std::to_string(image.header.nCount) + " of " + std::to_string(kHistoryCapacity) +
        " e-mails in the shared history, oldest first:");
    char szLine[160];
    // The widths fit the rows below: a local time has 19 characters, a UTC time 23 with its "
    // UTC", and a checksum 10 with its 0x.
    std::snprintf(szLine, sizeof(szLine), "%-4s  %-19s  %-23s  %-10s  %s", "slot", "sent (local)", "sent (UTC)",
                  "body crc", "subject");
    Out(szLine);
    for (int i = 0; i < image.header.nCount; ++i) {
        const HistorySlot &slot = image.slots[i];
        const std::string_view subject = StoredSubject(slot);
        // Only the columns of limited width go into the fixed buffer. The subject is appended to
        // the wide string afterwards, so neither its length nor its characters are bound by
        // szLine.
        std::snprintf(szLine, sizeof(szLine), "%-4d  %-19s  %-23s  0x%08lX  ", i, LocalText(slot.tSent).c_str(),
                      UtcText(slot.tSent).c_str(), static_cast<unsigned long>(slot.dwBodyCrc));
        std::wstring line = WideText(szLine);
        line += subject.empty() ? L"(no subject)" : DisplayMailText(subject, 60);
        if (subject.size() == sizeof(slot.szSubject))
            line += L" (no terminator)";
        OutWide(line);
    }
}

} // namespace

int RunHistory(const CommandLine &line)
{
    if (!line.words.empty())
        return Fail(2, line.usage);
    // Copied under the mutex, looked at after it is released: printing to a
    // slow console must not hold every host's e-mail.
    std::unique_ptr<HistoryImage> image(new HistoryImage());
    ravelbase::Failure failure;
    if (!ravelexplain::CopySharedHistory(image.get(), &failure))
        return Fail(1, failure.text);
    const std::vector<std::string> spoiled = ravelexplain::SpoiledParts(*image);
    if (line.bJson)
        Out(HistoryJson(*image, spoiled));
    else
        PrintHistory(*image, spoiled);
    // A spoiled history is still shown, but exits with 1 so that a script can notice it without
    // reading the output.
    return spoiled.empty() ? 0 : 1;
}

namespace {

// Who emptied the history, for the administrator's log.
void WriteResetEvent(int nDropped)
{
    const std::string by = RunBy("reset");
    // A negative count means that the history was spoiled and no number is known. Both texts are
    // kept in named strings because the event call takes bare pointers into them.
    const std::string count = nDropped < 0 ? "an unknown number (it was spoiled)" : std::to_string(nDropped);
    ravelgate::WriteEvent(ravelgate::EventHistoryReset, {count.c_str(), by.c_str()});
}

} // namespace

int RunReset(const CommandLine &line)
{
    if (!line.words.empty())
        return Fail(2, line.usage);
    if (!line.bYes) {
        // This copy serves only to put a number in the question. Hosts can go on recording while
        // the user thinks, so the number dropped later may differ: asked about 12, it may report
        // 13.
        std::unique_ptr<HistoryImage> image(new HistoryImage());
        ravelbase::Failure failure;
        if (!ravelexplain::CopySharedHistory(image.get(), &failure))
            return Fail(1, failure.text);
        // Asked on stderr, so that with --json stdout carries nothing but the result object. The
        // flush makes the question visible before the program waits for input.
        std::fprintf(stderr, "Empty the shared history (%ld e-mails)? [y/N] ", static_cast<long>(image->header.nCount));
        std::fflush(stderr);
        char szAnswer[16] = {};
        // End of input or an empty line counts as no. Only the first character is looked at, so
        // "yes" works as well as "y".
        if (!std::fgets(szAnswer, sizeof(szAnswer), stdin) || (szAnswer[0] != 'y' && szAnswer[0] != 'Y'))
            return Fail(1, "not confirmed: nothing was changed (--yes skips the question)");
    }
    int nDropped = 0;
    ravelbase::Failure failure;
    if (!ravelexplain::EmptySharedHistory(&nDropped, &failure))
        return Fail(1, failure.text);
    // Written only after the history was really emptied; a refused or failed reset leaves no
    // event.
    WriteResetEvent(nDropped);
    if (line.bJson) {
        // A spoiled history comes out as dropped 0 with was_spoiled true, so the negative marker
        // never reaches a script.
        Out("{\"dropped\":" + std::to_string(nDropped < 0 ? 0 : nDropped) +
            ",\"was_spoiled\":" + (nDropped < 0 ? "true" : "false") + "}");
    } else if (nDropped < 0) {
        Out("The shared history was spoiled; it is empty now.");
    } else {
        Out("Dropped " + std::to_string(nDropped) + " e-mail" + (nDropped == 1 ? "" : "s") +
            " from the shared history.");
    }
    return 0;
}

int RunKeep(const CommandLine &line)
{
    // The region lives only while some process holds it: between two hosts'
    // runs it would be gone, and with it what a support engineer wants to see.
    long nSeconds = 0;
    // The tests run left to right, and the number is converted only after the word is known to be
    // one to four digits. That rules out signs, blanks and overflow, since 9999 is the largest
    // possible value. "0010" is taken as 10; "0" and "3601" are refused.
    if (line.words.size() != 1 || line.words[0].empty() || line.words[0].size() > 4 ||
        line.words[0].find_first_not_of("0123456789") != std::string::npos ||
        (nSeconds = std::strtol(line.words[0].c_str(), nullptr, 10)) < 1 || nSeconds > 3600)
        return Fail(2, line.usage + "   (1 to 3600)");
    std::unique_ptr<HistoryImage> image(new HistoryImage());
    ravelbase::Failure failure;
    // Nothing reads the copy afterwards; a failure here ends the command before it says that it is
    // holding anything.
    if (!ravelexplain::CopySharedHistory(image.get(), &failure))
        return Fail(1, failure.text);
    std::fprintf(stderr, "ravelctl: holding the shared history open for %ld s\n", nSeconds);
    // Flushed now because the process sleeps next, and the message should be visible during the
    // wait.
    std::fflush(stderr);
    // The longest wait, 3600 seconds, is 3,600,000 milliseconds and fits a DWORD easily.
    Sleep(static_cast<DWORD>(nSeconds) * 1000);
    return 0;
}

} // namespace ravelctl

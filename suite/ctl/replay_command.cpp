// replay MAILBOX [--sweep]: a whole mailbox, in send-time order, through
// the module's detection code with a private history; the shared history
// is never opened.
#include "suite/ctl/ctl_command.h"
#include "suite/ctl/display_text.h"
#include "suite/ctl/judged_mail.h"
#include "suite/ctl/mailbox_reader.h"
#include "suite/ctl/replay_sweep.h"
#include "suite/ctl/sweep_chart.h"

#include "suite/mail/host_mail_item.h"
#include "suite/base/json_writer.h"
#include "suite/mail/mail_message.h"
#include "support/com_ptr.h"
#include "suite/explain/verdict_explanation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

using namespace ravelgate;

using ravelbase::JsonQuotedAnsi;

namespace ravelctl {

namespace {

// What is said about odd messages: the first ones in full, then a count,
// so that a mailbox of broken messages cannot fill the memory with talk.
class Warnings
{
public:
    void Add(const std::string &text)
    {
        if (m_texts.size() < kMaxKept)
            m_texts.push_back(text);
        else
            ++m_nMore;
    }
    std::vector<std::string> All() const
    {
        // After 103 calls of Add the result has 101 entries: the first 100 texts and "and 3 more
        // like these".
        std::vector<std::string> texts = m_texts;
        if (m_nMore)
            texts.push_back("and " + std::to_string(m_nMore) + " more like these");
        return texts;
    }

private:
    static constexpr size_t kMaxKept = 100;
    std::vector<std::string> m_texts;
    size_t m_nMore = 0;
};

std::string WarningsJson(const std::vector<std::string> &warnings)
{
    std::string json = "[";
    for (size_t i = 0; i < warnings.size(); ++i)
        json += (i ? "," : "") + JsonQuotedAnsi(warnings[i]);
    return json + "]";
}

// Counts over one run. nEmails has the e-mails that reached the detection code, nUnreadable those
// dropped on the way there. nByReason is indexed by the reason code, masked to its four entries;
// it and nStops stay 0 in a sweep, which keeps its stops in its own rows.
struct ReplayTotals
{
    size_t nEmails = 0;
    size_t nUndated = 0;
    size_t nUnreadable = 0;
    size_t nStops = 0;
    size_t nByReason[4] = {};
};

// nAll is 0 when the total is not known yet, as it is during indexing.
void Progress(const char *pszWhat, size_t nDone, size_t nAll)
{
    if (nAll)
        std::fprintf(stderr, "replay: %s %lu of %lu e-mails\n", pszWhat, static_cast<unsigned long>(nDone),
                     static_cast<unsigned long>(nAll));
    else
        std::fprintf(stderr, "replay: %s %lu e-mails\n", pszWhat, static_cast<unsigned long>(nDone));
    std::fflush(stderr);
}

// The e-mail as the module reads it from the host's mail item: the same
// item ravelhost hands over, read by the module's own code.
EmailInfo *ReadAsTheModuleDoes(const ravelmail::MailMessage &message)
{
    ravelgate::ComPtr<MailItem> item;
    // A null result means that the item could not be made, memory ran out or the reading failed.
    // Otherwise the caller owns the result and must pass it to FreeEmailInfo.
    if (FAILED(ravelmail::CreateHostMailItem(message, item.Receive())))
        return nullptr;
    // calloc sets every field to zero, so FreeEmailInfo finds no stray pointers when ReadEmailInfo
    // stops early.
    EmailInfo *info = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    if (info && !ReadEmailInfo(item.Get(), info)) {
        FreeEmailInfo(info);
        info = nullptr;
    }
    return info;
}

std::string ReasonCountsJson(const size_t nByReason[4])
{
    return "{\"rate\":" + std::to_string(nByReason[ReasonSendRate]) +
           ",\"similar\":" + std::to_string(nByReason[ReasonSimilarMails]) +
           ",\"recipients\":" + std::to_string(nByReason[ReasonTooManyRecipients]) + "}";
}

bool WriteFileText(const std::string &path, const std::string &text)
{
    FILE *pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return false;
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
    // The file is closed even after a short write, and the result of fclose counts too, since
    // buffered bytes may be written only then.
    return std::fclose(pFile) == 0 && bWritten;
}

} // namespace

// Opens and indexes the mailbox, then takes each message through Read, ParseJudgedMail and
// ReadAsTheModuleDoes to a history entry. With a sweep the entry goes to the SweepRun; otherwise
// it is judged by today's settings against history. Returns 2 for wrong usage, 1 when the mailbox
// cannot be opened or indexed, and 0 otherwise, even if single e-mails were unreadable or the
// chart could not be written.
int RunReplay(const CommandLine &line)
{
    if (line.words.size() != 1)
        return Fail(2, line.usage);
    const std::string &path = line.words[0];
    Mailbox mailbox;
    ravelbase::Failure failure;
    if (!mailbox.Open(path, &failure))
        return Fail(1, failure.text);
    std::vector<MailRef> refs;
    std::vector<std::string> indexWarnings;
    if (!mailbox.Index(refs, indexWarnings, &failure, [](size_t n) { Progress("found", n, 0); }))
        return Fail(1, failure.text);
    Warnings warnings;
    for (const std::string &warning : indexWarnings)
        warnings.Add(warning);

    DetectionSettings today;
    ReadDetectionSettings(&today);
    if (!today.bEnabled)
        warnings.Add("the feature is off in the store; replayed as if it were on");
    // Changes this copy of the settings only, and does so before SweepGrid builds its settings
    // from it.
    today.bEnabled = 1;

    MemoryHistory history;
    // Null without --sweep; whether it is set picks the mode in the loop and in the output after
    // it.
    std::unique_ptr<SweepRun> sweep(line.bSweep ? new SweepRun(SweepGrid(today)) : nullptr);
    std::vector<SweepMail> sweepMails;
    ReplayTotals totals;
    std::string data;
    // Each stop is written when it is found: nothing grows with the mailbox
    // but the index.
    const std::string head =
        "{\"mailbox\":" + JsonQuotedAnsi(path) + ",\"kind\":" + JsonQuotedAnsi(MailboxKindName(mailbox.Kind()));
    // Opens the JSON object and its list of stops, which the end of the function closes. By now
    // Open and Index have succeeded, so their failures do not leave half an object behind. A sweep
    // writes its object in one piece at the end.
    if (!sweep && line.bJson)
        Out(head + ",\"stops\":[");
    const bool bShowProgress = refs.size() >= 10000;
    for (size_t i = 0; i < refs.size(); ++i) {
        const MailRef &ref = refs[i];
        if (bShowProgress && i && i % 10000 == 0)
            Progress("judged", i, refs.size());
        if (!mailbox.Read(ref, data, &failure)) {
            warnings.Add(failure.text);
            ++totals.nUnreadable;
            continue;
        }
        // A file the proxy stored, as the proxy judged it: by its envelope
        // and its arrival (its place in the replay).
        JudgedMail mail;
        ravelbase::Failure unparsed;
        bool bParsed = false;
        // A message that needs too much memory costs only itself: Fail fills in the reason and
        // gives false, and the loop goes on with the next one.
        try {
            bParsed = ParseJudgedMail(data, ref.tSent, mail, &unparsed);
        } catch (const std::bad_alloc &) {
            bParsed = ravelbase::Fail(&unparsed, "out of memory while parsing");
        }
        ravelmail::MailMessage &message = mail.message;
        // refs is in time order, so i is not the place in the mailbox; nOrder without its flag is,
        // counted from 0. 0x80000004 gives place 5.
        const size_t nPlace = (ref.nOrder & ~kUndatedFlag) + 1u;
        if (!bParsed) {
            warnings.Add("e-mail " + std::to_string(nPlace) + ": " + unparsed.text + "; left out");
            ++totals.nUnreadable;
            continue;
        }
        const bool bUndated = (ref.nOrder & kUndatedFlag) != 0;
        // The time set by Index replaces the one the parser found. As refs is sorted by it, the
        // times never go back from one history entry to the next.
        message.tSent = ref.tSent;
        totals.nUndated += bUndated ? 1 : 0;
        EmailInfo *info = ReadAsTheModuleDoes(message);
        if (!info) {
            ++totals.nUnreadable;
            continue;
        }
        ++totals.nEmails;
        const HistoryEntry entry = EntryViewOf(*info);
        if (sweep) {
            // Only the e-mails some setting stops are described, so that a
            // person can tell the burst from their own mail.
            const size_t nStopping = sweep->Add(entry, static_cast<uint32_t>(nPlace));
            if (nStopping) {
                // Hides the JudgedMail of the same name inside this block; message still refers to
                // the parsed e-mail.
                SweepMail mail;
                mail.nPlace = static_cast<uint32_t>(nPlace);
                mail.file = mailbox.FileName(ref);
                mail.tSent = ref.tSent;
                mail.subject = message.strSubject.substr(0, 200);
                mail.nSettings = nStopping;
                // Row 0 is taken as today's settings. Add has just run for this e-mail, so if that
                // row stopped it, its place is the last one in stopped.
                mail.bToday = !sweep->Rows()[0].stopped.empty() && sweep->Rows()[0].stopped.back() == nPlace;
                sweepMails.push_back(mail);
            }
        } else {
            INT32 nReason = ReasonNone;
            // Judged before it is appended, so that an e-mail is not compared with itself. The
            // explanation is made before that too, and so sees the same history as the verdict.
            if (history.Judge(entry, today, &nReason)) {
                // The numbers only for the e-mails that are stopped.
                const ravelexplain::Explanation e = ravelexplain::ExplainAgainst(history, *info, today);
                const std::string reason = ravelexplain::ReasonLine(e);
                if (line.bJson)
                    Out(std::string(totals.nStops ? "," : "") + "{\"index\":" + std::to_string(nPlace) + ",\"sent\":" +
                        std::to_string(ref.tSent) + ",\"sent_utc\":" + JsonQuotedAnsi(UtcText(ref.tSent)) +
                        ",\"undated\":" + (bUndated ? "true" : "false") +
                        ",\"subject\":" + JsonMailText(message.strSubject) + ",\"reason\":" + std::to_string(nReason) +
                        ",\"reason_name\":" + JsonQuotedAnsi(ravelexplain::ReasonName(nReason)) +
                        ",\"reason_line\":" + JsonQuotedAnsi(reason) + "}");
                else
                    OutWide(WideText(UtcText(ref.tSent) + (bUndated ? " (undated)" : "") + "  ") +
                            DisplayMailText(message.strSubject, 50) + WideText("  -- " + reason));
                ++totals.nStops;
                ++totals.nByReason[nReason & 3];
            }
            // Stopped e-mails are appended as well, so they count in the history that later ones
            // are judged against.
            history.Append(entry);
        }
        FreeEmailInfo(info);
    }
    if (totals.nUndated)
        warnings.Add(ravelexplain::CountText(static_cast<UINT32>(totals.nUndated), "e-mail") +
                     " had no date: placed in file order, timed between the dated e-mails around them");
    // Used by both JSON forms; it starts with a comma because other fields come before it.
    const std::string counts = ",\"emails\":" + std::to_string(totals.nEmails) +
                               ",\"undated\":" + std::to_string(totals.nUndated) +
                               ",\"unreadable\":" + std::to_string(totals.nUnreadable);

    if (sweep) {
        const std::string svgPath = line.svg.empty() ? "replay.svg" : line.svg;
        // The loop added these in send-time order; the chart, the table and the JSON get them in
        // mailbox order.
        std::sort(sweepMails.begin(), sweepMails.end(),
                  [](const SweepMail &a, const SweepMail &b) { return a.nPlace < b.nPlace; });
        const std::string svg = SweepChartSvg(sweep->Rows(), sweepMails, totals.nEmails, "Replay of " + path);
        // Has to come before the output below, where a failure shows as a warning and, in JSON, as
        // a null chart.
        const bool bChart = WriteFileText(svgPath, svg);
        if (!bChart)
            warnings.Add(svgPath + ": the chart could not be written");
        if (line.bJson) {
            Out(head + counts + ",\"chart\":" + (bChart ? JsonQuotedAnsi(svgPath) : "null") +
                ",\"sweep\":" + SweepJson(sweep->Rows()) + ",\"stopped_emails\":" + SweepMailsJson(sweepMails) +
                ",\"warnings\":" + WarningsJson(warnings.All()) + "}");
        } else {
            for (const std::string &warning : warnings.All())
                Warn(warning);
            Out(std::to_string(totals.nEmails) + " e-mails replayed from " + path + " (" +
                MailboxKindName(mailbox.Kind()) + "), one test varied at a time:");
            for (const std::wstring &row : SweepTable(sweep->Rows(), sweepMails))
                OutWide(row);
            if (bChart)
                Out("Chart: " + svgPath);
        }
        return 0;
    }

    if (line.bJson) {
        // Closes the list opened before the loop. The totals follow the list because they are
        // known only now.
        Out("]" + counts + ",\"stopped\":" + std::to_string(totals.nStops) + ",\"by_test\":" +
            ReasonCountsJson(totals.nByReason) + ",\"warnings\":" + WarningsJson(warnings.All()) + "}");
        return 0;
    }
    for (const std::string &warning : warnings.All())
        Warn(warning);
    Out(std::to_string(totals.nEmails) + " e-mails replayed from " + path + " (" + MailboxKindName(mailbox.Kind()) +
        "): " + std::to_string(totals.nStops) + " stopped (send rate " +
        std::to_string(totals.nByReason[ReasonSendRate]) + ", similar e-mails " +
        std::to_string(totals.nByReason[ReasonSimilarMails]) + ", too many recipients " +
        std::to_string(totals.nByReason[ReasonTooManyRecipients]) + ")");
    return 0;
}

} // namespace ravelctl

// replay MAILBOX [--sweep]: a whole mailbox, in send-time order, through
// the module's detection code with a private history; the shared history
// is never opened.
#include "ctl_command.h"
#include "display_text.h"
#include "mailbox_reader.h"
#include "replay_sweep.h"
#include "sweep_chart.h"

#include "host_mail_item.h"
#include "json_text.h"
#include "mail_message.h"
#include "verdict_explanation.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

using ravelexplain::JsonString;

namespace ravelctl {

namespace {

struct Stop
{
    size_t nIndex;
    int32_t tSent;
    bool bUndated;
    std::string subject;
    INT32 nReason;
    std::string reason;
};

struct ReplayTotals
{
    size_t nEmails = 0;
    size_t nUndated = 0;
    size_t nUnreadable = 0;
    size_t nStops = 0;
    size_t nByReason[4] = {};
};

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
    MailItem *pItem = nullptr;
    if (FAILED(ravelmail::CreateHostMailItem(message, &pItem)))
        return nullptr;
    EmailInfo *info = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    if (info && !ReadEmailInfo(pItem, info)) {
        FreeEmailInfo(info);
        info = nullptr;
    }
    pItem->Release();
    return info;
}

std::string ReasonCountsJson(const size_t nByReason[4])
{
    return "{\"rate\":" + std::to_string(nByReason[ReasonSendRate]) + ",\"similar\":" +
           std::to_string(nByReason[ReasonSimilarMails]) + ",\"recipients\":" + std::to_string(nByReason[ReasonTooManyRecipients]) +
           "}";
}

bool WriteFileText(const std::string &path, const std::string &text)
{
    FILE *pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return false;
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
    return std::fclose(pFile) == 0 && bWritten;
}

} // namespace

int RunReplay(const CommandLine &line)
{
    if (line.words.size() != 1)
        return Fail(2, "usage: ravelctl replay MAILBOX [--sweep] [--svg FILE] [--json]");
    const std::string &path = line.words[0];
    Mailbox mailbox;
    std::string strError;
    if (!mailbox.Open(path, strError))
        return Fail(1, strError);
    std::vector<MailRef> refs;
    std::vector<std::string> warnings;
    if (!mailbox.Index(refs, warnings, strError, [](size_t n) { Progress("found", n, 0); }))
        return Fail(1, strError);

    DetectionSettings today;
    ReadDetectionSettings(&today);
    if (!today.bEnabled)
        warnings.push_back("the feature is off in the store; replayed as if it were on");
    today.bEnabled = 1;

    MemoryHistory history;
    std::unique_ptr<SweepRun> sweep(line.bSweep ? new SweepRun(SweepGrid(today)) : nullptr);
    std::vector<Stop> stops;
    ReplayTotals totals;
    std::string data;
    const bool bShowProgress = refs.size() >= 10000;
    for (size_t i = 0; i < refs.size(); ++i) {
        const MailRef &ref = refs[i];
        if (bShowProgress && i && i % 10000 == 0)
            Progress("judged", i, refs.size());
        if (!mailbox.Read(ref, data, strError)) {
            warnings.push_back(strError);
            ++totals.nUnreadable;
            continue;
        }
        ravelmail::MailMessage message;
        bool bParsed = false;
        try {
            bParsed = ravelmail::ParseMailMessage(data, ref.tSent, message, strError);
        } catch (const std::bad_alloc &) {
            strError = "out of memory while parsing";
        }
        if (!bParsed) {
            warnings.push_back("e-mail " + std::to_string((ref.nOrder & ~kUndatedFlag) + 1) + ": " + strError +
                               "; left out");
            ++totals.nUnreadable;
            continue;
        }
        const bool bUndated = (ref.nOrder & kUndatedFlag) != 0;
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
            sweep->Add(entry);
        } else {
            INT32 nReason = ReasonNone;
            if (history.Judge(entry, today, &nReason)) {
                // The numbers only for the e-mails that are stopped.
                const ravelexplain::Explanation e = ravelexplain::ExplainAgainst(history, *info, today);
                stops.push_back({(ref.nOrder & ~kUndatedFlag) + 1u, ref.tSent, bUndated, message.strSubject,
                                 nReason, ravelexplain::ReasonLine(e)});
                ++totals.nStops;
                ++totals.nByReason[nReason & 3];
            }
            history.Append(entry);
        }
        FreeEmailInfo(info);
    }
    if (totals.nUndated)
        warnings.push_back(std::to_string(totals.nUndated) +
                           " e-mails had no date: placed in file order, timed between the dated e-mails around them");

    if (sweep) {
        const std::string svgPath = line.svg.empty() ? "replay.svg" : line.svg;
        const std::string svg = SweepChartSvg(sweep->Rows(), totals.nEmails, "Replay of " + path);
        const bool bChart = WriteFileText(svgPath, svg);
        if (!bChart)
            warnings.push_back(svgPath + ": the chart could not be written");
        if (line.bJson) {
            std::string json = "{\"mailbox\":" + JsonString(path) + ",\"kind\":" +
                               JsonString(MailboxKindName(mailbox.Kind())) + ",\"emails\":" +
                               std::to_string(totals.nEmails) + ",\"undated\":" + std::to_string(totals.nUndated) +
                               ",\"unreadable\":" + std::to_string(totals.nUnreadable) + ",\"chart\":" +
                               (bChart ? JsonString(svgPath) : "null") + ",\"sweep\":" + SweepJson(sweep->Rows()) +
                               ",\"warnings\":[";
            for (size_t i = 0; i < warnings.size(); ++i)
                json += (i ? "," : "") + JsonString(warnings[i]);
            Out(json + "]}");
        } else {
            for (const std::string &warning : warnings)
                Warn(warning);
            Out(std::to_string(totals.nEmails) + " e-mails replayed from " + path + " (" +
                MailboxKindName(mailbox.Kind()) + "), one test varied at a time:");
            for (const std::string &row : SweepTable(sweep->Rows()))
                Out(row);
            if (bChart)
                Out("Chart: " + svgPath);
        }
        return 0;
    }

    if (line.bJson) {
        std::string json = "{\"mailbox\":" + JsonString(path) + ",\"kind\":" +
                           JsonString(MailboxKindName(mailbox.Kind())) + ",\"emails\":" +
                           std::to_string(totals.nEmails) + ",\"undated\":" + std::to_string(totals.nUndated) +
                           ",\"unreadable\":" + std::to_string(totals.nUnreadable) + ",\"stopped\":" +
                           std::to_string(totals.nStops) + ",\"by_test\":" + ReasonCountsJson(totals.nByReason) +
                           ",\"stops\":[";
        for (size_t i = 0; i < stops.size(); ++i) {
            const Stop &stop = stops[i];
            json += std::string(i ? "," : "") + "{\"index\":" + std::to_string(stop.nIndex) + ",\"sent\":" +
                    std::to_string(stop.tSent) + ",\"sent_utc\":" + JsonString(UtcText(stop.tSent)) +
                    ",\"undated\":" + (stop.bUndated ? "true" : "false") + ",\"subject\":" +
                    JsonString(stop.subject) + ",\"reason\":" + std::to_string(stop.nReason) + ",\"reason_name\":" +
                    JsonString(ravelexplain::ReasonName(stop.nReason)) + ",\"reason_line\":" +
                    JsonString(stop.reason) + "}";
        }
        json += "],\"warnings\":[";
        for (size_t i = 0; i < warnings.size(); ++i)
            json += (i ? "," : "") + JsonString(warnings[i]);
        Out(json + "]}");
        return 0;
    }
    for (const std::string &warning : warnings)
        Warn(warning);
    for (const Stop &stop : stops)
        Out(UtcText(stop.tSent) + (stop.bUndated ? " (undated)" : "") + "  " + DisplayText(stop.subject, 50) +
            "  -- " + stop.reason);
    Out(std::to_string(totals.nEmails) + " e-mails replayed from " + path + " (" + MailboxKindName(mailbox.Kind()) +
        "): " + std::to_string(totals.nStops) + " stopped (send rate " +
        std::to_string(totals.nByReason[ReasonSendRate]) + ", similar e-mails " +
        std::to_string(totals.nByReason[ReasonSimilarMails]) + ", too many recipients " +
        std::to_string(totals.nByReason[ReasonTooManyRecipients]) + ")");
    return 0;
}

} // namespace ravelctl

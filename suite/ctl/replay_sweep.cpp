/*
 * Builds a grid of detection settings, puts every e-mail it is given through one history per
 * setting, and renders the outcome as a text table or as JSON. SweepGrid makes the rows, SweepRun
 * takes them over and fills in their counts and stopped places through Add, and the finished rows
 * then go to SweepTable or SweepJson. Inside SweepRun a row and its history share the same index,
 * so the two vectors must stay equally long and in the same order. The SweepMail list is put
 * together by the caller.
 */
#include "suite/ctl/replay_sweep.h"

#include "suite/ctl/display_text.h"
#include "suite/base/json_writer.h"

#include <algorithm>
#include <cstdio>

using namespace ravelgate;

namespace ravelctl {

namespace {

// Compares only the three tests and their numbers, so a difference in bEnabled or bAutoClean does
// not count. The numbers matter even while their test is off.
bool SameTests(const DetectionSettings &a, const DetectionSettings &b)
{
    return a.bPatternCheck == b.bPatternCheck && a.bRateCheck == b.bRateCheck && a.nRateCount == b.nRateCount &&
           a.nRateSeconds == b.nRateSeconds && a.bRecipientCheck == b.bRecipientCheck &&
           a.nRecipientLimit == b.nRecipientLimit;
}

} // namespace

std::vector<SweepRow> SweepGrid(const DetectionSettings &today)
{
    std::vector<SweepRow> rows;
    SweepRow now;
    now.group = "today";
    now.label = "stored settings";
    now.settings = today;
    now.bToday = true;
    rows.push_back(now);

    for (int nMost : {5, 10, 15, 20, 25, 30, 40, 50, 75, 100}) {
        SweepRow row;
        row.group = "max-recipients";
        // The label is the most recipients allowed, one less than the limit stored: label 50 goes
        // with limit 51.
        row.label = std::to_string(nMost);
        row.settings = today;
        // Switched on even where the stored settings have the test off; otherwise the limits would
        // change nothing from row to row.
        row.settings.bRecipientCheck = 1;
        // As "set max-recipients": the module stops at the stored limit or more.
        row.settings.nRecipientLimit = nMost + 1;
        rows.push_back(row);
    }
    // Seven counts by six time spans give 42 rows, which makes 1 + 10 + 42 + 2 = 55 in the whole
    // grid.
    for (int nCount : {2, 3, 4, 5, 6, 8, 10}) {
        for (int nSeconds : {5, 10, 20, 30, 60, 120}) {
            SweepRow row;
            row.group = "rate";
            row.label = std::to_string(nCount) + "/" + std::to_string(nSeconds) + "s";
            row.settings = today;
            row.settings.bRateCheck = 1;
            row.settings.nRateCount = nCount;
            row.settings.nRateSeconds = nSeconds;
            rows.push_back(row);
        }
    }
    for (int bOn : {1, 0}) {
        SweepRow row;
        row.group = "pattern";
        row.label = bOn ? "on" : "off";
        row.settings = today;
        row.settings.bPatternCheck = bOn;
        rows.push_back(row);
    }
    // Row 0 is marked already. A varied row can equal the stored settings too: with the rate test
    // stored as on at 5/10s, the "5/10s" row is marked, and so is the pattern row that matches the
    // stored switch.
    for (size_t i = 1; i < rows.size(); ++i)
        rows[i].bToday = SameTests(rows[i].settings, today);
    return rows;
}

SweepRun::SweepRun(std::vector<SweepRow> rows) : m_rows(std::move(rows))
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_histories.emplace_back(new MemoryHistory());
}

size_t SweepRun::Add(const HistoryEntry &entry, uint32_t nPlace)
{
    size_t nStopping = 0;
    // No early exit once a row stops the e-mail: each history has to see the same e-mails, or
    // later verdicts of the rows could not be compared.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        INT32 nReason = ReasonNone;
        if (m_histories[i]->EvaluateEntry(entry, m_rows[i].settings, &nReason, true)) {
            ++m_rows[i].nStops;
            // The mask keeps the index inside the four elements of nByReason whatever reason comes
            // back.
            ++m_rows[i].nByReason[nReason & 3];
            m_rows[i].stopped.push_back(nPlace);
            ++nStopping;
        }
    }
    return nStopping;
}

// Takes its own copy of the places because it sorts them. A place given twice starts a new run,
// since a run grows only by steps of exactly one.
std::string PlaceRuns(std::vector<uint32_t> places, size_t nMaxChars)
{
    if (places.empty())
        return "none";
    std::sort(places.begin(), places.end());
    std::string text;
    size_t nShown = 0;
    // i jumps from run to run and j finds the end of each: 3, 4, 5, 12 gives "#3-5" and then
    // "#12".
    for (size_t i = 0; i < places.size();) {
        size_t j = i;
        while (j + 1 < places.size() && places[j + 1] == places[j] + 1)
            ++j;
        std::string run = "#" + std::to_string(places[i]);
        if (j > i)
            run += "-" + std::to_string(places[j]);
        // The 2 is the ", " before the run. The first run is written whatever its length, and the
        // closing count comes on top of the limit. With places 1, 3, 5 and a limit of 6, "#1, #3"
        // just fits and ", ... and 1 more" follows.
        if (!text.empty() && text.size() + 2 + run.size() > nMaxChars) {
            text += ", ... and " + std::to_string(places.size() - nShown) + " more";
            return text;
        }
        text += (text.empty() ? "" : ", ") + run;
        // Counts places, not runs, so that the "more" figure is a number of e-mails.
        nShown += j - i + 1;
        i = j + 1;
    }
    return text;
}

std::vector<std::wstring> SweepTable(const std::vector<SweepRow> &rows, const std::vector<SweepMail> &mails)
{
    std::vector<std::wstring> lines;
    char sz[160];
    std::snprintf(sz, sizeof(sz), "%-15s %-16s %7s %7s %8s %11s %-10s %s", "test varied", "setting", "stops", "rate",
                  "similar", "recipients", "  ", "e-mails stopped (places in the mailbox)");
    lines.push_back(WideText(sz));
    for (const SweepRow &row : rows) {
        // The marker and its blank form are both 12 characters wide, like the empty column in the
        // heading, so the places line up. The first row gets no marker because its group already
        // says "today".
        std::snprintf(sz, sizeof(sz), "%-15s %-16s %7lu %7lu %8lu %11lu%s", row.group.c_str(), row.label.c_str(),
                      static_cast<unsigned long>(row.nStops), static_cast<unsigned long>(row.nByReason[ReasonSendRate]),
                      static_cast<unsigned long>(row.nByReason[ReasonSimilarMails]),
                      static_cast<unsigned long>(row.nByReason[ReasonTooManyRecipients]),
                      row.bToday && row.group != "today" ? "  <- today  " : "            ");
        lines.push_back(WideText(std::string(sz) + PlaceRuns(row.stopped, 60)));
    }
    if (mails.empty())
        return lines;
    lines.push_back(std::wstring());
    lines.push_back(WideText("The e-mails some setting stops (stopped by how many of the " +
                             std::to_string(rows.size()) + " settings; * today's settings stop it):"));
    for (const SweepMail &mail : mails) {
        std::snprintf(sz, sizeof(sz), "%6s %3lu%s  ", ("#" + std::to_string(mail.nPlace)).c_str(),
                      static_cast<unsigned long>(mail.nSettings), mail.bToday ? "*" : " ");
        // The subject is converted apart from the rest by DisplayMailText, so the line is joined
        // as wide text.
        lines.push_back(WideText(std::string(sz) + UtcText(mail.tSent) + "  ") + DisplayMailText(mail.subject, 50) +
                        WideText(mail.file.empty() ? std::string() : "  (" + mail.file + ")"));
    }
    return lines;
}

std::string SweepMailsJson(const std::vector<SweepMail> &mails)
{
    std::string json = "[";
    for (size_t i = 0; i < mails.size(); ++i) {
        const SweepMail &mail = mails[i];
        // The separator is wrapped in std::string because two character pointers cannot be added.
        // An empty file name becomes null, not an empty string.
        json += std::string(i ? "," : "") + "{\"index\":" + std::to_string(mail.nPlace) +
                ",\"file\":" + (mail.file.empty() ? std::string("null") : ravelbase::JsonQuotedAnsi(mail.file)) +
                ",\"sent\":" + std::to_string(mail.tSent) + ",\"subject\":" + JsonMailText(mail.subject) +
                ",\"settings\":" + std::to_string(mail.nSettings) + ",\"today\":" + (mail.bToday ? "true" : "false") +
                "}";
    }
    return json + "]";
}

std::string SweepJson(const std::vector<SweepRow> &rows)
{
    std::string json = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const SweepRow &row = rows[i];
        const DetectionSettings &s = row.settings;
        // Each row carries its full settings, not just the varied ones, so a reader needs no other
        // row to interpret it. The switches are written as numbers.
        json +=
            std::string(i ? "," : "") + "{\"group\":" + ravelbase::JsonQuotedAnsi(row.group) +
            ",\"setting\":" + ravelbase::JsonQuotedAnsi(row.label) + ",\"today\":" + (row.bToday ? "true" : "false") +
            ",\"pattern_check\":" + std::to_string(s.bPatternCheck) +
            ",\"rate_check\":" + std::to_string(s.bRateCheck) + ",\"rate_count\":" + std::to_string(s.nRateCount) +
            ",\"rate_seconds\":" + std::to_string(s.nRateSeconds) +
            ",\"recipient_check\":" + std::to_string(s.bRecipientCheck) +
            ",\"recipient_limit\":" + std::to_string(s.nRecipientLimit) + ",\"stops\":" + std::to_string(row.nStops) +
            ",\"by_test\":{\"rate\":" + std::to_string(row.nByReason[ReasonSendRate]) +
            ",\"similar\":" + std::to_string(row.nByReason[ReasonSimilarMails]) +
            ",\"recipients\":" + std::to_string(row.nByReason[ReasonTooManyRecipients]) + "},\"stopped\":[";
        for (size_t j = 0; j < row.stopped.size(); ++j)
            json += (j ? "," : "") + std::to_string(row.stopped[j]);
        json += "]}";
    }
    return json + "]";
}

} // namespace ravelctl

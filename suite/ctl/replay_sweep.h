// Replays of one mailbox under many settings at once: each setting has its
// own private history, and every e-mail is read once for all of them.
#pragma once

#include "detection/memory_history.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ravelctl {

// One setting tried, and what it stopped.
struct SweepRow
{
    std::string group; // "today", "max-recipients", "rate", "pattern"
    std::string label; // "5/10s", "50", "on"
    ravelgate::DetectionSettings settings = {};
    bool bToday = false; // the stored setting
    size_t nStops = 0;
    size_t nByReason[4] = {};      // indexed by reason
    std::vector<uint32_t> stopped; // places in the mailbox (from 1) of the e-mails it stops
};

// An e-mail that some setting stops, as a person tells it from the others.
struct SweepMail
{
    uint32_t nPlace = 0; // in the mailbox, from 1
    std::string file;    // its file's name in a folder; empty in an mbox
    int32_t tSent = 0;
    std::string subject;  // ANSI
    size_t nSettings = 0; // how many rows stop it
    bool bToday = false;  // the stored settings stop it
};

// The grid around today's settings, one test varied at a time (the others
// as stored): max recipients 5 to 100; rate N 2 to 10 by T 5 to 120 s;
// similar-mail test on and off. The first row is today's settings.
std::vector<SweepRow> SweepGrid(const ravelgate::DetectionSettings &today);

class SweepRun
{
public:
    explicit SweepRun(std::vector<SweepRow> rows);
    // Judges and records the e-mail in every row's history; the number of
    // rows that stop it (each notes nPlace).
    size_t Add(const ravelgate::HistoryEntry &entry, uint32_t nPlace);
    const std::vector<SweepRow> &Rows() const { return m_rows; }

private:
    std::vector<SweepRow> m_rows;
    std::vector<std::unique_ptr<ravelgate::MemoryHistory>> m_histories;
};

// "#3-7, #12": places as runs, in order; past nMaxChars the rest is
// counted ("... and 4 more").
std::string PlaceRuns(std::vector<uint32_t> places, size_t nMaxChars);

// The table a person reads, one line per row with the e-mails it stops,
// then one line per e-mail that any row stops.
std::vector<std::wstring> SweepTable(const std::vector<SweepRow> &rows, const std::vector<SweepMail> &mails);
std::string SweepJson(const std::vector<SweepRow> &rows);
std::string SweepMailsJson(const std::vector<SweepMail> &mails);

} // namespace ravelctl

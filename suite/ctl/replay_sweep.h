// Replays of one mailbox under many settings at once: each setting has its
// own private history, and every e-mail is read once for all of them.
#pragma once

#include "detection/memory_history.h"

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
    size_t nByReason[4] = {}; // indexed by reason
};

// The grid around today's settings, one test varied at a time (the others
// as stored): max recipients 5 to 100; rate N 2 to 10 by T 5 to 120 s;
// similar-mail test on and off. The first row is today's settings.
std::vector<SweepRow> SweepGrid(const ravelgate::DetectionSettings &today);

class SweepRun
{
public:
    explicit SweepRun(std::vector<SweepRow> rows);
    // Judges and records the e-mail in every row's history.
    void Add(const ravelgate::HistoryEntry &entry);
    const std::vector<SweepRow> &Rows() const { return m_rows; }

private:
    std::vector<SweepRow> m_rows;
    std::vector<std::unique_ptr<ravelgate::MemoryHistory>> m_histories;
};

// The table a person reads, one line per row.
std::vector<std::string> SweepTable(const std::vector<SweepRow> &rows);
std::string SweepJson(const std::vector<SweepRow> &rows);

} // namespace ravelctl

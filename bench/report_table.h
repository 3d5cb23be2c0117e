// The benchmark's results as one Markdown table, printed at the end so it
// can be pasted into a note as it stands.
#pragma once

#include <string>
#include <vector>

#include "sample_stats.h"

namespace bench {

class ReportTable
{
public:
    void Add(const std::string &group, const std::string &item, const std::string &median, const std::string &p99,
             const std::string &other);
    // A timed row: median and p99 in microseconds.
    void AddTimes(const std::string &group, const std::string &item, const Summary &summary,
                  const std::string &other = std::string());
    void Print() const;

private:
    struct Row
    {
        std::string cells[5];
    };
    std::vector<Row> m_rows;
};

std::string FormatMicroseconds(double dMicroseconds);
std::string Format(const char *pszFormat, double dValue);

} // namespace bench

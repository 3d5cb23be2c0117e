/*
 * Collects result rows as finished text and prints them together as an aligned Markdown table.
 * Nothing is printed until Print, because a column's width depends on its longest cell in all
 * rows. Timed rows pass through AddTimes, which turns the numbers into text and hands them to Add.
 */
#include "report_table.h"

#include <cstdio>

namespace bench {

void ReportTable::Add(const std::string &group, const std::string &item, const std::string &median,
                      const std::string &p99, const std::string &other)
{
    m_rows.push_back(Row{{group, item, median, p99, other}});
}

void ReportTable::AddTimes(const std::string &group, const std::string &item, const Summary &summary,
                           const std::string &other)
{
    Add(group, item, FormatMicroseconds(summary.dMedian), FormatMicroseconds(summary.dP99), other);
}

void ReportTable::Print() const
{
    static const char *const Headings[5] = {"measure", "case", "median", "p99", "other"};
    size_t widths[5];
    for (int c = 0; c < 5; ++c) {
        widths[c] = std::string(Headings[c]).size();
        for (const Row &row : m_rows)
            if (row.cells[c].size() > widths[c])
                widths[c] = row.cells[c].size();
    }
    auto printRow = [&](const std::string *cells) {
        std::printf("|");
        for (int c = 0; c < 5; ++c)
            std::printf(c >= 2 ? " %*s |" : " %-*s |", static_cast<int>(widths[c]), cells[c].c_str());
        std::printf("\n");
    };
    // printRow takes std::string cells, so the headings are copied into that form.
    const std::string headings[5] = {Headings[0], Headings[1], Headings[2], Headings[3], Headings[4]};
    printRow(headings);
    std::printf("|");
    // One dash more than the width, plus the colon, equals a cell with its two spaces. The colon's
    // side aligns the column: left for the first two, right for the figures.
    for (int c = 0; c < 5; ++c)
        std::printf(c >= 2 ? "%s:|" : ":%s|", std::string(widths[c] + 1, '-').c_str());
    std::printf("\n");
    for (const Row &row : m_rows)
        printRow(row.cells);
}

std::string FormatMicroseconds(double dMicroseconds)
{
    return Format("%.1f us", dMicroseconds);
}

std::string Format(const char *pszFormat, double dValue)
{
    // Longer text is cut to 63 characters. pszFormat must hold exactly one conversion, for a
    // double.
    char szText[64];
    std::snprintf(szText, sizeof(szText), pszFormat, dValue);
    return szText;
}

} // namespace bench

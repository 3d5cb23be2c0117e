/*
 * Draws the rows of a sweep as an SVG bar chart and returns it as one string. The rows are laid
 * out from top to bottom in one pass that moves y along. The body is built before the head,
 * because the height of the picture is known only once the last row is placed. Labels and title go
 * through XmlText, so they cannot break the markup.
 */
#include "sweep_chart.h"

#include "json_text.h"

#include <algorithm>
#include <cstdio>

namespace ravelctl {

namespace {

std::string XmlText(const std::string &ansiText)
{
    std::string out;
    // Converted first, because XML without an encoding declaration is read as UTF-8.
    for (char c : ravelexplain::AnsiToUtf8(ansiText)) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Drops control characters except the tab, line breaks included. The cast matters
            // where char is signed: the bytes of a multi-byte UTF-8 character would be negative
            // there and get lost.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out += c;
        }
    }
    return out;
}

} // namespace

std::string SweepChartSvg(const std::vector<SweepRow> &rows, size_t nEmails, const std::string &title)
{
    const int kLabelWidth = 230;
    const int kBarWidth = 520;
    const int kRowHeight = 16;
    const int kTop = 70;
    // Starts at 1 so that a sweep without a stop does not divide by zero below.
    size_t nMost = 1;
    for (const SweepRow &row : rows)
        nMost = std::max(nMost, row.nStops);

    std::string body;
    int y = kTop;
    std::string group;
    char sz[512];
    for (const SweepRow &row : rows) {
        // A heading is written whenever the group changes, so rows of one group must stand
        // together, as SweepGrid delivers them.
        if (row.group != group) {
            group = row.group;
            y += 10;
            std::snprintf(sz, sizeof(sz), "<text x=\"10\" y=\"%d\" font-weight=\"bold\">%s</text>\n", y + 12,
                          XmlText(group == "today" ? "today's settings" : "varying " + group).c_str());
            body += sz;
            y += kRowHeight + 4;
        }
        // Scaled to the row with the most stops, which fills all 520 units: with a maximum of 120,
        // a row of 30 gets 130. The drawn width is at least 1, so a row without stops still shows
        // a thin bar.
        const int nWidth = static_cast<int>(static_cast<double>(row.nStops) / nMost * kBarWidth);
        const char *pszFill = row.bToday ? "#c0392b" : "#5b8db8";
        std::snprintf(sz, sizeof(sz),
                      "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s%s</text>\n"
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n"
                      "<text x=\"%d\" y=\"%d\">%lu</text>\n",
                      kLabelWidth - 8, y + 12, XmlText(row.label).c_str(), row.bToday ? " (today)" : "", kLabelWidth,
                      y + 2, std::max(nWidth, 1), kRowHeight - 4, pszFill, kLabelWidth + std::max(nWidth, 1) + 6,
                      y + 12, static_cast<unsigned long>(row.nStops));
        body += sz;
        y += kRowHeight;
    }
    const int nHeight = y + 40;
    const int nWidthAll = kLabelWidth + kBarWidth + 80;
    std::snprintf(sz, sizeof(sz),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
                  "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                  nWidthAll, nHeight);
    std::string head = sz;
    // Joined as a string and not formatted through sz, so a long title is not cut at the buffer's
    // size.
    head += "<text x=\"10\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + XmlText(title) + "</text>\n";
    std::snprintf(sz, sizeof(sz),
                  "<text x=\"10\" y=\"42\">E-mails stopped out of %lu, per setting (one test varied at a time, the "
                  "others as stored). Red: today's setting.</text>\n",
                  static_cast<unsigned long>(nEmails));
    head += sz;
    return head + body + "</svg>\n";
}

} // namespace ravelctl

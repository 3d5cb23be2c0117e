#include "suite/ctl/sweep_chart.h"

#include "suite/mail/charset.h"
#include "suite/ctl/display_text.h"
#include "suite/base/json_writer.h"
#include "suite/base/text_conversion.h"
#include "suite/base/text_conversion.h"

#include <algorithm>
#include <cstdio>

namespace ravelctl {

namespace {

// UTF-8 text escaped for XML.
std::string XmlUtf8(const std::string &utf8Text)
{
    std::string out;
    for (char c : utf8Text) {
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
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out += c;
        }
    }
    return out;
}

std::string XmlText(const std::string &ansiText)
{
    return XmlUtf8(ravelbase::Utf8FromAnsi(ansiText));
}

std::string XmlMailText(const std::string &bytes, size_t nMaxChars)
{
    return XmlUtf8(ravelbase::Utf8FromWide(DisplayMailText(bytes, nMaxChars)));
}

} // namespace

std::string SweepChartSvg(const std::vector<SweepRow> &rows, const std::vector<SweepMail> &mails, size_t nEmails,
                          const std::string &title)
{
    const int kLabelWidth = 230;
    const int kBarWidth = 300;
    const int kRowHeight = 16;
    // The grid of stopped e-mails: one column each, as many as fit legibly.
    const int kGridLeft = kLabelWidth + kBarWidth + 50;
    const int kGridWidth = 600;
    const int kMinCell = 3;
    const size_t nColumns = std::min(mails.size(), static_cast<size_t>(kGridWidth / kMinCell));
    const int nCell = nColumns ? std::min(14, std::max(kMinCell, kGridWidth / static_cast<int>(nColumns))) : 0;
    const bool bColumnLabels = nCell >= 10;
    const int kTop = nColumns ? (bColumnLabels ? 120 : 90) : 70;
    size_t nMost = 1;
    for (const SweepRow &row : rows)
        nMost = std::max(nMost, row.nStops);

    std::string body;
    char sz[512];
    for (size_t c = 0; c < nColumns; ++c) {
        const int x = kGridLeft + static_cast<int>(c) * nCell;
        if (bColumnLabels || c == 0 || c + 1 == nColumns) {
            std::snprintf(sz, sizeof(sz),
                          "<text x=\"%d\" y=\"%d\" font-size=\"10\"%s transform=\"rotate(-60 %d %d)\">#%lu</text>\n",
                          x + nCell / 2, kTop - 4, mails[c].bToday ? " font-weight=\"bold\"" : "", x + nCell / 2,
                          kTop - 4, static_cast<unsigned long>(mails[c].nPlace));
            body += sz;
        }
    }
    int y = kTop;
    std::string group;
    for (const SweepRow &row : rows) {
        if (row.group != group) {
            group = row.group;
            y += 10;
            std::snprintf(sz, sizeof(sz), "<text x=\"10\" y=\"%d\" font-weight=\"bold\">%s</text>\n", y + 12,
                          XmlText(group == "today" ? "today's settings" : "varying " + group).c_str());
            body += sz;
            y += kRowHeight + 4;
        }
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
        // One cell per column: filled where this setting stops that e-mail.
        std::vector<uint32_t> stopped = row.stopped;
        std::sort(stopped.begin(), stopped.end());
        for (size_t c = 0; c < nColumns; ++c) {
            const bool bStops = std::binary_search(stopped.begin(), stopped.end(), mails[c].nPlace);
            std::snprintf(sz, sizeof(sz),
                          "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"><title>#%lu %s</title>"
                          "</rect>\n",
                          kGridLeft + static_cast<int>(c) * nCell, y + 2, std::max(nCell - 1, 1), kRowHeight - 4,
                          bStops ? pszFill : "#eeeeee", static_cast<unsigned long>(mails[c].nPlace),
                          bStops ? "stopped" : "goes");
            body += sz;
        }
        y += kRowHeight;
    }

    // What each column is: enough to tell the burst from the person's mail.
    if (!mails.empty()) {
        y += 24;
        std::snprintf(sz, sizeof(sz),
                      "<text x=\"10\" y=\"%d\" font-weight=\"bold\">The e-mails some setting stops (columns of the "
                      "grid, by their place in the mailbox; bold: today's settings stop it)</text>\n",
                      y);
        body += sz;
        const size_t kListed = 60;
        for (size_t i = 0; i < mails.size() && i < kListed; ++i) {
            const SweepMail &mail = mails[i];
            y += 15;
            std::snprintf(sz, sizeof(sz), "<text x=\"10\" y=\"%d\"%s>#%lu</text>\n", y,
                          mail.bToday ? " font-weight=\"bold\"" : "", static_cast<unsigned long>(mail.nPlace));
            body += sz;
            // Columns of their own: SVG text folds runs of spaces.
            const std::string file = mail.file.empty() ? std::string() : "(" + mail.file + ")";
            const std::string stoppedBy =
                "stopped by " + std::to_string(mail.nSettings) + " of " + std::to_string(rows.size()) + " settings";
            body += "<text x=\"70\" y=\"" + std::to_string(y) + "\">" + XmlText(UtcText(mail.tSent)) +
                    "</text>\n<text x=\"240\" y=\"" + std::to_string(y) + "\">" + XmlMailText(mail.subject, 60) +
                    "</text>\n<text x=\"640\" y=\"" + std::to_string(y) + "\">" + XmlText(stoppedBy) +
                    "</text>\n<text x=\"830\" y=\"" + std::to_string(y) + "\">" + XmlText(file) + "</text>\n";
        }
        if (mails.size() > kListed || nColumns < mails.size()) {
            y += 15;
            body += "<text x=\"10\" y=\"" + std::to_string(y) + "\">" +
                    XmlText(std::to_string(mails.size()) +
                            " e-mails are stopped by some setting; the grid shows the "
                            "first " +
                            std::to_string(nColumns) + ", this list the first " +
                            std::to_string(std::min(mails.size(), kListed)) + "; the JSON output has them all") +
                    "</text>\n";
        }
    }

    const int nHeight = y + 40;
    const int nWidthAll = nColumns ? kGridLeft + static_cast<int>(nColumns) * nCell + 20 : kLabelWidth + kBarWidth + 80;
    std::snprintf(sz, sizeof(sz),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
                  "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                  std::max(nWidthAll, 900), nHeight);
    std::string head = sz;
    head += "<text x=\"10\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + XmlText(title) + "</text>\n";
    std::snprintf(sz, sizeof(sz),
                  "<text x=\"10\" y=\"42\">E-mails stopped out of %lu, per setting (one test varied at a time, the "
                  "others as stored), and on the right which ones. Red: today's setting.</text>\n",
                  static_cast<unsigned long>(nEmails));
    head += sz;
    return head + body + "</svg>\n";
}

} // namespace ravelctl

#include "suite/mail/mime_body.h"

#include "suite/mail/content_type.h"
#include "suite/mail/text_util.h"

namespace ravelmail {
namespace {

// A multipart entity with a longer boundary is treated as holding no text; RFC 2046 itself allows
// 70 characters.
constexpr size_t kMaxBoundaryLength = 200;

// What a line is to a multipart body with this boundary.
enum class DelimiterKind
{
    None,
    Open,
    Close
};

// With the boundary "ab", "--ab" opens a part and "--ab--" closes the body, while "--abc" is
// ordinary text because of the character left over.
DelimiterKind ClassifyLine(std::string_view line, std::string_view boundary)
{
    if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-' ||
        line.compare(2, boundary.size(), boundary) != 0)
        return DelimiterKind::None;
    std::string_view rest = line.substr(boundary.size() + 2);
    DelimiterKind kind = DelimiterKind::Open;
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
        kind = DelimiterKind::Close;
        rest.remove_prefix(2);
    }
    // Only transport padding may follow.
    for (char c : rest)
        if (!IsWhiteSpace(c))
            return DelimiterKind::None;
    return kind;
}

// part is written only when an entity matches, so a failed walk leaves it as the caller set it.
// bDigestPart applies to direct parts of a digest, as each multipart level works out its own
// value.
bool FindInEntity(const HeaderSection &entity, const char *pszSubtype, bool bDigestPart, int nDepth, TextPart &part)
{
    ContentType contentType;
    const HeaderField *pType = FindField(entity, "Content-Type");
    if (!pType || !ParseContentType(UnfoldValue(pType->rawValue), contentType)) {
        if (!pType && bDigestPart)
            return false; // message/rfc822 by default
        // Starts again from an empty value, so nothing a failed parse may have stored, such as a
        // charset, is used.
        contentType = ContentType();
        contentType.type = "text";
        contentType.subtype = "plain";
    }

    if (contentType.type == "multipart") {
        // The message itself has depth 0, so multipart entities at depths 0 to 15 are opened and
        // one at depth 16 is not.
        if (nDepth >= kMaxMimeDepth)
            return false;
        const std::string boundary = contentType.Parameter("boundary");
        if (boundary.empty() || boundary.size() > kMaxBoundaryLength)
            return false;
        const bool bDigest = contentType.subtype == "digest";
        for (std::string_view partData : SplitMultipart(entity.body, boundary)) {
            const HeaderSection child = SplitHeaderSection(partData, {"Content-Type", "Content-Transfer-Encoding"});
            if (FindInEntity(child, pszSubtype, bDigest, nDepth + 1, part))
                return true;
        }
        return false;
    }

    // Other types end the search here, so an attached message/rfc822 is not searched for text.
    if (contentType.type != "text" || contentType.subtype != pszSubtype)
        return false;
    part.content = entity.body;
    part.charset = contentType.Parameter("charset");
    const HeaderField *pEncoding = FindField(entity, "Content-Transfer-Encoding");
    part.encoding = pEncoding ? TransferEncodingFromName(UnfoldValue(pEncoding->rawValue)) : TransferEncoding::Identity;
    return true;
}

} // namespace

std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary)
{
    std::vector<std::string_view> parts;
    if (boundary.empty())
        return parts;
    // Stays false up to the first opening delimiter, which leaves out any preamble.
    bool bInPart = false;
    size_t nPartStart = 0;
    size_t nPos = 0;
    while (nPos < body.size()) {
        std::string_view line;
        const size_t nNext = NextLine(body, nPos, line);

        const DelimiterKind kind = ClassifyLine(line, boundary);
        if (kind != DelimiterKind::None) {
            if (bInPart) {
                // The line break before a delimiter belongs to the delimiter.
                size_t nPartEnd = nPos;
                // One line break at most is removed, so blank lines ending a part survive. The
                // comparisons with nPartStart keep an empty part from reaching back into its own
                // delimiter line.
                if (nPartEnd > nPartStart && body[nPartEnd - 1] == '\n')
                    --nPartEnd;
                if (nPartEnd > nPartStart && body[nPartEnd - 1] == '\r')
                    --nPartEnd;
                // Parts past the limit are dropped, but the scan goes on.
                if (parts.size() < kMaxMimeParts)
                    parts.push_back(body.substr(nPartStart, nPartEnd - nPartStart));
            }
            // Whatever follows the closing delimiter is ignored, even lines that look like further
            // delimiters.
            if (kind == DelimiterKind::Close)
                return parts;
            bInPart = true;
            nPartStart = nNext;
        }
        nPos = nNext;
    }
    if (bInPart && parts.size() < kMaxMimeParts)
        parts.push_back(body.substr(nPartStart));
    return parts;
}

bool FindFirstTextPlain(const HeaderSection &message, TextPart &part)
{
    // Clears what an earlier search may have left, so the result depends on this message alone.
    part = TextPart();
    return FindInEntity(message, "plain", false, 0, part);
}

bool FindFirstTextHtml(const HeaderSection &message, TextPart &part)
{
    part = TextPart();
    return FindInEntity(message, "html", false, 0, part);
}

} // namespace ravelmail

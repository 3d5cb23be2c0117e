#include "suite/mail/address_list.h"

#include "suite/mail/text_util.h"

namespace ravelmail {
namespace {

// Drops white space outside quoted strings: obsolete syntax allows it
// around the dots and the "@" of an address.
std::string SqueezeAddress(std::string_view text)
{
    std::string out;
    bool bQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bQuoted) {
            out += c;
            // The escaped byte is copied along with its backslash, so an escaped quote does not
            // end the string.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                bQuoted = false;
        } else if (c == '"') {
            bQuoted = true;
            out += c;
        } else if (!IsWhiteSpace(c)) {
            out += c;
        }
    }
    return out;
}

// "<@relay.example.net,@b.example.net:user@example.com>": the obsolete
// source route before the last colon is not part of the address.
std::string DropSourceRoute(const std::string &address)
{
    if (address.empty() || address[0] != '@')
        return address;
    const size_t nColon = address.rfind(':');
    if (nColon == std::string::npos)
        return address;
    return address.substr(nColon + 1);
}

// Holds a reference to the caller's vector, which must outlive the scanner.
class AddressScanner
{
public:
    AddressScanner(std::vector<std::string> &addresses, size_t nMaxKept) : m_addresses(addresses), m_nMaxKept(nMaxKept)
    {
    }

    size_t Found() const { return m_nFound; }

    void Scan(std::string_view value)
    {
        for (size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            std::string &target = m_bInAngle ? m_angle : m_phrase;
            // Branch order sets precedence: within a comment, quote or literal the delimiters
            // tested further down are plain text, so the comma in a quoted "Doe, Jane" does not
            // end the entry.
            if (m_nCommentDepth > 0) {
                if (c == '\\')
                    ++i;
                else if (c == '(')
                    ++m_nCommentDepth;
                else if (c == ')')
                    --m_nCommentDepth;
            } else if (m_bQuoted) {
                target += c;
                if (c == '\\' && i + 1 < value.size())
                    target += value[++i];
                else if (c == '"')
                    m_bQuoted = false;
            } else if (m_bLiteral) {
                // Colons and commas in a bracketed domain stay in the address: "a@[x:y]" must not
                // open a group.
                target += c;
                if (c == '\\' && i + 1 < value.size())
                    target += value[++i];
                else if (c == ']')
                    m_bLiteral = false;
            } else if (c == '"') {
                m_bQuoted = true;
                target += c;
            } else if (c == '[') {
                m_bLiteral = true;
                target += c;
            } else if (c == '(') {
                m_nCommentDepth = 1;
                // SqueezeAddress later removes this blank, so "a(x)@b" gives "a@b".
                target += ' ';
            } else if (m_bInAngle) {
                if (c == '>') {
                    m_bInAngle = false;
                    m_bHasAngle = true;
                } else {
                    m_angle += c;
                }
            } else if (c == '<') {
                m_bInAngle = true;
                // A second "<" in one entry discards the earlier angle text, so the last one wins.
                m_angle.clear();
            } else if (c == ',') {
                Flush();
            } else if (c == ':' && !m_bInGroup && !m_bHasAngle) {
                // "name:" opens a group; its name is no address.
                m_bInGroup = true;
                m_phrase.clear();
            } else if (c == ';') {
                // Ends a group; outside one, a separator some mailers use.
                Flush();
                m_bInGroup = false;
            } else {
                m_phrase += c;
            }
        }
        // An unclosed "<" still names its address.
        if (m_bInAngle)
            m_bHasAngle = true;
        Flush();
    }

private:
    // Ends one entry, preferring angle text to the phrase. "Ann <a@b>, c@d, Bob" is flushed three
    // times and gives "a@b", "c@d" and nothing, so Found() returns 2.
    void Flush()
    {
        std::string address;
        if (m_bQuoted) {
            // A quote that never closes leaves nothing that can be trusted.
        } else if (m_bHasAngle) {
            // Angle text needs no "@" to count, but an empty "<>" yields nothing.
            address = DropSourceRoute(SqueezeAddress(m_angle));
        } else {
            address = SqueezeAddress(m_phrase);
            if (address.find('@') == std::string::npos)
                address.clear();
        }
        if (!address.empty()) {
            // The limit covers the vector's whole size, earlier entries included: with 2047
            // present and a limit of 2048, three new addresses add one entry but still count as 3.
            ++m_nFound;
            if (m_addresses.size() < m_nMaxKept)
                m_addresses.push_back(address);
        }
        // m_bInGroup is not reset here because a group spans several entries; Scan clears it at
        // the semicolon.
        m_phrase.clear();
        m_angle.clear();
        m_bHasAngle = false;
        m_bInAngle = false;
        m_bQuoted = false;
        m_bLiteral = false;
    }

    std::vector<std::string> &m_addresses;
    const size_t m_nMaxKept;
    size_t m_nFound = 0;
    std::string m_phrase;
    std::string m_angle;
    int m_nCommentDepth = 0;
    bool m_bQuoted = false;
    bool m_bLiteral = false;
    bool m_bInAngle = false;
    bool m_bHasAngle = false;
    bool m_bInGroup = false;
};

} // namespace

size_t AppendAddresses(std::string_view value, std::vector<std::string> &addresses, size_t nMaxKept)
{
    AddressScanner scanner(addresses, nMaxKept);
    scanner.Scan(value);
    return scanner.Found();
}

} // namespace ravelmail

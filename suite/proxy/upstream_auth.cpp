#include "suite/proxy/upstream_auth.h"

#include <windows.h>

#include <cstring>
#include <sstream>

#include "suite/proxy/protected_secret.h"

namespace ravelproxy {

namespace {

// The mechanisms named on the EHLO reply's AUTH line, upper case.
std::vector<std::string> Mechanisms(const UpstreamReply &ehlo)
{
    std::vector<std::string> names;
    for (const std::string &line : ehlo.lines) {
        // The fifth character must be a space or '=', so "AUTH PLAIN LOGIN" and "AUTH=LOGIN" both
        // count while a longer keyword does not.
        if (line.size() < 5 || _strnicmp(line.c_str(), "AUTH", 4) != 0 || (line[4] != ' ' && line[4] != '='))
            continue;
        std::istringstream words(line.substr(5));
        std::string word;
        while (words >> word) {
            for (char &c : word)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            names.push_back(word);
        }
    }
    return names;
}

bool Has(const std::vector<std::string> &names, const char *pszName)
{
    for (const std::string &name : names)
        if (name == pszName)
            return true;
    return false;
}

} // namespace

// Three bytes become four characters, with '=' for missing bytes: the single byte 0x41 gives 16,
// 16 and two pads, "QQ==".
std::string Base64(const std::string &bytes)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        out += Alphabet[n >> 18 & 63];
        out += Alphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? Alphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? Alphabet[n & 63] : '=';
    }
    return out;
}

bool OffersUsableAuth(const UpstreamReply &ehlo)
{
    std::vector<std::string> names = Mechanisms(ehlo);
    return Has(names, "PLAIN") || Has(names, "LOGIN");
}

UpstreamReply Authenticate(const UpstreamReply &ehlo, const std::string &user, const std::string &password,
                           const UpstreamCommand &command)
{
    std::vector<std::string> names = Mechanisms(ehlo);
    if (Has(names, "PLAIN")) {
        // The NULs are built by count, as one inside a literal would end the string. The empty
        // part before the first is the authorization identity.
        std::string response = std::string(1, '\0') + user + std::string(1, '\0') + password;
        std::string line = "AUTH PLAIN " + Base64(response);
        WipeSecret(&response);
        UpstreamReply reply = command(line);
        WipeSecret(&line);
        return reply;
    }
    UpstreamReply reply = command("AUTH LOGIN");
    // 334 asks for the next item. Any other code ends the exchange, so the password goes out only
    // after the user name was accepted.
    if (reply.nCode != 334)
        return reply;
    reply = command(Base64(user));
    if (reply.nCode != 334)
        return reply;
    std::string line = Base64(password);
    reply = command(line);
    WipeSecret(&line);
    return reply;
}

} // namespace ravelproxy

#include "suite/html_dialog/bridge_page.h"

#include <cctype>

#include "suite/html_dialog/access_token.h"

namespace raveldialog {

namespace {

// Synchronous calls, because the page's script expects window.external's
// methods to return their results. Every call is a POST of a JSON object
// with the session header: a request another origin cannot send without
// a preflight, which the server never answers. The page's address is
// replaced by the server's root so that a reload asks for no token.
const char kBridgeScriptHead[] = "<script type=\"text/javascript\">(function () {\n"
                                 "  'use strict';\n"
                                 "  var session = '";
const char kBridgeScriptTail[] =
    "';\n"
    "  var self = document.currentScript;\n"
    "  if (self && self.parentNode)\n"
    "    self.parentNode.removeChild(self);\n"
    "  function call(path, args) {\n"
    "    var request = new XMLHttpRequest();\n"
    "    request.open('POST', path, false);\n"
    "    request.setRequestHeader('Content-Type', 'application/json');\n"
    "    request.setRequestHeader('X-Ravelgate-Session', session);\n"
    "    request.send(JSON.stringify(args));\n"
    "    if (request.status === 204)\n"
    "      return null;\n"
    "    if (request.status !== 200)\n"
    "      throw new Error('The dialog did not answer (' + request.status + ').');\n"
    "    return JSON.parse(request.responseText);\n"
    "  }\n"
    "  function remoteObject(name) {\n"
    "    return {\n"
    "      GetProperty: function (number) {\n"
    "        return call('/bridge/invoke', { name: name, method: 'GetProperty', arg: number | 0 }).value;\n"
    "      }\n"
    "    };\n"
    "  }\n"
    "  var external = {\n"
    "    GetProperty: function (name) {\n"
    "      var reply = call('/bridge/property', { name: String(name) });\n"
    "      return reply.object ? remoteObject(String(name)) : reply.value;\n"
    "    },\n"
    "    RaiseEvent: function (code) {\n"
    "      call('/bridge/event', { code: code | 0 });\n"
    "    }\n"
    "  };\n"
    "  try {\n"
    "    Object.defineProperty(window, 'external', { value: external, configurable: true });\n"
    "  } catch (e) {\n"
    "    window.external = external;\n"
    "  }\n"
    "  try {\n"
    "    window.history.replaceState(null, '', '/');\n"
    "  } catch (e) {\n"
    "  }\n"
    "})();</script>";

// Position just after the first tag whose name starts the text at pos
// (case-insensitive), or npos.
size_t AfterTag(const std::string &page, const char *pszName)
{
    std::string lower(page.size(), '\0');
    for (size_t i = 0; i < page.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(page[i])));
    std::string open = std::string("<") + pszName;
    size_t nPos = 0;
    while ((nPos = lower.find(open, nPos)) != std::string::npos) {
        size_t nAfterName = nPos + open.size();
        char c = nAfterName < lower.size() ? lower[nAfterName] : '\0';
        // "<head" but not "<header".
        if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            size_t nClose = lower.find('>', nAfterName);
            return nClose == std::string::npos ? std::string::npos : nClose + 1;
        }
        nPos = nAfterName;
    }
    return std::string::npos;
}

} // namespace

std::string BridgeScriptTag(const std::string &session)
{
    // The secret is hexadecimal: nothing in it can end the literal or the tag.
    if (session.size() != kAccessTokenChars)
        return std::string();
    for (char ch : session)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return std::string();
    return kBridgeScriptHead + session + kBridgeScriptTail;
}

std::string InjectBridge(const std::string &page, const std::string &tag)
{
    size_t nAt = AfterTag(page, "head");
    if (nAt == std::string::npos)
        nAt = AfterTag(page, "!doctype");
    if (nAt == std::string::npos)
        nAt = 0;
    std::string served = page.substr(0, nAt);
    served += tag;
    served += page.substr(nAt);
    return served;
}

} // namespace raveldialog

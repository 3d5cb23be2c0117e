#include "bridge_page.h"

#include <cctype>

namespace raveldialog {

namespace {

// Synchronous calls, because the page's script expects window.external's
// methods to return their results. Only the page's own origin and path are
// addressed; the address of the page carries the dialog's token.
const char BridgeScriptText[] =
    "(function () {\n"
    "  'use strict';\n"
    "  var base = window.location.pathname.replace(/[^\\/]*$/, '');\n"
    "  function call(action, query) {\n"
    "    var request = new XMLHttpRequest();\n"
    "    request.open('POST', base + action + '?' + query, false);\n"
    "    request.send(null);\n"
    "    if (request.status === 204)\n"
    "      return null;\n"
    "    if (request.status !== 200)\n"
    "      throw new Error('The dialog did not answer (' + request.status + ').');\n"
    "    return JSON.parse(request.responseText);\n"
    "  }\n"
    "  function encode(value) { return encodeURIComponent(String(value)); }\n"
    "  function remoteObject(name) {\n"
    "    return {\n"
    "      GetProperty: function (number) {\n"
    "        var reply = call('invoke', 'name=' + encode(name) + '&method=GetProperty&arg=' + encode(number | 0));\n"
    "        return reply.value;\n"
    "      }\n"
    "    };\n"
    "  }\n"
    "  var external = {\n"
    "    GetProperty: function (name) {\n"
    "      var reply = call('property', 'name=' + encode(name));\n"
    "      return reply.object ? remoteObject(String(name)) : reply.value;\n"
    "    },\n"
    "    RaiseEvent: function (code) {\n"
    "      call('event', 'code=' + encode(code | 0));\n"
    "    }\n"
    "  };\n"
    "  try {\n"
    "    Object.defineProperty(window, 'external', { value: external, configurable: true });\n"
    "  } catch (e) {\n"
    "    window.external = external;\n"
    "  }\n"
    "})();\n";

const char BridgeTag[] = "<script type=\"text/javascript\" src=\"bridge.js\"></script>";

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

const char *BridgeScript()
{
    return BridgeScriptText;
}

std::string InjectBridge(const std::string &page)
{
    size_t nAt = AfterTag(page, "head");
    if (nAt == std::string::npos)
        nAt = AfterTag(page, "!doctype");
    if (nAt == std::string::npos)
        nAt = 0;
    std::string served = page.substr(0, nAt);
    served += BridgeTag;
    served += page.substr(nAt);
    return served;
}

} // namespace raveldialog

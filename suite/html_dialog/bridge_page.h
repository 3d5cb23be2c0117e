// What a browser gets in place of an in-process HTML host: the page with
// the bridge script put in front of everything it runs. The bridge gives
// the page the window.external an in-process host would (GetProperty,
// RaiseEvent) by calling back to the dialog's page server, each call
// carrying the page's session secret in a header field.
#pragma once

#include <string>

namespace raveldialog {

// The paths of the bridge's three calls on the page server.
constexpr const char *kBridgePropertyPath = "/bridge/property";
constexpr const char *kBridgeInvokePath = "/bridge/invoke";
constexpr const char *kBridgeEventPath = "/bridge/event";

// The bridge script, inline, holding the session secret (32 hexadecimal
// characters). The secret lives only in the script's closure: the script
// element takes itself out of the document before the page runs.
std::string BridgeScriptTag(const std::string &session);

// The page with the tag right after the opening head tag, else after the
// doctype, else first.
std::string InjectBridge(const std::string &page, const std::string &tag);

} // namespace raveldialog

// What a browser gets in place of an in-process HTML host: the page with
// one script tag added, and that script, which gives the page the
// window.external an in-process host would (GetProperty, RaiseEvent) by
// calling back to the dialog's page server.
#pragma once

#include <string>

namespace raveldialog {

constexpr const char *BridgeScriptName = "bridge.js";

// The bridge script's text.
const char *BridgeScript();

// The page with the bridge script loaded before anything else it runs:
// right after the opening head tag, else after the doctype, else first.
std::string InjectBridge(const std::string &page);

} // namespace raveldialog

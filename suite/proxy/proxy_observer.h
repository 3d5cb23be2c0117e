// What the proxy tells whoever shows its state to the user (the icon in
// the notification area): each message it stopped, and whether it is
// protecting. Called from the proxy's threads (the serving loop, the
// judging thread); an observer hands the news to its own thread and
// returns at once.
#pragma once

#include <cstddef>
#include <string>

namespace ravelproxy {

class ProxyObserver
{
public:
    // A message to nRecipients was refused as worm-like; bKept: a copy is
    // in the quarantine.
    virtual void OnMessageStopped(size_t nRecipients, bool bKept) = 0;
    // bProtecting: the module is loaded and judges, and what it stops is
    // stopped. Otherwise why not, in a few words.
    virtual void OnProtectionChanged(bool bProtecting, const std::string &why) = 0;

protected:
    ~ProxyObserver() = default;
};

} // namespace ravelproxy

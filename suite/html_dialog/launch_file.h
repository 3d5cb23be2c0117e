// How the browser reaches the page without being told its address. An
// address handed to the browser passes through the command lines of every
// program on the way (the URL handler, the desktop's opener, the browser
// itself), where any process can read it for as long as they run. The
// browser is handed a small file instead, in the user's temporary folder,
// that sends it on to the address. Its access list allows the user alone;
// under Wine that becomes Unix mode 0640 (Wine gives the owner's group the
// owner's read access), so no other account can read it either. The
// dialog deletes it once the page has loaded, and in any case when it ends.
#pragma once

#include <windows.h>

#include <string>

namespace raveldialog {

class LaunchFile
{
public:
    LaunchFile() = default;
    ~LaunchFile() { Delete(); }
    LaunchFile(const LaunchFile &) = delete;
    LaunchFile &operator=(const LaunchFile &) = delete;

    // A new file (under a new random name) that sends the browser to url;
    // the previous file, if any, is deleted first.
    HRESULT Write(const std::string &url);
    void Delete();
    // Empty when there is no file.
    const std::wstring &Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Opens the file with the system's browser: the program registered for
// .html files, or, where no such association exists (a Wine prefix has
// none), the program registered for http addresses, given the file's path.
bool OpenInBrowser(HWND hOwner, const std::wstring &path);

} // namespace raveldialog

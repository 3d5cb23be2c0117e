/*
 * Starts a program with its standard output and error redirected into two temporary files, waits
 * for it up to a time-out, then reads both files back into the result. The files exist before the
 * child does, because it inherits their handles, and they are read after the wait. Their
 * destructors close and delete them when the run returns, whether or not the child started.
 */
#include "child_process.h"

#include "support/unique_resource.h"

#include <vector>

namespace {

struct TempFile
{
    std::string path;
    ravelgate::ScopedHandle handle;

    bool Create()
    {
        char szFolder[MAX_PATH] = {};
        char szPath[MAX_PATH] = {};
        if (!GetTempPathA(MAX_PATH, szFolder) || !GetTempFileNameA(szFolder, "rvh", 0, szPath))
            return false;
        path = szPath;
        // TRUE makes the handle inheritable; without it the child could not write through the
        // handle it is given.
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        handle.Attach(CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        return handle.IsValid();
    }

    std::string ReadAll()
    {
        std::string text;
        // The child wrote through this same file object, so the position stands after its last
        // byte and must be rewound first.
        SetFilePointer(handle.Get(), 0, nullptr, FILE_BEGIN);
        char buffer[4096];
        DWORD dwRead = 0;
        while (ReadFile(handle.Get(), buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0)
            text.append(buffer, dwRead);
        return text;
    }

    ~TempFile()
    {
        // The file was opened without FILE_SHARE_DELETE, so DeleteFileA fails while this handle is
        // open.
        handle.Reset();
        if (!path.empty())
            DeleteFileA(path.c_str());
    }
};

} // namespace

std::string BinFolder()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath);
    return path.substr(0, path.find_last_of('\\') + 1);
}

bool FileExists(const std::string &path)
{
    const DWORD dwAttributes = GetFileAttributesA(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

ChildResult RunChild(const std::string &commandLine, DWORD dwTimeoutMs)
{
    ChildResult result;
    TempFile out;
    TempFile err;
    if (!out.Create() || !err.Create())
        return result;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    ravelgate::ScopedHandle input(
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.Get();
    si.hStdOutput = out.handle.Get();
    si.hStdError = err.handle.Get();
    PROCESS_INFORMATION pi = {};
    // CreateProcess takes a writable command line, hence this terminated copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const std::string folder = BinFolder();
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, folder.c_str(), &si,
                        &pi))
        return result;
    ravelgate::ScopedHandle process(pi.hProcess);
    ravelgate::ScopedHandle thread(pi.hThread);
    result.bStarted = true;
    if (WaitForSingleObject(process.Get(), dwTimeoutMs) != WAIT_OBJECT_0) {
        result.bTimedOut = true;
        TerminateProcess(process.Get(), 99);
        // TerminateProcess returns before the process has ended; this wait lets the exit code
        // settle and the output stop.
        WaitForSingleObject(process.Get(), 5000);
    }
    GetExitCodeProcess(process.Get(), &result.dwExitCode);
    result.out = out.ReadAll();
    result.err = err.ReadAll();
    return result;
}

#include "suite/proxy/console_input.h"

#include <windows.h>

#include <cstdio>

namespace ravelproxy {

namespace {

// Echo off for as long as it lives, the mode as it was afterwards.
class EchoOff
{
public:
    explicit EchoOff(HANDLE hInput) : m_hInput(hInput)
    {
        // Fails for a pipe or a file; the constructor and the destructor then change nothing.
        m_bConsole = GetConsoleMode(hInput, &m_dwMode) != FALSE;
        if (m_bConsole)
            SetConsoleMode(hInput, m_dwMode & ~ENABLE_ECHO_INPUT);
    }
    ~EchoOff()
    {
        if (m_bConsole) {
            SetConsoleMode(m_hInput, m_dwMode);
            std::fputc('\n', stderr); // the Enter the user typed was not echoed
        }
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    HANDLE m_hInput;
    DWORD m_dwMode = 0;
    bool m_bConsole = false;
};

bool ReadLineRaw(std::string *pLine)
{
    pLine->clear();
    for (;;) {
        int c = std::fgetc(stdin);
        // Text at the end of input still counts as a line, even without a line feed.
        if (c == EOF)
            return !pLine->empty();
        if (c == '\n')
            break;
        *pLine += static_cast<char>(c);
        // 4096 characters before the line feed pass; one more ends the read with false.
        if (pLine->size() > 4096)
            return false;
    }
    if (!pLine->empty() && pLine->back() == '\r')
        pLine->pop_back();
    return true;
}

} // namespace

bool ReadInputLine(bool bEcho, std::string *pLine)
{
    if (bEcho)
        return ReadLineRaw(pLine);
    EchoOff silence(GetStdHandle(STD_INPUT_HANDLE));
    return ReadLineRaw(pLine);
}

} // namespace ravelproxy

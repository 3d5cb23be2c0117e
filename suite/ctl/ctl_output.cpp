#include "ctl_command.h"

#include "output_text.h"

#include <cstdio>

namespace ravelctl {

int Fail(int nExit, const std::string &text)
{
    std::fprintf(stderr, "ravelctl: %s\n", text.c_str());
    return nExit;
}

void Warn(const std::string &text)
{
    std::fprintf(stderr, "ravelctl: warning: %s\n", text.c_str());
}

void Out(const std::string &ansiText)
{
    ravelhost::WriteLine(stdout, ansiText);
}

void OutWide(const std::wstring &text)
{
    ravelhost::WriteWideLine(stdout, text);
}

} // namespace ravelctl

// Shared helpers of the resource library tests: where the libraries lie,
// how the module and the HTML dialog component load them, and owners for
// the GDI and window handles the tests create.
#pragma once

#include <windows.h>

#include <string>

#include "support/unique_resource.h"

namespace restest {

struct IconTraits
{
    using Type = HICON;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DestroyIcon(h) != FALSE; }
};

struct GdiObjectTraits
{
    using Type = HGDIOBJ;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DeleteObject(h) != FALSE; }
};

struct MemoryDcTraits
{
    using Type = HDC;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DeleteDC(h) != FALSE; }
};

struct WindowTraits
{
    using Type = HWND;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DestroyWindow(h) != FALSE; }
};

using ScopedIcon = ravelgate::UniqueResource<IconTraits>;
using ScopedGdiObject = ravelgate::UniqueResource<GdiObjectTraits>;
using ScopedMemoryDc = ravelgate::UniqueResource<MemoryDcTraits>;
using ScopedWindow = ravelgate::UniqueResource<WindowTraits>;

// Full path of a file beside the test executable (the bin folder).
std::string BinFilePath(const char *pszName);

// Loads a library the way the module loads Ravelpack.dll: by the 8.3 short
// form of its full path, as an ordinary library. Null on failure.
HMODULE LoadLikeModule(const char *pszName);

// Loads a library the way the HTML dialog component opens it: as a data file.
HMODULE LoadAsDataFile(const char *pszName);

// The bytes of a resource, empty when it is missing.
std::string ResourceBytes(HMODULE hModule, const char *pszName, const char *pszType);

// The bytes of a file of the source tree, given relative to its root;
// empty when it cannot be read.
std::string SourceFileBytes(const char *pszRelativePath);

} // namespace restest

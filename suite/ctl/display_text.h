// E-mail texts made safe to print for a person: control characters shown
// as escapes, long texts cut at a whole character with a mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravelctl {

// At most nMaxChars characters of the ANSI code page; "..." marks a cut.
std::string DisplayText(std::string_view ansiText, size_t nMaxChars);

// "2026-12-24 15:00:00 UTC" / local "2026-12-24 16:00:00"; "-" for 0.
std::string UtcText(int32_t tUtc);
std::string LocalText(int32_t tUtc);

// Lower-case hex of the bytes.
std::string HexBytes(std::string_view bytes);

} // namespace ravelctl

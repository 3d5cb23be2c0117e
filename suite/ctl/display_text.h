// E-mail texts made safe to print for a person: control characters shown
// as escapes, long texts cut at a whole character with a mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravelctl {

// At most nMaxChars characters of the ANSI code page; "..." marks a cut.
std::string DisplayText(std::string_view ansiText, size_t nMaxChars);

// The characters of a mail text as the module got it: UTF-8 when it is
// valid UTF-8 with a non-ASCII character (the hosts hand a subject over so
// when the ANSI code page lacks one of its characters), ISO-2022-JP when it
// carries that code's escapes (a host that could not decode it), else the
// ANSI code page. A UTF-8 character cut short at the end is left out.
// "utf-8", "iso-2022-jp", "ansi", or null when the bytes are none of these.
const char *MailTextCharacters(std::string_view bytes, std::wstring *pText);

// A mail text for a person: as DisplayText, in characters; bytes that are
// no text are shown as "(bytes: 1b24...)" rather than guessed at.
std::wstring DisplayMailText(std::string_view bytes, size_t nMaxChars);

// ANSI text in characters, for a line that mixes it with a mail text.
std::wstring WideText(const std::string &ansiText);

// A quoted JSON string of a mail text's characters; null when the bytes
// are no text (a caller gives their hex beside).
std::string JsonMailText(std::string_view bytes);

// "2026-12-24 15:00:00 UTC" / local "2026-12-24 16:00:00"; "-" for 0.
std::string UtcText(int32_t tUtc);
std::string LocalText(int32_t tUtc);

// Lower-case hex of the bytes.
std::string HexBytes(std::string_view bytes);

} // namespace ravelctl

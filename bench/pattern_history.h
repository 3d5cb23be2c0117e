// Histories for timing the similar-mail test. The test stops reading as
// soon as its answer is settled, so its cost depends on what is stored:
// unlike e-mails of random letters are its common case; its worst case is a
// history in which every subject pair and the like count stay undecided
// until their last byte and slot.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "detection/history_region.h"

namespace bench {

// 4095 random lower-case letters from a fixed seed.
std::string RandomLetters(UINT32 nSeed);

// 20 slots of 4095-byte subjects of random letters, unlike newSubject and
// with body checksums 0x10000 + i (the bench's e-mails have others).
std::vector<ravelgate::HistorySlot> UnlikeHistory(UINT32 nSeed);

// 20 slots against newSubject: 12 like with exactly the differences that 85 %
// allows, spread out, and 8 unlike with one difference more, the last on
// their last byte; an unlike slot last. Every byte of every subject is read,
// and the test does not fire.
std::vector<ravelgate::HistorySlot> UndecidedHistory(const std::string &newSubject);

// Into the shared region under the stats mutex, nCount 20.
void PutHistory(const std::vector<ravelgate::HistorySlot> &slots);

} // namespace bench

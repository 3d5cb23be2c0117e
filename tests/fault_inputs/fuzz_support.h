// Helpers shared by the input loops: the test's folder, the sample e-mails,
// a printable form of a failing input, and the loop itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace faultinputs {

class GuardedBuffer;
class Mutator;
class XorShift32;

// Inputs each seeded loop tries.
constexpr uint64_t LoopInputs = 100000;

// The bytes of every fault_inputs\samples\*.eml beside the tests (copied
// there by the build), in name order; empty when none is found.
std::vector<std::string> LoadSampleMails();

// The input as C-escaped text, cut to nMax bytes, for failure messages.
std::string Printable(const std::string &data, size_t nMax = 400);

// One input's check: the empty text when every promise held, else what broke.
using InputCheck = std::function<std::string(const char *pData, size_t nBytes, XorShift32 &random)>;

// Runs LoopInputs inputs of the mutator through the check, each placed
// against a guard page of the buffer; a C++ exception out of the check is a
// failure too. Adds a test failure for the first broken input of each kind
// (printed with its bytes) and prints the seed, the count tried and the
// count of each kind.
void RunInputLoop(const char *pszLoop, uint32_t nSeed, Mutator &mutator, GuardedBuffer &buffer,
                  const InputCheck &check);

} // namespace faultinputs

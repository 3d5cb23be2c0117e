// Seeded mutation of byte strings for the input loops: a small fixed
// generator, so a failing input is reproduced from its seed and index alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faultinputs {

// xorshift32: the same sequence on every machine and compiler.
class XorShift32
{
public:
    explicit XorShift32(uint32_t nSeed) : m_nState(nSeed ? nSeed : 0x9E3779B9u) {}

    uint32_t Next()
    {
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        return m_nState;
    }
    // 0 to nBound - 1; 0 for a bound of 0.
    uint32_t Below(uint32_t nBound) { return nBound ? Next() % nBound : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint32_t m_nState;
};

// Turns seed inputs into mutated ones: bit flips, byte sets, runs inserted
// and deleted, splices with another seed, truncation, the format's own
// tokens and boundary numbers written over or into the input.
class Mutator
{
public:
    // tokens: fragments of the format (delimiters, keywords) worth inserting.
    Mutator(uint32_t nSeed, std::vector<std::string> seeds, std::vector<std::string> tokens, size_t nMaxSize);

    // The next input: a seed with one to eight mutations stacked.
    std::string Next();

    XorShift32 &Random() { return m_random; }

private:
    void MutateOnce(std::string &data);
    char InterestingByte();

    XorShift32 m_random;
    std::vector<std::string> m_seeds;
    std::vector<std::string> m_tokens;
    size_t m_nMaxSize;
};

// What the crash reporter prints when an input kills the process: the loop's
// name, its seed and the index of the input being tried.
void SetLoopProgress(const char *pszLoop, uint32_t nSeed, uint64_t nIndex);
void ClearLoopProgress();

// The seed of a loop: a fixed default, or FAULT_INPUTS_SEED from the
// environment to explore further.
uint32_t LoopSeed(uint32_t nDefault);

} // namespace faultinputs

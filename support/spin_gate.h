// A one-word lock for the rare moments when two threads of one process may
// both make a first call (creating the history singleton or its mapping).
// Interlocked exchange exists on every Win32 we run on; a critical section
// would itself need a one-time initialisation, which is the problem at hand.
#pragma once

#include <windows.h>

namespace ravelgate {

class SpinGate
{
public:
    constexpr SpinGate() = default;
    SpinGate(const SpinGate &) = delete;
    SpinGate &operator=(const SpinGate &) = delete;

    void Enter()
    {
        // Sleep(1), not Sleep(0): the holder may run at a lower priority.
        while (InterlockedExchange(&m_nHeld, 1) != 0)
            Sleep(1);
    }
    void Leave() { InterlockedExchange(&m_nHeld, 0); }

    class Scope
    {
    public:
        explicit Scope(SpinGate &gate) : m_gate(gate) { m_gate.Enter(); }
        ~Scope() { m_gate.Leave(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SpinGate &m_gate;
    };

private:
    volatile LONG m_nHeld = 0;
};

} // namespace ravelgate

// Calls into code we do not own (a component's method, a UI library's
// export, a window procedure reached through DispatchMessage) made so that
// a processor fault in there becomes a C++ exception thrown from our own
// frame. Our frames then unwind normally and every owner gives back what
// it holds; only the foreign frames between the fault and the call site
// are abandoned.
#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

#include "support/com_ptr.h"
#include "support/fault_guard.h"

namespace ravelgate {

// A processor fault inside a foreign call; Code() is the structured
// exception's code (0xC0000005 for an access violation).
class ComponentFault
{
public:
    explicit ComponentFault(DWORD dwCode) noexcept : m_dwCode(dwCode) {}
    DWORD Code() const noexcept { return m_dwCode; }

private:
    DWORD m_dwCode;
};

// Runs pfnCall(pContext) under the fault guard: returns when it returned,
// throws ComponentFault when it faulted, and throws again a C++ exception
// that left it.
void RunForeign(GuardedCall pfnCall, void *pContext);

// CallForeign([&] { return pStore->GetValue(...); }): the lambda's frame is
// abandoned on a fault, so it must hold nothing that needs a destructor.
template <typename Call>
auto CallForeign(Call &&call) -> decltype(call())
{
    using Fn = std::remove_reference_t<Call>;
    using Result = decltype(call());
    static_assert(std::is_trivially_destructible_v<Fn>,
                  "a fault abandons the call's frame: it must hold nothing with a destructor (capture by reference)");
    if constexpr (std::is_void_v<Result>) {
        RunForeign([](void *pv) { (*static_cast<Fn *>(pv))(); }, &call);
    } else {
        struct Context
        {
            Fn *pCall;
            Result result;
        } context{&call, Result()};
        RunForeign(
            [](void *pv) {
                Context *p = static_cast<Context *>(pv);
                p->result = (*p->pCall)();
            },
            &context);
        return context.result;
    }
}

// For destructors and cleanup: the reference is gone either way, and a
// second fault while unwinding from the first is swallowed.
template <typename T>
void ReleaseForeign(T *p) noexcept
{
    if (!p)
        return;
    RunGuarded([](void *pv) { static_cast<T *>(pv)->Release(); }, p, nullptr);
}

struct ForeignCalls
{
    template <typename T>
    static void Release(T *p) noexcept
    {
        ReleaseForeign(p);
    }
    template <typename T>
    static HRESULT QueryInterface(T *p, REFIID riid, void **ppv)
    {
        return CallForeign([&] { return p->QueryInterface(riid, ppv); });
    }
};

// A reference on a foreign object: its QueryInterface may throw
// ComponentFault, its Release never does.
template <typename T>
using ForeignPtr = ComPtr<T, ForeignCalls>;

} // namespace ravelgate

// A host's mail item for tests: serves the subject, body and recipient texts
// and the send time, records every call in order, and can make any one of
// them fail, fault, throw or overrun its buffer.
#pragma once

#include <ravelgate/ravelgate.h>

#include <map>
#include <string>
#include <vector>

namespace fakes {

// What a call does instead of answering normally.
enum class MailFault
{
    None,
    Fail,         // returns the configured failure HRESULT, buffer untouched
    NullWrite,    // writes through a null pointer (an access violation)
    Throw,        // throws a C++ exception out of the method
    ForeignThrow, // raises another compiler's C++ exception (0xE06D7363)
    Unterminated  // GetText only: fills every byte of the buffer, no NUL
};

// One call the mail item received.
struct MailCall
{
    enum Kind { Text, Time } kind;
    LONG nPropertyId;   // Text only
    ULONG cbText;       // Text only: the size the caller passed
    bool bHadBuffer;    // Text only: *ppszText was non-null
};

class FakeMailItem final : public MailItem
{
public:
    // Starts with one reference, owned by the caller.
    static FakeMailItem *Create();

    void SetText(LONG nPropertyId, const std::string &text);
    void SetTime(LONG tSent);
    void SetTextFault(LONG nPropertyId, MailFault fault, HRESULT hr = E_FAIL);
    void SetTimeFault(MailFault fault, HRESULT hr = E_FAIL);

    const std::vector<MailCall> &Calls() const { return m_calls; }
    // The property ids of the GetText calls, with 0 for each GetTime, in order.
    std::vector<LONG> CallOrder() const;
    LONG RefCount() const { return m_nRefs; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // MailItem
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override;
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override;

private:
    struct Fault
    {
        MailFault kind = MailFault::None;
        HRESULT hr = E_FAIL;
    };

    FakeMailItem() = default;
    ~FakeMailItem() = default;
    static HRESULT RaiseFault(const Fault &fault);

    volatile LONG m_nRefs = 1;
    std::map<LONG, std::string> m_texts;
    std::map<LONG, Fault> m_textFaults;
    Fault m_timeFault;
    LONG m_tSent = 0;
    std::vector<MailCall> m_calls;
};

} // namespace fakes

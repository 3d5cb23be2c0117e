// A host's mail item for tests: serves the subject, body and recipient texts
// and the send time, records every call in order (the query for IID_MailItem
// among them), and can make any one of them fail, fault, throw or overrun
// its buffer.
#pragma once

#include <ravelgate/ravelgate.h>

#include <map>
#include <string>
#include <vector>

#include "support/com_object.h"

namespace fakes {

// What a call does instead of answering normally.
enum class MailFault
{
    None,
    Fail,            // returns the configured failure HRESULT, buffer untouched
    NullWrite,       // writes through a null pointer (an access violation)
    Throw,           // throws a C++ exception out of the method
    ForeignThrow,    // raises another compiler's C++ exception (0xE06D7363)
    Unterminated,    // GetText only: fills every byte of the buffer, no NUL, S_OK
    UnterminatedFail // GetText only: the same, then the configured failure HRESULT
};

// One call the mail item received.
struct MailCall
{
    enum Kind
    {
        Query,
        Text,
        Time
    } kind;           // Query: QueryInterface for IID_MailItem
    LONG nPropertyId; // Text only
    ULONG cbText;     // Text only: the size the caller passed
    bool bHadBuffer;  // Text only: *ppszText was non-null
};

class FakeMailItem final : public ravelgate::ComObject<FakeMailItem, MailItem>
{
public:
    // Starts with one reference, owned by the caller.
    static FakeMailItem *Create();

    void SetText(LONG nPropertyId, const std::string &text);
    void SetTime(LONG tSent);
    void SetTextFault(LONG nPropertyId, MailFault fault, HRESULT hr = E_FAIL);
    void SetTimeFault(MailFault fault, HRESULT hr = E_FAIL);
    // QueryInterface for IID_MailItem; Fail answers hr with no interface.
    void SetQueryFault(MailFault fault, HRESULT hr = E_NOINTERFACE);
    // What every call that answers returns: S_OK, or a positive code such
    // as S_FALSE, which is success too.
    void SetAnswerCode(HRESULT hr) { m_hrAnswer = hr; }

    const std::vector<MailCall> &Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // The property ids of the GetText calls, with 0 for each GetTime, in
    // order; the query is left out.
    std::vector<LONG> CallOrder() const;
    using ComObject::RefCount;

    // IUnknown: the query for IID_MailItem is recorded and may fail,
    // fault or answer another success code.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    // MailItem
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override;
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override;

private:
    struct Fault
    {
        MailFault kind = MailFault::None;
        HRESULT hr = E_FAIL;
    };

    friend class ravelgate::ComObject<FakeMailItem, MailItem>;
    FakeMailItem() = default;
    ~FakeMailItem() = default;
    static HRESULT RaiseFault(const Fault &fault);

    std::map<LONG, std::string> m_texts;
    std::map<LONG, Fault> m_textFaults;
    Fault m_timeFault;
    Fault m_queryFault;
    HRESULT m_hrAnswer = S_OK;
    LONG m_tSent = 0;
    std::vector<MailCall> m_calls;
};

} // namespace fakes

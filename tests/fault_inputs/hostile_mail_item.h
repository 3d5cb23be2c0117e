// A host's mail item that misbehaves on purpose, one step at a time. The
// module's calls are numbered in the order it makes them (the query for
// IID_MailItem, the body, the subject, the recipients, the time); each step
// can answer, fail, fault, or fill the whole buffer without a terminator.
#pragma once

#include <ravelgate/ravelgate.h>

#include <string>
#include <vector>

namespace faultinputs {

enum class MailStep
{
    QueryMailItem, // QueryInterface for IID_MailItem
    Body,          // GetText 208
    Subject,       // GetText 207
    Recipients,    // GetText 210
    Time,          // GetTime
    Other          // anything else (another property, another interface)
};
constexpr int MailStepCount = 5; // the steps the module takes, Other excluded

enum class MailAction
{
    Answer,           // the configured text or time, S_OK
    AnswerPositive,   // the same with a positive HRESULT (S_FALSE): still success
    Fail,             // the configured failure HRESULT, nothing written
    NullWrite,        // writes through a null pointer: an access violation
    Unterminated,     // GetText: all cbText bytes filled, no NUL, S_OK
    UnterminatedFail  // GetText: all cbText bytes filled, then the failure HRESULT
};

class HostileMailItem final : public MailItem
{
public:
    // Starts with one reference, owned by the caller.
    static HostileMailItem *Create();

    // The text a step answers with; Unterminated repeats it to fill the buffer.
    void SetText(MailStep step, const std::string &text);
    void SetTime(LONG tSent) { m_tSent = tSent; }
    void SetAction(MailStep step, MailAction action, HRESULT hrFailure = E_FAIL);
    // Every step answers again.
    void Reset();

    const std::vector<MailStep> &Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    LONG RefCount() const { return m_nRefs; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // MailItem
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override;
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override;

private:
    struct StepPlan
    {
        MailAction action = MailAction::Answer;
        HRESULT hrFailure = E_FAIL;
        std::string text;
    };

    HostileMailItem() = default;
    ~HostileMailItem() = default;
    // The plan's HRESULT for a step that answers or fails; faults do not return.
    HRESULT Misbehave(const StepPlan &plan);

    volatile LONG m_nRefs = 1;
    StepPlan m_plans[MailStepCount];
    LONG m_tSent = 0;
    std::vector<MailStep> m_calls;
};

} // namespace faultinputs

// A single-threaded apartment for one test, as the verdict call makes one.
#pragma once

#include <windows.h>
#include <ole2.h>

class ComApartment
{
public:
    ComApartment() : m_hr(CoInitialize(nullptr)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

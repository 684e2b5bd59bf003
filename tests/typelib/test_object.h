// A test implementation of the test library's interfaces: every member
// records what it received, so that the dispatch tests can check what a
// late-bound call delivered.
#pragma once

#include "TestLib.h"

#include <string>
#include <vector>

namespace vektest {

// ITestItem alone: a long Value.
class TestItem : public vekcom::ComObject<TestItem, ITestItem> {
public:
    explicit TestItem(LONG value = 0) : value_(value) {}
    HRESULT STDMETHODCALLTYPE get_Value(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Value(LONG newVal) override;

private:
    LONG value_;
};

// ITestCalls, and ITestItem on a second interface pointer of the same object
// (its Value is the object's Count), so that passing the object where an
// ITestItem is wanted only works when the caller asks for that interface.
class TestCalls : public vekcom::ComObject<TestCalls, ITestCalls, ITestItem> {
public:
    ~TestCalls() override;

    // What the last call received.
    struct Received {
        LONG longValue = 0;
        SHORT shortValue = 0;
        double doubleValue = 0;
        float floatValue = 0;
        VARIANT_BOOL boolValue = 0;
        VARTYPE variantType = VT_EMPTY;
        SCODE variantError = 0;
        std::vector<unsigned char> bytes;
        ITestItem* item = nullptr;  // not owned; only compared
    };
    const Received& received() const { return received_; }
    int calls() const { return calls_; }  // members called so far

    HRESULT STDMETHODCALLTYPE Scalars(LONG L, SHORT S, DOUBLE D, FLOAT F, VARIANT_BOOL B, DOUBLE* Sum) override;
    HRESULT STDMETHODCALLTYPE ScalarsOut(LONG* L, SHORT* S, DOUBLE* D, FLOAT* F, VARIANT_BOOL* B) override;
    HRESULT STDMETHODCALLTYPE Concat(BSTR A, BSTR B, BSTR* Result) override;
    HRESULT STDMETHODCALLTYPE EchoVariant(VARIANT Value, VARIANT* Copy) override;
    HRESULT STDMETHODCALLTYPE Defaults(LONG Count, LONG Offset, FLOAT Scale, BSTR Label, BSTR* Summary) override;
    HRESULT STDMETHODCALLTYPE OptionalVariant(VARIANT Extra, LONG* ExtraType) override;
    HRESULT STDMETHODCALLTYPE PutBytes(SAFEARRAY* Data, LONG* Count) override;
    HRESULT STDMETHODCALLTYPE GetBytes(LONG Count, SAFEARRAY** Data) override;
    HRESULT STDMETHODCALLTYPE UseItem(ITestItem* Item, LONG* Value) override;
    HRESULT STDMETHODCALLTYPE MakeItem(LONG Value, ITestItem** Item) override;
    HRESULT STDMETHODCALLTYPE UseUnknown(IUnknown* Object, VARIANT_BOOL* IsItem) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_Item(ITestItem** pVal) override;
    HRESULT STDMETHODCALLTYPE putref_Item(ITestItem* newVal) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) override;
    // Fails with Code (when it is a failure) after publishing error
    // information: source "VekTest.TestCalls", description "Failure <Code>".
    HRESULT STDMETHODCALLTYPE Fail(LONG Code) override;

    HRESULT STDMETHODCALLTYPE get_Value(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Value(LONG newVal) override;

private:
    Received received_;
    int calls_ = 0;
    std::u16string name_ = u"initial";
    VARIANT_BOOL enabled_ = VARIANT_FALSE;
    vekcom::ComPtr<ITestItem> item_;
};

}  // namespace vektest

// The Automation stand-in: strings, variants and arrays own what they hold; dispatch tables
// check calls; the registry creates servers by name.
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

std::u16string Utf16Number(int n) {
    std::u16string text;
    for (const char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return text;
}

class Counted final : public DispatchObject {
  public:
    explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
    ~Counted() override { --*m_alive; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        return E_NOTIMPL;
    }

  private:
    int* m_alive;
};

TEST(Bstr, KeepsLengthAndEmbeddedZeros) {
    const char16_t text[] = {u'a', 0, u'℃'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'℃');
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    BSTR zeros = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(std::u16string_view(zeros, 4), std::u16string_view(u"\0\0\0\0", 4));
    SysFreeString(zeros);
    BSTR s = SysAllocString(u"设备");
    EXPECT_EQ(SysStringLen(s), 2u);
    SysFreeString(s);
    EXPECT_EQ(SysAllocString(static_cast<const OLECHAR*>(nullptr)), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// Strings are cut from shared blocks: many of them, short and long, freed out of order and on
// another thread than the one that made them, each keep their own text to the end.
TEST(Bstr, ManyStringsKeepTheirTextsFreedInAnyOrderOnAnyThread) {
    std::vector<BSTR> strings;
    std::vector<std::u16string> texts;
    for (int i = 0; i < 20000; ++i) {
        texts.push_back(std::u16string(static_cast<std::size_t>(i % 7 == 0 ? 600 : i % 13), u'a') +
                        Utf16Number(i));
        strings.push_back(SysAllocString(texts.back()));
        ASSERT_NE(strings.back(), nullptr);
    }
    // Every other string goes now, the rest on a thread of its own, newest first.
    for (std::size_t i = 0; i < strings.size(); i += 2) {
        ASSERT_EQ(std::u16string_view(strings[i], SysStringLen(strings[i])), texts[i]);
        SysFreeString(strings[i]);
    }
    bool intact = true;
    std::thread([&] {
        for (std::size_t i = strings.size() - 1; i < strings.size(); i -= 2) {
            intact =
                intact && std::u16string_view(strings[i], SysStringLen(strings[i])) == texts[i];
            SysFreeString(strings[i]);
        }
    }).join();
    EXPECT_TRUE(intact);
}

// A block goes with its last string and not before. Runs of strings of one size fill chunks to
// their last byte; an array's teardown frees its strings block by block; the strings made next
// take any memory freed too early, which would show in the texts kept alive.
TEST(Bstr, BlocksGoWithTheirLastStringAndNotBefore) {
    const std::size_t before = BstrBlocksAlive();
    bool intact = true;
    std::thread([&] {
        constexpr ULONG kRows = 30000;
        const auto text = [](int i, char16_t fill) {
            // Five units (16 bytes stored) for long runs, then any length up to past a cut.
            const int length = i % 3000 < 2000 ? 5 : (i * 7) % 700;
            std::u16string t(static_cast<std::size_t>(length), fill);
            const std::u16string number = Utf16Number(i);
            for (std::size_t k = 0; k < t.size() && k < number.size(); ++k) t[k] = number[k];
            return t;
        };
        SAFEARRAYBOUND bounds[2] = {{kRows, 1}, {2, 1}};
        SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
        ASSERT_NE(a, nullptr);
        auto* elements = static_cast<VARIANT*>(a->pvData);
        std::vector<BSTR> kept;
        for (int i = 0; i < static_cast<int>(kRows) * 3; ++i) {
            BSTR s = SysAllocString(text(i, u'k'));
            ASSERT_NE(s, nullptr);
            if (i % 3 == 2) {
                kept.push_back(s);
            } else {
                VARIANT& e = elements[static_cast<std::size_t>(i / 3) +
                                      static_cast<std::size_t>(i % 3) * kRows];
                e.vt = VT_BSTR;
                e.bstrVal = s;
            }
        }
        ASSERT_EQ(SafeArrayDestroy(a), S_OK);
        std::vector<BSTR> later;
        for (int i = 0; i < static_cast<int>(kRows) * 2; ++i)
            later.push_back(SysAllocString(text(i, u'n')));
        for (std::size_t k = kept.size(); k-- > 0;) {
            const int i = static_cast<int>(3 * k + 2);
            intact = intact && std::u16string_view(kept[k], SysStringLen(kept[k])) == text(i, u'k');
            SysFreeString(kept[k]);
        }
        for (BSTR s : later) SysFreeString(s);
    }).join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(BstrBlocksAlive(), before);
}

TEST(Variant, CopyIsDeepAndClearReleases) {
    int alive = 0;
    VARIANT text, copy;
    VariantInit(&text);
    VariantInit(&copy);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"21.5℃");
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string_view(copy.bstrVal), u"21.5℃");

    // Copying over a variant frees what it held; a dispatch copy takes a reference.
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    object.pdispVal = new Counted(&alive);
    ASSERT_EQ(VariantCopy(&copy, &object), S_OK);
    EXPECT_EQ(copy.pdispVal, object.pdispVal);
    EXPECT_EQ(VariantClear(&object), S_OK);
    EXPECT_EQ(object.vt, VT_EMPTY);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(VariantClear(&text), S_OK);

    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x7777;
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

TEST(SafeArray, TwoDimensionsWithLowerBoundOne) {
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, 1}};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 2u);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
    EXPECT_EQ(hi, 4);
    EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);

    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"row 3 col 2");
    const LONG at[2] = {3, 2};
    ASSERT_EQ(SafeArrayPutElement(a, at, &v), S_OK);
    VariantClear(&v);  // the array holds its own copy

    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(SafeArrayGetElement(a, at, &out), S_OK);
    EXPECT_EQ(std::u16string_view(out.bstrVal), u"row 3 col 2");
    VariantClear(&out);
    const LONG empty[2] = {1, 1};
    ASSERT_EQ(SafeArrayGetElement(a, empty, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);

    // The first index varies fastest in memory.
    void* p11 = nullptr;
    void* p21 = nullptr;
    void* p12 = nullptr;
    const LONG i21[2] = {2, 1}, i12[2] = {1, 2};
    SafeArrayPtrOfIndex(a, empty, &p11);
    SafeArrayPtrOfIndex(a, i21, &p21);
    SafeArrayPtrOfIndex(a, i12, &p12);
    EXPECT_EQ(static_cast<VARIANT*>(p21) - static_cast<VARIANT*>(p11), 1);
    EXPECT_EQ(static_cast<VARIANT*>(p12) - static_cast<VARIANT*>(p11), 3);

    for (auto [r, c] : {std::pair{0, 1}, {4, 1}, {1, 0}, {1, 5}}) {
        const LONG bad[2] = {r, c};
        EXPECT_EQ(SafeArrayPutElement(a, bad, &out), DISP_E_BADINDEX) << r << "," << c;
    }

    // A locked array stays; destroying clears the elements (the sanitizer checks the leak).
    ASSERT_EQ(SafeArrayLock(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(a), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = a;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    EXPECT_NE(copy.parray, a);
    EXPECT_EQ(VariantClear(&holder), S_OK);
    ASSERT_EQ(SafeArrayGetElement(copy.parray, at, &out), S_OK);
    EXPECT_EQ(std::u16string_view(out.bstrVal), u"row 3 col 2");
    VariantClear(&out);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

// A sheet-sized array: every element starts empty, and destroying it frees the strings it holds
// (many to a block, some of their own) while strings made between them, from the same blocks,
// live on intact.
TEST(SafeArray, LargeArrayStartsEmptyAndFreesOnlyItsOwnStrings) {
    constexpr ULONG kRows = 40000;
    SAFEARRAYBOUND bounds[2] = {{kRows, 1}, {4, 1}};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(a, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    auto* elements = static_cast<VARIANT*>(data);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    bool empty = true;
    for (std::size_t i = 0; i < kRows * 4; ++i) empty = empty && elements[i].vt == VT_EMPTY;
    EXPECT_TRUE(empty);

    std::vector<BSTR> kept;
    for (ULONG r = 0; r < kRows; ++r) {
        for (ULONG c = 0; c < 3; ++c) {
            VARIANT& e = elements[c * kRows + r];
            e.vt = VT_BSTR;
            e.bstrVal = SysAllocString(Utf16Number(static_cast<int>(r * 3 + c)) +
                                       (r % 1000 == 0 ? std::u16string(700, u'x') : u""));
            ASSERT_NE(e.bstrVal, nullptr);
        }
        elements[3 * kRows + r].vt = VT_I4;
        if (r % 97 == 0) kept.push_back(SysAllocString(Utf16Number(static_cast<int>(r))));
    }
    ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);

    bool intact = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        intact = intact && std::u16string_view(kept[i], SysStringLen(kept[i])) ==
                               Utf16Number(static_cast<int>(i * 97));
        SysFreeString(kept[i]);
    }
    EXPECT_TRUE(intact);
}

TEST(SafeArray, RefusesWhatItCannotHold) {
    SAFEARRAYBOUND bounds[3] = {{2, 1}, {2, 1}, {2, 1}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 0, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, bounds), nullptr);
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFF, 1}, {0xFFFFFFFF, 1}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

// ---- Dispatch tables -------------------------------------------------------------------------

constexpr DispatchMember kTable[] = {
    {u"Visible", 1, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0},
    {u"Range", 2, DISPATCH_PROPERTYGET, 1},
    {u"Quit", 3, DISPATCH_METHOD, 0},
};

TEST(DispatchTable, NamesIgnoreCaseAndUnknownNamesFail) {
    DISPID ids[2] = {};
    const OLECHAR* visible[1] = {u"VISIBLE"};
    EXPECT_EQ(LookUpDispatchNames(kTable, IID_NULL, visible, 1, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    const OLECHAR* foo[1] = {u"Foo"};
    EXPECT_EQ(LookUpDispatchNames(kTable, IID_NULL, foo, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    const OLECHAR* withArgument[2] = {u"Range", u"Address"};
    EXPECT_EQ(LookUpDispatchNames(kTable, IID_NULL, withArgument, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(LookUpDispatchNames(kTable, IID_IDispatch, visible, 1, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchTable, ChecksKindNamedArgumentsAndCount) {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    DISPID put = DISPID_PROPERTYPUT;
    DISPID other = 5;
    struct Case {
        DISPID id;
        WORD flags;
        UINT cArgs;
        DISPID* named;
        HRESULT want;
    };
    const Case cases[] = {
        {1, DISPATCH_PROPERTYPUT, 1, &put, S_OK},
        {1, DISPATCH_PROPERTYGET, 0, nullptr, S_OK},
        {1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, nullptr, S_OK},
        {1, DISPATCH_PROPERTYPUT, 1, nullptr, DISP_E_PARAMNOTFOUND},
        {1, DISPATCH_PROPERTYPUT, 1, &other, DISP_E_PARAMNOTFOUND},
        {1, DISPATCH_PROPERTYPUT, 2, &put, DISP_E_BADPARAMCOUNT},
        {1, DISPATCH_METHOD, 0, nullptr, DISP_E_MEMBERNOTFOUND},
        {2, DISPATCH_PROPERTYGET, 1, nullptr, S_OK},
        {2, DISPATCH_PROPERTYGET, 0, nullptr, DISP_E_BADPARAMCOUNT},
        {2, DISPATCH_PROPERTYGET, 1, &put, DISP_E_NONAMEDARGS},
        {2, DISPATCH_PROPERTYPUT, 2, &put, DISP_E_MEMBERNOTFOUND},
        {3, DISPATCH_METHOD, 0, nullptr, S_OK},
        {3, DISPATCH_PROPERTYGET, 0, nullptr, DISP_E_MEMBERNOTFOUND},
        {3, 0, 0, nullptr, DISP_E_MEMBERNOTFOUND},
        {9, DISPATCH_METHOD, 0, nullptr, DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : cases) {
        DISPPARAMS params{args, c.named, c.cArgs, c.named != nullptr ? 1u : 0u};
        const DispatchMember* member = nullptr;
        EXPECT_EQ(CheckDispatchCall(kTable, c.id, IID_NULL, c.flags, &params, &member), c.want)
            << "id " << c.id << " flags " << c.flags << " args " << c.cArgs;
        if (c.want == S_OK) {
            EXPECT_EQ(member->id, c.id);
        }
    }
}

// ---- Registry ----------------------------------------------------------------------------------

TEST(Registry, CreatesRegisteredServersByName) {
    int alive = 0;
    CLSID id;
    EXPECT_EQ(CLSIDFromProgID(u"Nobody.Here", &id), CO_E_CLASSSTRING);
    CLSID registered;
    ASSERT_EQ(RegisterServer(
                  u"Test.Counted", [&] { return new Counted(&alive); }, &registered),
              S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"test.COUNTED", &id), S_OK);
    EXPECT_EQ(id, registered);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();

    ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object), S_OK);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(static_cast<IDispatch*>(object)->Release(), 0u);  // the caller's one reference
    EXPECT_EQ(alive, 0);

    auto* outer = reinterpret_cast<IUnknown*>(&alive);
    EXPECT_EQ(CoCreateInstance(id, outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
              CLASS_E_NOAGGREGATION);
    const IID other{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, other, &object), E_NOINTERFACE);
    EXPECT_EQ(alive, 0);  // the refused object went again
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
              REGDB_E_CLASSNOTREG);

    // Registering again replaces the factory and keeps the class identifier.
    ASSERT_EQ(RegisterServer(u"Test.Counted", [] { return static_cast<IDispatch*>(nullptr); }),
              S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"Test.Counted", &id), S_OK);
    EXPECT_EQ(id, registered);
    EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
              E_OUTOFMEMORY);
    EXPECT_EQ(UnregisterServer(u"Test.Counted"), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Test.Counted", &id), CO_E_CLASSSTRING);
    CoUninitialize();
}

}  // namespace

// Automation in the shape the workbook builder calls it: HRESULTs, BSTR, VARIANT, a
// SAFEARRAY of VARIANT, an IDispatch-like interface, and class creation by programmatic
// identifier over a registry of in-process servers. Servers (spreadsheet/) register
// themselves by name; CoCreateInstance then hands out their objects. Every failure comes
// back as a failing HRESULT; nothing here throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

namespace platform {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using HRESULT = std::int32_t;
using LCID = DWORD;
using DISPID = LONG;
using VARTYPE = std::uint16_t;
using OLECHAR = char16_t;
// A length-prefixed UTF-16 string; nullptr is the empty string.
using BSTR = OLECHAR*;

constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);

inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);

// Storage failures, as a server reports a save that did not succeed.
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHresult(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeHresult(0x80030111);

// ---- GUIDs ------------------------------------------------------------------------------

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- BSTR -------------------------------------------------------------------------------

// nullptr when text is nullptr or memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// length code units copied from text (zeros when text is nullptr), then a terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
// The blocks that short strings are cut from, alive now in the process: for tests, which check
// that a block goes once its last string is freed.
std::size_t BstrBlocksAlive();
// Code units, not counting the terminator; 0 for nullptr. A string's byte count is the 32 bits
// just before its units.
inline UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof bytes, sizeof bytes);
    return bytes / static_cast<std::uint32_t>(sizeof(OLECHAR));
}

// ---- VARIANT and SAFEARRAY --------------------------------------------------------------

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

class IDispatch;
struct SAFEARRAY;

// Trivially copyable, as it travels by value through variable argument lists.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BSTR bstrVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;  // with vt == VT_ARRAY | VT_VARIANT
    };
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// An array of VARIANT with one or two dimensions. Unlike the platform it stands in for,
// rgsabound keeps the dimensions in the order they were given to SafeArrayCreate, and index
// vectors name them in that same order (rgIndices[0] is the first dimension). Elements are
// stored with the first index varying fastest.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[2];
};

void VariantInit(VARIANT* v);
// Frees what v holds (string, reference, array) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes a deep copy of src in it.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// Only VT_VARIANT elements, one or two dimensions; nullptr on a bad request or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
// Clears every element and frees the array; fails on a locked array.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out);
UINT SafeArrayGetDim(const SAFEARRAY* psa);
// nDim counts from 1.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* bound);
// Copies the VARIANT pv points to into the element (a deep copy, as VariantCopy).
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv);
// Copies the element into the VARIANT pv points to, which must be initialised.
HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// The element in place, without copying it.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its elements, first index fastest; SafeArrayUnaccessData
// unlocks it again.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// ---- IDispatch --------------------------------------------------------------------------

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct DISPPARAMS {
    VARIANT* rgvarg;  // the arguments, last first by convention
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Our servers report failures by HRESULT alone and never fill an exception record.
struct EXCEPINFO;

class IUnknown {
  public:
    virtual HRESULT QueryInterface(const IID& riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    virtual ~IUnknown() = default;
};

class IDispatch : public IUnknown {
  public:
    virtual HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* rgszNames, UINT cNames,
                                  LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, const IID& riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;
};

// Reference counting and QueryInterface for IUnknown and IDispatch; an object deletes
// itself when its last reference goes. Starts with one reference, owned by its creator.
class DispatchObject : public IDispatch {
  public:
    HRESULT QueryInterface(const IID& riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

  protected:
    DispatchObject() = default;
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

  private:
    ULONG m_nRefs = 1;
};

// A member of an object's dispatch table, as a type library would describe it.
struct DispatchMember {
    std::u16string_view name;
    DISPID id;
    WORD kinds = 0;  // the DISPATCH_* ways it may be invoked
    UINT args = 0;   // arguments of a get or a method call; a put takes one more, the value
};

// GetIDsOfNames over a table: names compare ignoring ASCII case, as Automation names do.
// Only the first name is a member; further names would be named arguments, which none of
// our members take, so they are unknown.
HRESULT LookUpDispatchNames(std::span<const DispatchMember> table, const IID& riid,
                            const OLECHAR* const* rgszNames, UINT cNames, DISPID* rgDispId);

// Checks an Invoke against the table before the member runs: the member exists and may be
// invoked so (a put only on a member with DISPATCH_PROPERTYPUT; a get or method call when
// the flags share a get or method kind with the member), a put carries exactly the one
// named argument DISPID_PROPERTYPUT, other calls none, and the count of arguments fits.
// On success *member points into the table.
HRESULT CheckDispatchCall(std::span<const DispatchMember> table, DISPID id, const IID& riid,
                          WORD flags, const DISPPARAMS* params, const DispatchMember** member);

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// ---- Apartment and class creation -------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// S_OK on the first call of a thread, S_FALSE when already initialised; counted.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Makes a new object with one reference, or nullptr when it cannot.
using ServerFactory = std::function<IDispatch*()>;

// Registers (or replaces) the server behind a programmatic identifier such as
// "Excel.Application". Its class identifier is derived from the name, so it is the same in
// every run. clsid, when given, receives it.
HRESULT RegisterServer(std::u16string_view progId, ServerFactory factory, CLSID* clsid = nullptr);
HRESULT UnregisterServer(std::u16string_view progId);

// Names compare ignoring ASCII case. CO_E_CLASSSTRING for a name nobody registered.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);

// Our servers all run in this process; an in-process or a local-server request reaches
// them alike. Fails with CO_E_NOTINITIALIZED outside CoInitialize, REGDB_E_CLASSNOTREG for an
// unknown class, CLASS_E_NOAGGREGATION when outer is given, E_NOINTERFACE for another
// interface than IUnknown or IDispatch.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD clsContext, const IID& riid,
                         void** ppv);

}  // namespace platform

#include "platform/automation.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// ---- BSTR: a 32-bit byte count, the code units, a terminator; the pointer names the units, with
// the byte count just before them.
//
// A workbook's value array holds a string per cell: tens of thousands of short strings made and
// freed together. They are cut from blocks, one block in use per thread: 64 KiB at first, and
// 2 MiB once a thread needs a new block while the strings of its last one are still alive. Freeing
// a string counts it off its block, and the last string out frees the block. A long string (or
// every string, under the address sanitizer, which then sees each one) has a block of its own.
//
// A block is aligned to kChunkBytes, and each of its chunks begins with the address of the block
// (a string never crosses into the next chunk): a string finds its block from its own address, so
// that it needs no header beyond its byte count. Whether a string was cut follows from its size.

struct BstrBlock {
    // kBlockBias less the strings freed while it is a thread's current block; once retired, the
    // strings still alive (see CurrentBlock).
    std::atomic<std::size_t> live;
    std::size_t capacity;  // bytes of memory, whole chunks
};

constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);
// Strings are cut at this granularity, which keeps their byte counts and units aligned.
constexpr std::size_t kBstrAlign = 4;
constexpr UINT kMaxBstrLength = (std::numeric_limits<std::uint32_t>::max() / 2) - 2;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kFirstBlockBytes = kChunkBytes;
constexpr std::size_t kBulkBlockBytes = 32 * kChunkBytes;  // 2 MiB
// Each chunk starts with its block's address; the first one then holds the block's counts.
constexpr std::size_t kChunkStart = 16;
constexpr std::size_t kBlockStart = kChunkStart + (sizeof(BstrBlock) + 15) / 16 * 16;
// Strings above this go to an allocation of their own, so that one block holds many.
constexpr std::size_t kMaxCutBytes = 1024;
static_assert(kBlockStart + kMaxCutBytes <= kChunkBytes);
// Above any count of strings a block can hold: a current block never reaches 0.
constexpr std::size_t kBlockBias = std::numeric_limits<std::size_t>::max() / 2;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCutStrings = false;
#else
constexpr bool kCutStrings = true;
#endif

std::atomic<std::size_t> g_nBlocksAlive{0};

// The memory a string of this many bytes of code units takes with its count and terminator.
constexpr std::size_t StoredSize(std::size_t bytes) {
    return (kBstrPrefix + bytes + sizeof(OLECHAR) + kBstrAlign - 1) / kBstrAlign * kBstrAlign;
}

constexpr bool IsCut(std::size_t storedSize) { return kCutStrings && storedSize <= kMaxCutBytes; }

unsigned char* MemoryOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kBstrPrefix; }

unsigned char* BlockMemory(BstrBlock* block) {
    return reinterpret_cast<unsigned char*>(block) - kChunkStart;
}

// The block a cut string lies in, from the start of its chunk.
BstrBlock* BlockOf(const unsigned char* memory) {
    const auto chunk = reinterpret_cast<std::uintptr_t>(memory) & ~(kChunkBytes - 1);
    BstrBlock* block;
    std::memcpy(&block, reinterpret_cast<const void*>(chunk), sizeof block);
    return block;
}

void ReleaseBlock(BstrBlock* block, std::size_t count) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        unsigned char* memory = BlockMemory(block);
        block->~BstrBlock();
        std::free(memory);
        g_nBlocksAlive.fetch_sub(1, std::memory_order_relaxed);
    }
}

// The block a thread cuts its strings from. Cutting a string touches no shared counter: the
// thread counts its cuts and settles them with the block's counter once, when it retires the
// block (kBlockBias less the cuts), so that the counter then holds the strings still alive.
class CurrentBlock {
  public:
    ~CurrentBlock() {
        if (m_pBlock != nullptr) Retire();
    }

    // Room for size bytes (a multiple of kBstrAlign, at most kMaxCutBytes), or nullptr when
    // memory runs out.
    unsigned char* Cut(std::size_t size) {
        if (size > static_cast<std::size_t>(m_pChunkEnd - m_pNext) && !NextChunk()) return nullptr;
        unsigned char* at = m_pNext;
        m_pNext += size;
        ++m_nCut;
        return at;
    }

  private:
    // Moves on to the next chunk of the block, or of a new block.
    bool NextChunk() {
        if (m_pBlock != nullptr && m_pChunkEnd < m_pBlockEnd) {
            std::memcpy(m_pChunkEnd, &m_pBlock, sizeof m_pBlock);
            m_pNext = m_pChunkEnd + kChunkStart;
            m_pChunkEnd += kChunkBytes;
            return true;
        }
        // Strings of the last block still alive: a large batch is being made.
        const bool bulk = m_pBlock != nullptr &&
                          m_pBlock->live.load(std::memory_order_relaxed) + m_nCut > kBlockBias;
        const std::size_t capacity = bulk ? kBulkBlockBytes : kFirstBlockBytes;
        auto* memory = static_cast<unsigned char*>(std::aligned_alloc(kChunkBytes, capacity));
        if (memory == nullptr) return false;
        g_nBlocksAlive.fetch_add(1, std::memory_order_relaxed);
        if (m_pBlock != nullptr) Retire();
        m_pBlock = new (memory + kChunkStart) BstrBlock{{kBlockBias}, capacity};
        std::memcpy(memory, &m_pBlock, sizeof m_pBlock);
        m_pNext = memory + kBlockStart;
        m_pChunkEnd = memory + kChunkBytes;
        m_pBlockEnd = memory + capacity;
        return true;
    }

    void Retire() {
        ReleaseBlock(m_pBlock, kBlockBias - m_nCut);
        m_pBlock = nullptr;
        m_nCut = 0;
        m_pNext = m_pChunkEnd = m_pBlockEnd = nullptr;
    }

    BstrBlock* m_pBlock = nullptr;
    std::size_t m_nCut = 0;  // strings cut from the block
    unsigned char* m_pNext = nullptr;
    unsigned char* m_pChunkEnd = nullptr;
    unsigned char* m_pBlockEnd = nullptr;
};

// Frees many strings: consecutive strings of one block are counted off it together. A string
// that lies inside the block of the one before is known to be cut from it without reading it.
class BatchFree {
  public:
    BatchFree() = default;
    BatchFree(const BatchFree&) = delete;
    BatchFree& operator=(const BatchFree&) = delete;
    ~BatchFree() { Flush(); }

    void Add(BSTR text) {
        if (text == nullptr) return;
        unsigned char* memory = MemoryOf(text);
        if (memory >= m_pBegin && memory < m_pEnd) {
            ++m_nCount;
            return;
        }
        if (!IsCut(StoredSize(std::size_t{SysStringLen(text)} * sizeof(OLECHAR)))) {
            std::free(memory);
            return;
        }
        Flush();
        m_pBlock = BlockOf(memory);
        m_pBegin = BlockMemory(m_pBlock);
        m_pEnd = m_pBegin + m_pBlock->capacity;
        m_nCount = 1;
    }

  private:
    void Flush() {
        if (m_pBlock != nullptr) ReleaseBlock(m_pBlock, m_nCount);
        m_pBlock = nullptr;
        m_pBegin = m_pEnd = nullptr;
        m_nCount = 0;
    }

    BstrBlock* m_pBlock = nullptr;
    const unsigned char* m_pBegin = nullptr;
    const unsigned char* m_pEnd = nullptr;
    std::size_t m_nCount = 0;
};

// Room for a string of bytes of code units with its count and terminator.
BSTR AllocateBstr(std::size_t bytes) {
    const std::size_t size = StoredSize(bytes);
    unsigned char* memory;
    if (IsCut(size)) {
        thread_local CurrentBlock t_block;
        memory = t_block.Cut(size);
    } else {
        memory = static_cast<unsigned char*>(std::malloc(size));
    }
    if (memory == nullptr) return nullptr;
    const auto count = static_cast<std::uint32_t>(bytes);
    std::memcpy(memory, &count, sizeof count);
    return reinterpret_cast<BSTR>(memory + kBstrPrefix);
}

// ---- SAFEARRAY --------------------------------------------------------------------------

constexpr USHORT kFeatureVariant = 0x0800;
constexpr USHORT kFeatureHaveVarType = 0x0080;
constexpr std::uint64_t kMaxElements = std::numeric_limits<std::int32_t>::max() / sizeof(VARIANT);

std::uint64_t ElementCount(const SAFEARRAY& sa) {
    std::uint64_t n = 1;
    for (USHORT d = 0; d < sa.cDims; ++d) n *= sa.rgsabound[d].cElements;
    return n;
}

// The element's position in pvData, or false when an index lies outside its dimension.
bool ElementOffset(const SAFEARRAY& sa, const LONG* idx, std::uint64_t* offset) {
    std::uint64_t pos = 0;
    std::uint64_t stride = 1;
    for (USHORT d = 0; d < sa.cDims; ++d) {
        const std::int64_t rel =
            static_cast<std::int64_t>(idx[d]) - static_cast<std::int64_t>(sa.rgsabound[d].lLbound);
        if (rel < 0 || rel >= static_cast<std::int64_t>(sa.rgsabound[d].cElements)) return false;
        pos += static_cast<std::uint64_t>(rel) * stride;
        stride *= sa.rgsabound[d].cElements;
    }
    *offset = pos;
    return true;
}

VARIANT* Elements(const SAFEARRAY& sa) { return static_cast<VARIANT*>(sa.pvData); }

// ---- Registry of servers ----------------------------------------------------------------

struct ServerEntry {
    std::u16string progId;
    CLSID clsid;
    ServerFactory factory;
};

struct Registry {
    std::mutex mutex;
    std::vector<ServerEntry> servers;
};

Registry& Servers() {
    static Registry registry;
    return registry;
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// Name-based class identifier: two FNV-1a hashes of the lower-cased name.
CLSID ClassIdFromName(std::u16string_view progId) {
    std::uint64_t h1 = 0xcbf29ce484222325ULL;
    std::uint64_t h2 = 0x84222325cbf29ce4ULL;
    for (char16_t c : progId) {
        const char16_t lower = AsciiLower(c);
        for (int shift = 0; shift < 16; shift += 8) {
            const std::uint8_t byte = static_cast<std::uint8_t>(lower >> shift);
            h1 = (h1 ^ byte) * 0x100000001b3ULL;
            h2 = (h2 ^ byte) * 0x100000001b3ULL;
            h2 ^= h2 >> 29;
        }
    }
    CLSID id;
    id.Data1 = static_cast<std::uint32_t>(h1 >> 32);
    id.Data2 = static_cast<std::uint16_t>(h1 >> 16);
    id.Data3 = static_cast<std::uint16_t>((h1 & 0x0FFF) | 0x5000);  // name-based
    for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<std::uint8_t>(h2 >> (8 * i));
    id.Data4[0] = static_cast<std::uint8_t>((id.Data4[0] & 0x3F) | 0x80);
    return id;
}

thread_local int t_nApartmentInits = 0;

}  // namespace

// ---- BSTR -------------------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > kMaxBstrLength) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    BSTR result = AllocateBstr(bytes);
    if (result == nullptr) return nullptr;
    if (text != nullptr) {
        std::memcpy(result, text, bytes);
    } else {
        std::memset(result, 0, bytes);
    }
    result[length] = 0;
    return result;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    return SysAllocString(std::u16string_view(text));
}

BSTR SysAllocString(std::u16string_view text) {
    if (text.size() > kMaxBstrLength) return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void SysFreeString(BSTR text) {
    if (text == nullptr) return;
    unsigned char* memory = MemoryOf(text);
    if (IsCut(StoredSize(std::size_t{SysStringLen(text)} * sizeof(OLECHAR)))) {
        ReleaseBlock(BlockOf(memory), 1);
    } else {
        std::free(memory);
    }
}

std::size_t BstrBlocksAlive() { return g_nBlocksAlive.load(std::memory_order_relaxed); }

// ---- VARIANT ----------------------------------------------------------------------------

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    switch (v->vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I4:
            break;
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
            if (v->pdispVal != nullptr) v->pdispVal->Release();
            break;
        case VT_ARRAY | VT_VARIANT:
            if (v->parray != nullptr) {
                const HRESULT hr = SafeArrayDestroy(v->parray);
                if (FAILED(hr)) return hr;
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (dest == src) return S_OK;
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = src->vt;
    switch (src->vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_I4:
            copy.lVal = src->lVal;
            break;
        case VT_BSTR:
            copy.bstrVal = nullptr;
            if (src->bstrVal != nullptr) {
                copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
            }
            break;
        case VT_DISPATCH:
            copy.pdispVal = src->pdispVal;
            if (copy.pdispVal != nullptr) copy.pdispVal->AddRef();
            break;
        case VT_ARRAY | VT_VARIANT:
            copy.parray = nullptr;
            if (src->parray != nullptr) {
                const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
                if (FAILED(hr)) return hr;
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// ---- SAFEARRAY --------------------------------------------------------------------------

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    if (vt != VT_VARIANT || cDims < 1 || cDims > 2 || rgsabound == nullptr) return nullptr;
    auto* sa = new (std::nothrow) SAFEARRAY{};
    if (sa == nullptr) return nullptr;
    sa->cDims = static_cast<USHORT>(cDims);
    sa->fFeatures = kFeatureVariant | kFeatureHaveVarType;
    sa->cbElements = sizeof(VARIANT);
    for (UINT d = 0; d < cDims; ++d) sa->rgsabound[d] = rgsabound[d];
    const std::uint64_t n = ElementCount(*sa);
    if (n > kMaxElements) {
        delete sa;
        return nullptr;
    }
    if (n > 0) {
        // Every element VT_EMPTY, all bits zero. A large array's memory comes zeroed from the
        // system, so that a page is touched only when an element in it is first written.
        sa->pvData = std::calloc(static_cast<std::size_t>(n), sizeof(VARIANT));
        if (sa->pvData == nullptr) {
            delete sa;
            return nullptr;
        }
    }
    return sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    const std::uint64_t n = psa->pvData != nullptr ? ElementCount(*psa) : 0;
    VARIANT* elements = Elements(*psa);
    {
        BatchFree strings;
        for (std::uint64_t i = 0; i < n; ++i) {
            const VARTYPE vt = elements[i].vt;
            if (vt == VT_BSTR) {
                strings.Add(elements[i].bstrVal);
            } else if (vt != VT_EMPTY && vt != VT_NULL && vt != VT_I4) {
                // Only what holds something to free is cleared: an untouched element's memory
                // stays untouched.
                VariantClear(&elements[i]);
            }
        }
    }
    std::free(elements);
    delete psa;
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (psa == nullptr) return S_OK;
    SAFEARRAY* copy = SafeArrayCreate(VT_VARIANT, psa->cDims, psa->rgsabound);
    if (copy == nullptr) return E_OUTOFMEMORY;
    const std::uint64_t n = psa->pvData != nullptr ? ElementCount(*psa) : 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const HRESULT hr = VariantCopy(&Elements(*copy)[i], &Elements(*psa)[i]);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *bound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) {
    if (psa == nullptr || bound == nullptr) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    *bound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv) {
    if (psa == nullptr || rgIndices == nullptr || ppv == nullptr) return E_INVALIDARG;
    std::uint64_t offset;
    if (!ElementOffset(*psa, rgIndices, &offset)) return DISP_E_BADINDEX;
    *ppv = &Elements(*psa)[offset];
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
    if (pv == nullptr) return E_INVALIDARG;
    void* element;
    const HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
    if (FAILED(hr)) return hr;
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
}

HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
    std::uint64_t offset;
    if (!ElementOffset(*psa, rgIndices, &offset)) return DISP_E_BADINDEX;
    return VariantCopy(static_cast<VARIANT*>(pv), &Elements(*psa)[offset]);
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// ---- IDispatch helpers ------------------------------------------------------------------

HRESULT DispatchObject::QueryInterface(const IID& riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() { return ++m_nRefs; }

ULONG DispatchObject::Release() {
    const ULONG left = --m_nRefs;
    if (left == 0) delete this;
    return left;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

HRESULT LookUpDispatchNames(std::span<const DispatchMember> table, const IID& riid,
                            const OLECHAR* const* rgszNames, UINT cNames, DISPID* rgDispId) {
    if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) return E_INVALIDARG;
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    if (rgszNames[0] != nullptr) {
        const std::u16string_view name(rgszNames[0]);
        for (const DispatchMember& member : table) {
            if (EqualsIgnoringAsciiCase(member.name, name)) {
                rgDispId[0] = member.id;
                break;
            }
        }
    }
    if (rgDispId[0] == DISPID_UNKNOWN || cNames > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

HRESULT CheckDispatchCall(std::span<const DispatchMember> table, DISPID id, const IID& riid,
                          WORD flags, const DISPPARAMS* params, const DispatchMember** member) {
    if (params == nullptr || member == nullptr) return E_INVALIDARG;
    *member = nullptr;
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const DispatchMember* found = nullptr;
    for (const DispatchMember& m : table) {
        if (m.id == id) {
            found = &m;
            break;
        }
    }
    if (found == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;

    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        if ((found->kinds & DISPATCH_PROPERTYPUT) == 0) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            return DISP_E_PARAMNOTFOUND;
        }
        if (params->cArgs != found->args + 1) return DISP_E_BADPARAMCOUNT;
    } else {
        constexpr WORD kCallKinds = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        if ((flags & found->kinds & kCallKinds) == 0) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != found->args) return DISP_E_BADPARAMCOUNT;
    }
    *member = found;
    return S_OK;
}

// ---- Apartment and class creation -------------------------------------------------------

HRESULT CoInitialize(void*) { return t_nApartmentInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_nApartmentInits > 0) --t_nApartmentInits;
}

HRESULT RegisterServer(std::u16string_view progId, ServerFactory factory, CLSID* clsid) {
    if (progId.empty() || !factory) return E_INVALIDARG;
    const CLSID id = ClassIdFromName(progId);
    Registry& registry = Servers();
    std::lock_guard lock(registry.mutex);
    for (ServerEntry& entry : registry.servers) {
        if (entry.clsid != id) continue;
        // The same class identifier for a different name would make one server unreachable.
        if (!EqualsIgnoringAsciiCase(entry.progId, progId)) return E_FAIL;
        entry.factory = std::move(factory);
        if (clsid != nullptr) *clsid = id;
        return S_OK;
    }
    registry.servers.push_back({std::u16string(progId), id, std::move(factory)});
    if (clsid != nullptr) *clsid = id;
    return S_OK;
}

HRESULT UnregisterServer(std::u16string_view progId) {
    Registry& registry = Servers();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.servers.begin(); it != registry.servers.end(); ++it) {
        if (EqualsIgnoringAsciiCase(it->progId, progId)) {
            registry.servers.erase(it);
            return S_OK;
        }
    }
    return CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    const std::u16string_view name(progId);
    Registry& registry = Servers();
    std::lock_guard lock(registry.mutex);
    for (const ServerEntry& entry : registry.servers) {
        if (EqualsIgnoringAsciiCase(entry.progId, name)) {
            *clsid = entry.clsid;
            return S_OK;
        }
    }
    *clsid = CLSID{};
    return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD clsContext, const IID& riid,
                         void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if ((clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return E_INVALIDARG;
    if (t_nApartmentInits == 0) return CO_E_NOTINITIALIZED;
    ServerFactory factory;
    {
        Registry& registry = Servers();
        std::lock_guard lock(registry.mutex);
        for (const ServerEntry& entry : registry.servers) {
            if (entry.clsid == clsid) {
                factory = entry.factory;
                break;
            }
        }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    // Made outside the lock: a server may look up or register others while starting.
    IDispatch* object = factory();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace platform

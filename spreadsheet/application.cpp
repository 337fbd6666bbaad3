#include "spreadsheet/application.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "spreadsheet/biff8_writer.h"
#include "spreadsheet/cell_range.h"
#include "spreadsheet/workbook.h"

namespace spreadsheet {
namespace {

using namespace platform;

// The data behind the dispatch objects. Objects hold it by shared pointer and the data
// never points back at objects, so the objects may be released in any order.
struct BookState {
    xls::Workbook book;
};

struct AppState {
    bool visible = false;
    bool quit = false;
    std::vector<std::shared_ptr<BookState>> books;
    std::shared_ptr<BookState> active;
};

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

// Hands an object to the caller in a VARIANT; released at once when no result is wanted.
void ReturnObject(IDispatch* object, VARIANT* result) {
    if (result == nullptr) {
        object->Release();
        return;
    }
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
}

// The argument at index, which must be of type vt.
HRESULT Argument(const DISPPARAMS* params, UINT index, VARTYPE vt, UINT* argErr,
                 const VARIANT** arg) {
    const VARIANT& v = params->rgvarg[index];
    if (v.vt != vt) {
        if (argErr != nullptr) *argErr = index;
        return DISP_E_TYPEMISMATCH;
    }
    *arg = &v;
    return S_OK;
}

std::u16string_view BstrText(BSTR text) {
    return {text == nullptr ? u"" : text, SysStringLen(text)};
}

HRESULT SaveBook(const BookState& state, const DISPPARAMS* params, UINT* argErr) {
    const VARIANT* arg;
    const HRESULT hr = Argument(params, 0, VT_BSTR, argErr, &arg);
    if (FAILED(hr)) return hr;
    const std::u16string_view name = BstrText(arg->bstrVal);
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
    // The name's bytes as the caller had them, a folder named in Latin-1 included.
    const int error = xls::SaveXls(state.book, Utf16ToPath(name));
    return error == 0 ? S_OK : SaveErrorToHresult(error);
}

// Dispatch plumbing shared by every object: names from the member table, checks of the
// call against it, and the end of service after Quit.
class ObjectBase : public DispatchObject {
  public:
    HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* rgszNames, UINT cNames, LCID,
                          DISPID* rgDispId) override {
        return LookUpDispatchNames(m_members, riid, rgszNames, cNames, rgDispId);
    }

    HRESULT Invoke(DISPID id, const IID& riid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO*, UINT* argErr) override {
        if (m_app->quit) return RPC_E_DISCONNECTED;
        const DispatchMember* member;
        const HRESULT hr = CheckDispatchCall(m_members, id, riid, flags, params, &member);
        if (FAILED(hr)) return hr;
        return Call(member->id, flags, params, result, argErr);
    }

  protected:
    ObjectBase(std::shared_ptr<AppState> app, std::span<const DispatchMember> members)
        : m_app(std::move(app)), m_members(members) {}

    virtual HRESULT Call(DISPID id, WORD flags, const DISPPARAMS* params, VARIANT* result,
                         UINT* argErr) = 0;

    std::shared_ptr<AppState> m_app;

  private:
    std::span<const DispatchMember> m_members;
};

// ---- Range ------------------------------------------------------------------------------

constexpr DISPID kRangeValue = 1;
constexpr DispatchMember kRangeMembers[] = {{u"Value", kRangeValue, kPut, 0}};

class RangeObject final : public ObjectBase {
  public:
    RangeObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book, CellRange range)
        : ObjectBase(std::move(app), kRangeMembers), m_book(std::move(book)), m_range(range) {}

  protected:
    HRESULT Call(DISPID, WORD, const DISPPARAMS* params, VARIANT* result, UINT* argErr) override {
        const VARIANT* arg;
        HRESULT hr = Argument(params, 0, VT_ARRAY | VT_VARIANT, argErr, &arg);
        if (FAILED(hr)) return hr;
        if (arg->parray == nullptr) {
            if (argErr != nullptr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        hr = PutValues(arg->parray);
        if (SUCCEEDED(hr) && result != nullptr) VariantInit(result);
        return hr;
    }

  private:
    // The whole array goes in or, on any failure, nothing does.
    HRESULT PutValues(SAFEARRAY* array) {
        if (SafeArrayGetDim(array) != 2 || array->rgsabound[0].cElements != m_range.Rows() ||
            array->rgsabound[1].cElements != m_range.Columns()) {
            return DISP_E_BADINDEX;
        }
        const std::size_t rows = m_range.Rows();
        const std::size_t columns = m_range.Columns();
        const VARIANT* elements = static_cast<const VARIANT*>(array->pvData);
        std::size_t texts = 0;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < rows * columns; ++i) {
            const VARIANT& e = elements[i];
            if (e.vt == VT_BSTR) {
                const UINT length = SysStringLen(e.bstrVal);
                if (length > xls::kMaxCellChars) return DISP_E_OVERFLOW;
                ++texts;
                chars += length;
            } else if (e.vt != VT_EMPTY && e.vt != VT_NULL) {
                return DISP_E_TYPEMISMATCH;
            }
        }

        xls::Workbook& book = m_book->book;
        // A table too full for the array's texts refuses it before any cell changes.
        const std::size_t stringBytes = 3 * texts + 2 * chars;
        if (!book.Strings().HasRoomFor(texts, stringBytes)) return E_OUTOFMEMORY;
        // Empty elements need writing only where the sheet may already hold something.
        const bool overwrite = !book.Sheet().NoneWithin(m_range.firstRow, m_range.firstColumn,
                                                        m_range.lastRow, m_range.lastColumn);
        // Upper bounds: the room is only touched as far as it is used.
        book.Reserve(overwrite ? rows * columns : texts, texts, stringBytes);
        SafeArrayLock(array);
        HRESULT hr = S_OK;
        // Row by row, so that a fresh sheet's cells arrive in their final order; the first
        // index varies fastest in the array. A block of rows is hashed first, each text once,
        // with its slot in the string table fetched, so that the memory answers while the texts
        // before it are stored.
        constexpr std::size_t kBlockCells = 64;
        const std::size_t blockRows = std::max<std::size_t>(1, kBlockCells / columns);
        std::uint32_t hashes[std::max<std::size_t>(kBlockCells, xls::kMaxColumns)];
        const auto element = [&](std::size_t row, std::size_t column) -> const VARIANT& {
            return elements[column * rows + row];
        };
        for (std::size_t first = 0; first < rows && SUCCEEDED(hr); first += blockRows) {
            const std::size_t last = std::min(rows, first + blockRows);
            std::uint32_t* hash = hashes;
            for (std::size_t r = first; r < last; ++r) {
                for (std::size_t c = 0; c < columns; ++c, ++hash) {
                    const VARIANT& e = element(r, c);
                    if (e.vt != VT_BSTR) continue;
                    *hash = xls::SharedStrings::Hash(BstrText(e.bstrVal));
                    book.Prefetch(*hash);
                }
            }
            hash = hashes;
            for (std::size_t r = first; r < last && SUCCEEDED(hr); ++r) {
                const std::uint32_t row = m_range.firstRow + static_cast<std::uint32_t>(r);
                for (std::size_t c = 0; c < columns; ++c, ++hash) {
                    const VARIANT& e = element(r, c);
                    const std::uint32_t column =
                        m_range.firstColumn + static_cast<std::uint32_t>(c);
                    if (e.vt == VT_BSTR && SysStringLen(e.bstrVal) > 0) {
                        if (!book.SetText(row, column, BstrText(e.bstrVal), *hash)) {
                            hr = E_OUTOFMEMORY;  // no memory for the string table
                            break;
                        }
                    } else if (overwrite) {
                        book.ClearCell(row, column);
                    }
                }
            }
        }
        SafeArrayUnlock(array);
        return hr;
    }

    std::shared_ptr<BookState> m_book;
    CellRange m_range;
};

// ---- Worksheet --------------------------------------------------------------------------

constexpr DISPID kSheetRange = 1;
constexpr DISPID kSheetSaveAs = 2;
constexpr DispatchMember kSheetMembers[] = {{u"Range", kSheetRange, kGet, 1},
                                            {u"SaveAs", kSheetSaveAs, kMethod, 1}};

class WorksheetObject final : public ObjectBase {
  public:
    WorksheetObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book)
        : ObjectBase(std::move(app), kSheetMembers), m_book(std::move(book)) {}

  protected:
    HRESULT Call(DISPID id, WORD, const DISPPARAMS* params, VARIANT* result,
                 UINT* argErr) override {
        if (id == kSheetSaveAs) {
            const HRESULT hr = SaveBook(*m_book, params, argErr);
            if (SUCCEEDED(hr) && result != nullptr) VariantInit(result);
            return hr;
        }
        const VARIANT* arg;
        const HRESULT hr = Argument(params, 0, VT_BSTR, argErr, &arg);
        if (FAILED(hr)) return hr;
        const std::optional<CellRange> range = ParseRangeAddress(BstrText(arg->bstrVal));
        if (!range) return E_INVALIDARG;
        auto* object = new (std::nothrow) RangeObject(m_app, m_book, *range);
        if (object == nullptr) return E_OUTOFMEMORY;
        ReturnObject(object, result);
        return S_OK;
    }

  private:
    std::shared_ptr<BookState> m_book;
};

HRESULT ReturnActiveSheet(const std::shared_ptr<AppState>& app,
                          const std::shared_ptr<BookState>& book, VARIANT* result) {
    if (!book) return E_FAIL;  // no workbook open
    auto* object = new (std::nothrow) WorksheetObject(app, book);
    if (object == nullptr) return E_OUTOFMEMORY;
    ReturnObject(object, result);
    return S_OK;
}

// ---- Workbook and Workbooks -------------------------------------------------------------

constexpr DISPID kBookActiveSheet = 1;
constexpr DISPID kBookSaveAs = 2;
constexpr DispatchMember kBookMembers[] = {{u"ActiveSheet", kBookActiveSheet, kGet, 0},
                                           {u"SaveAs", kBookSaveAs, kMethod, 1}};

class WorkbookObject final : public ObjectBase {
  public:
    WorkbookObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book)
        : ObjectBase(std::move(app), kBookMembers), m_book(std::move(book)) {}

  protected:
    HRESULT Call(DISPID id, WORD, const DISPPARAMS* params, VARIANT* result,
                 UINT* argErr) override {
        if (id == kBookActiveSheet) return ReturnActiveSheet(m_app, m_book, result);
        const HRESULT hr = SaveBook(*m_book, params, argErr);
        if (SUCCEEDED(hr) && result != nullptr) VariantInit(result);
        return hr;
    }

  private:
    std::shared_ptr<BookState> m_book;
};

constexpr DISPID kBooksAdd = 1;
// Add is a method that Automation clients commonly call as a property get.
constexpr DispatchMember kBooksMembers[] = {{u"Add", kBooksAdd, kGet | kMethod, 0}};

class WorkbooksObject final : public ObjectBase {
  public:
    explicit WorkbooksObject(std::shared_ptr<AppState> app)
        : ObjectBase(std::move(app), kBooksMembers) {}

  protected:
    HRESULT Call(DISPID, WORD, const DISPPARAMS*, VARIANT* result, UINT*) override {
        auto book = std::make_shared<BookState>();
        auto* object = new (std::nothrow) WorkbookObject(m_app, book);
        if (object == nullptr) return E_OUTOFMEMORY;
        m_app->books.push_back(book);
        m_app->active = std::move(book);
        ReturnObject(object, result);
        return S_OK;
    }
};

// ---- Application ------------------------------------------------------------------------

constexpr DISPID kAppVisible = 1;
constexpr DISPID kAppWorkbooks = 2;
constexpr DISPID kAppActiveSheet = 3;
constexpr DISPID kAppQuit = 4;
constexpr DispatchMember kAppMembers[] = {{u"Visible", kAppVisible, kGet | kPut, 0},
                                          {u"Workbooks", kAppWorkbooks, kGet, 0},
                                          {u"ActiveSheet", kAppActiveSheet, kGet, 0},
                                          {u"Quit", kAppQuit, kMethod, 0}};

class ApplicationObject final : public ObjectBase {
  public:
    explicit ApplicationObject(std::shared_ptr<AppState> app)
        : ObjectBase(std::move(app), kAppMembers) {}

  protected:
    HRESULT Call(DISPID id, WORD flags, const DISPPARAMS* params, VARIANT* result,
                 UINT* argErr) override {
        switch (id) {
            case kAppVisible: {
                if ((flags & kPut) == 0) {
                    if (result != nullptr) {
                        VariantInit(result);
                        result->vt = VT_I4;
                        result->lVal = m_app->visible ? 1 : 0;
                    }
                    return S_OK;
                }
                const VARIANT* arg;
                const HRESULT hr = Argument(params, 0, VT_I4, argErr, &arg);
                if (FAILED(hr)) return hr;
                m_app->visible = arg->lVal != 0;
                if (result != nullptr) VariantInit(result);
                return S_OK;
            }
            case kAppWorkbooks: {
                auto* object = new (std::nothrow) WorkbooksObject(m_app);
                if (object == nullptr) return E_OUTOFMEMORY;
                ReturnObject(object, result);
                return S_OK;
            }
            case kAppActiveSheet:
                return ReturnActiveSheet(m_app, m_app->active, result);
            default:  // Quit: the workbooks close unsaved; the objects serve no more calls
                m_app->quit = true;
                m_app->visible = false;
                m_app->active.reset();
                m_app->books.clear();
                if (result != nullptr) VariantInit(result);
                return S_OK;
        }
    }
};

IDispatch* CreateApplication() {
    auto state = std::make_shared<AppState>();
    return new (std::nothrow) ApplicationObject(std::move(state));
}

}  // namespace

HRESULT RegisterSpreadsheetApplication() { return RegisterServer(kProgId, &CreateApplication); }

HRESULT SaveErrorToHresult(int error) {
    switch (error) {
        case 0:
            return S_OK;
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
            return STG_E_MEDIUMFULL;
        case EFBIG:
            return STG_E_DOCFILETOOLARGE;
        case EINVAL:
            return E_INVALIDARG;
        default:
            return STG_E_WRITEFAULT;
    }
}

}  // namespace spreadsheet

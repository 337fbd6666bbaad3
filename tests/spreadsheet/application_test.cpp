// The spreadsheet application through the dispatch interface only, as the workbook builder
// reaches it: the export's sequence, and every way a call can be wrong.
#include "spreadsheet/application.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/automation.h"
#include "reader_support.h"
#include "spreadsheet/cell_range.h"
#include "xls_read.h"

namespace {

using namespace platform;

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT Text(std::u16string_view text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT Int(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// rows × columns, lower bounds 1; fill gives each element's text, nullopt for empty.
VARIANT Array(ULONG rows, ULONG columns,
              const std::function<std::optional<std::u16string>(LONG, LONG)>& fill) {
    SAFEARRAYBOUND bounds[2] = {{rows, 1}, {columns, 1}};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG r = 1; r <= static_cast<LONG>(rows); ++r) {
        for (LONG c = 1; c <= static_cast<LONG>(columns); ++c) {
            const std::optional<std::u16string> text = fill(r, c);
            if (!text) continue;
            VARIANT e = Text(*text);
            const LONG index[2] = {r, c};
            SafeArrayPutElement(v.parray, index, &e);
            VariantClear(&e);
        }
    }
    return v;
}

struct CallResult {
    HRESULT hr;
    UINT argErr;
};

// GetIDsOfNames, then Invoke with the arguments in rgvarg order; a put gets its named
// argument unless named is false. Arguments stay the caller's.
CallResult Call(IDispatch* object, WORD kind, std::u16string_view name,
                std::vector<VARIANT> args = {}, VARIANT* result = nullptr, bool named = true,
                std::vector<DISPID> extraNamed = {}) {
    const std::u16string n(name);
    const OLECHAR* names[1] = {n.c_str()};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return {hr, 0};
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    if ((kind & DISPATCH_PROPERTYPUT) != 0 && named) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    if (!extraNamed.empty()) {
        params.rgdispidNamedArgs = extraNamed.data();
        params.cNamedArgs = static_cast<UINT>(extraNamed.size());
    }
    UINT argErr = 0xFFFF;
    hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, kind, &params, result, nullptr,
                        &argErr);
    return {hr, argErr};
}

IDispatch* Get(IDispatch* object, std::u16string_view name, std::vector<VARIANT> args = {}) {
    VARIANT result;
    VariantInit(&result);
    const CallResult r = Call(object, DISPATCH_PROPERTYGET, name, std::move(args), &result);
    EXPECT_EQ(r.hr, S_OK) << std::string(name.begin(), name.end());
    if (FAILED(r.hr) || result.vt != VT_DISPATCH) return nullptr;
    return result.pdispVal;
}

std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> CellsOf(const std::string& path) {
    const auto stream = xls_read::WorkbookStreamOf(reader_support::ReadFile(path));
    if (!stream) return {};
    const auto sheet = xls_read::ReadStream(*stream);
    return sheet ? sheet->cells : decltype(sheet->cells){};
}

class SpreadsheetApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(spreadsheet::RegisterSpreadsheetApplication(), S_OK);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"Excel.Application", &clsid), S_OK);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
                  S_OK);
        app = static_cast<IDispatch*>(object);
    }
    void TearDown() override {
        for (IDispatch* o : {range, sheet, book, books, app}) {
            if (o != nullptr) o->Release();
        }
        CoUninitialize();
    }
    // Workbooks, Add, ActiveSheet.
    void OpenSheet() {
        books = Get(app, u"Workbooks");
        ASSERT_NE(books, nullptr);
        book = Get(books, u"Add");
        ASSERT_NE(book, nullptr);
        sheet = Get(app, u"ActiveSheet");
        ASSERT_NE(sheet, nullptr);
    }
    void OpenRange(std::u16string_view address) {
        OpenSheet();
        Var a;
        a.v = Text(address);
        range = Get(sheet, u"Range", {a.v});
        ASSERT_NE(range, nullptr);
    }

    IDispatch* app = nullptr;
    IDispatch* books = nullptr;
    IDispatch* book = nullptr;
    IDispatch* sheet = nullptr;
    IDispatch* range = nullptr;
    reader_support::TempDir dir;
};

TEST_F(SpreadsheetApp, ExportSequenceSavesTheSheet) {
    Var one;
    one.v = Int(1);
    EXPECT_EQ(Call(app, DISPATCH_PROPERTYPUT, u"Visible", {one.v}).hr, S_OK);
    Var visible;
    EXPECT_EQ(Call(app, DISPATCH_PROPERTYGET, u"Visible", {}, &visible.v).hr, S_OK);
    EXPECT_EQ(visible.v.vt, VT_I4);
    EXPECT_EQ(visible.v.lVal, 1);
    OpenRange(u"A1:D20");

    std::vector<samples::Cell> want;
    Var values;
    values.v = Array(20, 4, [&](LONG r, LONG c) -> std::optional<std::u16string> {
        if (r == 20 || (r < 14 && c == 3)) return std::nullopt;  // empty cells stay empty
        std::u16string t = u"温度 " + samples::Ascii(std::to_string(r * 10 + c)) + u"℃";
        want.push_back({static_cast<std::uint32_t>(r - 1), static_cast<std::uint32_t>(c - 1), t});
        return t;
    });
    EXPECT_EQ(Call(range, DISPATCH_PROPERTYPUT, u"Value", {values.v}).hr, S_OK);
    const std::string path = dir.path + "/20230001.xls";
    Var name;
    name.v = Text(samples::Ascii(path));
    EXPECT_EQ(Call(sheet, DISPATCH_METHOD, u"SaveAs", {name.v}).hr, S_OK);
    EXPECT_EQ(Call(app, DISPATCH_METHOD, u"Quit").hr, S_OK);

    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> expected;
    for (const samples::Cell& c : want) expected[{c.row, c.column}] = c.text;
    EXPECT_EQ(CellsOf(path), expected);
    reader_support::WriteExpected(dir.path + "/want.json", want);
    EXPECT_EQ(reader_support::RunReadBack("xlrd", {path, dir.path + "/want.json"}), "");
}

TEST_F(SpreadsheetApp, UnknownNamesFailAndNamesIgnoreCase) {
    OpenRange(u"A1:D4");
    for (IDispatch* o : {app, books, book, sheet, range}) {
        const OLECHAR* names[1] = {u"Foo"};
        DISPID id = 0;
        EXPECT_EQ(o->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
                  DISP_E_UNKNOWNNAME);
        EXPECT_EQ(id, DISPID_UNKNOWN);
    }
    const OLECHAR* names[1] = {u"vISIBLE"};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(app->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_NE(id, DISPID_UNKNOWN);
}

TEST_F(SpreadsheetApp, CallsOfTheWrongKindTypeOrCountFail) {
    OpenRange(u"A1:B2");
    Var text, number, values;
    text.v = Text(u"A1");
    number.v = Int(1);
    values.v = Array(2, 2, [](LONG, LONG) { return u"x"; });
    struct Case {
        const char* what;
        IDispatch* object;
        WORD kind;
        std::u16string name;
        std::vector<VARIANT> args;
        bool named;
        HRESULT want;
    };
    const Case cases[] = {
        {"Visible put of text",
         app,
         DISPATCH_PROPERTYPUT,
         u"Visible",
         {text.v},
         true,
         DISP_E_TYPEMISMATCH},
        {"put without its named argument",
         app,
         DISPATCH_PROPERTYPUT,
         u"Visible",
         {number.v},
         false,
         DISP_E_PARAMNOTFOUND},
        {"put of no value", app, DISPATCH_PROPERTYPUT, u"Visible", {}, true, DISP_E_BADPARAMCOUNT},
        {"put on a read-only property",
         app,
         DISPATCH_PROPERTYPUT,
         u"Workbooks",
         {number.v},
         true,
         DISP_E_MEMBERNOTFOUND},
        {"get with an argument",
         app,
         DISPATCH_PROPERTYGET,
         u"Workbooks",
         {number.v},
         true,
         DISP_E_BADPARAMCOUNT},
        {"method called as a get",
         app,
         DISPATCH_PROPERTYGET,
         u"Quit",
         {},
         true,
         DISP_E_MEMBERNOTFOUND},
        {"Quit with an argument",
         app,
         DISPATCH_METHOD,
         u"Quit",
         {number.v},
         true,
         DISP_E_BADPARAMCOUNT},
        {"Range without address",
         sheet,
         DISPATCH_PROPERTYGET,
         u"Range",
         {},
         true,
         DISP_E_BADPARAMCOUNT},
        {"Range of a number",
         sheet,
         DISPATCH_PROPERTYGET,
         u"Range",
         {number.v},
         true,
         DISP_E_TYPEMISMATCH},
        {"Range as a put",
         sheet,
         DISPATCH_PROPERTYPUT,
         u"Range",
         {text.v, text.v},
         true,
         DISP_E_MEMBERNOTFOUND},
        {"SaveAs of a number",
         sheet,
         DISPATCH_METHOD,
         u"SaveAs",
         {number.v},
         true,
         DISP_E_TYPEMISMATCH},
        {"SaveAs of nothing", book, DISPATCH_METHOD, u"SaveAs", {}, true, DISP_E_BADPARAMCOUNT},
        {"Value read", range, DISPATCH_PROPERTYGET, u"Value", {}, true, DISP_E_MEMBERNOTFOUND},
        {"Value put of a text",
         range,
         DISPATCH_PROPERTYPUT,
         u"Value",
         {text.v},
         true,
         DISP_E_TYPEMISMATCH},
        {"Value put of two values",
         range,
         DISPATCH_PROPERTYPUT,
         u"Value",
         {values.v, values.v},
         true,
         DISP_E_BADPARAMCOUNT},
        {"Add with an argument",
         books,
         DISPATCH_METHOD,
         u"Add",
         {number.v},
         true,
         DISP_E_BADPARAMCOUNT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.object, c.kind, c.name, c.args, nullptr, c.named).hr, c.want) << c.what;
    }
    EXPECT_EQ(Call(sheet, DISPATCH_PROPERTYGET, u"Range", {number.v}).argErr, 0u);
    // A named argument on a get, an interface other than IID_NULL, an unknown DISPID.
    EXPECT_EQ(Call(sheet, DISPATCH_PROPERTYGET, u"Range", {text.v}, nullptr, true, {7}).hr,
              DISP_E_NONAMEDARGS);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(
        app->Invoke(1, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(app->Invoke(99, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Method-style clients call properties with METHOD | PROPERTYGET.
    Var result;
    EXPECT_EQ(Call(app, DISPATCH_METHOD | DISPATCH_PROPERTYGET, u"Visible", {}, &result.v).hr,
              S_OK);
}

TEST_F(SpreadsheetApp, BadAddressesFail) {
    OpenSheet();
    for (const char16_t* address :
         {u"", u"A", u"1", u"A0", u"A1:", u":A1", u"A1:D", u"IW1", u"A65537", u"A1 :D4", u" A1",
          u"A1:D4:E5", u"Sheet1!A1", u"A-1", u"AAA1", u"A1D4", u"A1:D99999999999"}) {
        Var a;
        a.v = Text(address);
        Var result;
        EXPECT_EQ(Call(sheet, DISPATCH_PROPERTYGET, u"Range", {a.v}, &result.v).hr, E_INVALIDARG)
            << std::string(address, address + std::char_traits<char16_t>::length(address));
    }
}

TEST(CellRange, ParsesAddressesInAnyCaseAndCornerOrder) {
    using spreadsheet::CellRange;
    using spreadsheet::ParseRangeAddress;
    EXPECT_EQ(ParseRangeAddress(u"A1:D15"), (CellRange{0, 0, 14, 3}));
    EXPECT_EQ(ParseRangeAddress(u"a1:d15"), (CellRange{0, 0, 14, 3}));
    EXPECT_EQ(ParseRangeAddress(u"$A$1:$D$32782"), (CellRange{0, 0, 32781, 3}));
    EXPECT_EQ(ParseRangeAddress(u"D15:A1"), (CellRange{0, 0, 14, 3}));
    EXPECT_EQ(ParseRangeAddress(u"IV65536"), (CellRange{65535, 255, 65535, 255}));
    EXPECT_EQ(ParseRangeAddress(u"AA10"), (CellRange{9, 26, 9, 26}));
    EXPECT_FALSE(ParseRangeAddress(u"IW1"));
    EXPECT_FALSE(ParseRangeAddress(u"A65537"));
}

TEST_F(SpreadsheetApp, ArrayMustHaveTheRangesShape) {
    OpenRange(u"A1:D4");
    const auto put = [&](VARIANT v) { return Call(range, DISPATCH_PROPERTYPUT, u"Value", {v}).hr; };
    const auto some = [](LONG, LONG) { return u"v"; };
    for (auto [rows, columns] : {std::pair{3u, 4u}, {4u, 3u}, {5u, 4u}, {1u, 16u}}) {
        Var v;
        v.v = Array(rows, columns, some);
        EXPECT_EQ(put(v.v), DISP_E_BADINDEX) << rows << "x" << columns;
    }
    SAFEARRAYBOUND flat{16, 1};
    Var oneDim;
    oneDim.v.vt = VT_ARRAY | VT_VARIANT;
    oneDim.v.parray = SafeArrayCreate(VT_VARIANT, 1, &flat);
    EXPECT_EQ(put(oneDim.v), DISP_E_BADINDEX);
    Var nullArray;
    nullArray.v.vt = VT_ARRAY | VT_VARIANT;
    nullArray.v.parray = nullptr;
    EXPECT_EQ(put(nullArray.v), DISP_E_TYPEMISMATCH);

    // A failing put changes nothing: the wrong element comes last.
    Var good;
    good.v = Array(4, 4, [](LONG r, LONG c) { return samples::Ascii(std::to_string(r * 10 + c)); });
    ASSERT_EQ(put(good.v), S_OK);
    Var mixed;
    mixed.v = Array(4, 4, [](LONG, LONG) { return u"new"; });
    VARIANT number = Int(5);
    const LONG last[2] = {4, 4};
    SafeArrayPutElement(mixed.v.parray, last, &number);
    EXPECT_EQ(put(mixed.v), DISP_E_TYPEMISMATCH);
    Var overlong;
    overlong.v = Array(4, 4, [](LONG r, LONG c) {
        return r == 4 && c == 4 ? std::u16string(32768, u'x') : u"new";
    });
    EXPECT_EQ(put(overlong.v), DISP_E_OVERFLOW);

    const std::string path = dir.path + "/shape.xls";
    Var name;
    name.v = Text(samples::Ascii(path));
    ASSERT_EQ(Call(book, DISPATCH_METHOD, u"SaveAs", {name.v}).hr, S_OK);
    const auto cells = CellsOf(path);
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(cells.at({3, 3}), u"44");
}

TEST_F(SpreadsheetApp, LaterPutsReplaceAndEmptyCells) {
    OpenRange(u"A1:B2");
    Var first;
    first.v = Array(2, 2, [](LONG r, LONG c) {
        return samples::Ascii(std::string(1, char('a' + 2 * (r - 1) + c - 1)));
    });
    ASSERT_EQ(Call(range, DISPATCH_PROPERTYPUT, u"Value", {first.v}).hr, S_OK);
    Var address;
    address.v = Text(u"B2:C2");
    IDispatch* second = Get(sheet, u"Range", {address.v});
    ASSERT_NE(second, nullptr);
    Var values;
    values.v = Array(1, 2, [](LONG, LONG c) -> std::optional<std::u16string> {
        if (c == 1) return std::u16string();  // an empty text empties B2
        return u"x";
    });
    EXPECT_EQ(Call(second, DISPATCH_PROPERTYPUT, u"Value", {values.v}).hr, S_OK);
    second->Release();

    const std::string path = dir.path + "/merge.xls";
    Var name;
    name.v = Text(samples::Ascii(path));
    ASSERT_EQ(Call(sheet, DISPATCH_METHOD, u"SaveAs", {name.v}).hr, S_OK);
    const std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> want = {
        {{0, 0}, u"a"}, {{0, 1}, u"b"}, {{1, 0}, u"c"}, {{1, 2}, u"x"}};
    EXPECT_EQ(CellsOf(path), want);
}

TEST_F(SpreadsheetApp, SaveIntoMissingDirectoryFailsAndLeavesNothing) {
    OpenSheet();
    Var name;
    name.v = Text(samples::Ascii(dir.path + "/missing/1234.xls"));
    EXPECT_EQ(Call(sheet, DISPATCH_METHOD, u"SaveAs", {name.v}).hr, STG_E_PATHNOTFOUND);
    EXPECT_FALSE(reader_support::Exists(dir.path + "/missing"));
    Var empty;
    empty.v = Text(u"");
    EXPECT_EQ(Call(sheet, DISPATCH_METHOD, u"SaveAs", {empty.v}).hr, E_INVALIDARG);
    EXPECT_EQ(spreadsheet::SaveErrorToHresult(EACCES), STG_E_ACCESSDENIED);
    EXPECT_EQ(spreadsheet::SaveErrorToHresult(ENOSPC), STG_E_MEDIUMFULL);
}

TEST_F(SpreadsheetApp, NoSheetBeforeAddAndNothingAfterQuit) {
    Var result;
    EXPECT_EQ(Call(app, DISPATCH_PROPERTYGET, u"ActiveSheet", {}, &result.v).hr, E_FAIL);
    OpenRange(u"A1");
    ASSERT_EQ(Call(app, DISPATCH_METHOD, u"Quit").hr, S_OK);
    Var values;
    values.v = Array(1, 1, [](LONG, LONG) { return u"late"; });
    EXPECT_EQ(Call(range, DISPATCH_PROPERTYPUT, u"Value", {values.v}).hr, RPC_E_DISCONNECTED);
    EXPECT_EQ(Call(app, DISPATCH_PROPERTYGET, u"Workbooks", {}, &result.v).hr, RPC_E_DISCONNECTED);
}

TEST_F(SpreadsheetApp, EachInstanceIsItsOwnApplication) {
    OpenSheet();
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"excel.application", &clsid), S_OK);
    void* other = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &other), S_OK);
    Var result;
    EXPECT_EQ(
        Call(static_cast<IDispatch*>(other), DISPATCH_PROPERTYGET, u"ActiveSheet", {}, &result.v)
            .hr,
        E_FAIL);
    static_cast<IDispatch*>(other)->Release();
}

}  // namespace

// The workbook builder against a recording stand-in for the spreadsheet application: the
// Automation calls of the export in their order, their arguments, the value array, the
// releases, and the builder's own failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "export/excel_exporter.h"
#include "platform/automation.h"
#include "platform/code_page.h"
#include "platform/paths.h"
#include "tests/support/recording_presenter.h"

namespace {

using namespace platform;

struct Log {
    std::vector<std::string> calls;
    std::vector<std::string> releases;
    // The value array as the range received it.
    LONG rows = 0, columns = 0, rowBase = 0, columnBase = 0;
    std::map<std::pair<int, int>, std::string> cells;
    int nonTextCells = 0;
    std::string failMember;  // this member's Invoke fails
};

Log g_log;

std::string Text(BSTR text) { return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))); }

std::string Describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4:
            return "I4 " + std::to_string(v.lVal);
        case VT_BSTR:
            return "BSTR " + Text(v.bstrVal);
        case VT_ARRAY | VT_VARIANT:
            return "ARRAY";
        default:
            return "VT " + std::to_string(v.vt);
    }
}

void Capture(SAFEARRAY* values) {
    SafeArrayGetLBound(values, 1, &g_log.rowBase);
    SafeArrayGetLBound(values, 2, &g_log.columnBase);
    LONG lastRow = 0, lastColumn = 0;
    SafeArrayGetUBound(values, 1, &lastRow);
    SafeArrayGetUBound(values, 2, &lastColumn);
    g_log.rows = lastRow - g_log.rowBase + 1;
    g_log.columns = lastColumn - g_log.columnBase + 1;
    for (LONG r = g_log.rowBase; r <= lastRow; ++r) {
        for (LONG c = g_log.columnBase; c <= lastColumn; ++c) {
            const LONG index[2] = {r, c};
            void* element = nullptr;
            if (FAILED(SafeArrayPtrOfIndex(values, index, &element))) continue;
            const auto* v = static_cast<const VARIANT*>(element);
            if (v->vt == VT_BSTR) {
                g_log.cells[{r, c}] = Text(v->bstrVal);
            } else if (v->vt != VT_EMPTY) {
                ++g_log.nonTextCells;
            }
        }
    }
}

class Recorder : public DispatchObject {
  public:
    Recorder(std::string name, std::vector<std::u16string> members)
        : m_name(std::move(name)), m_members(std::move(members)) {
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            m_table.push_back({m_members[i], static_cast<DISPID>(i + 1)});
        }
    }

    ULONG Release() override {
        g_log.releases.push_back(m_name);
        return DispatchObject::Release();
    }

    HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, UINT count, LCID,
                          DISPID* ids) override {
        return LookUpDispatchNames(m_table, riid, names, count, ids);
    }

    HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        const std::string member = Utf16ToUtf8(m_members.at(static_cast<std::size_t>(id - 1)));
        // Only the builder's own releases count, not those of the creation machinery.
        if (g_log.calls.empty()) g_log.releases.clear();
        std::string call = m_name + " ";
        call += flags == DISPATCH_PROPERTYPUT   ? "PUT "
                : flags == DISPATCH_PROPERTYGET ? "GET "
                                                : "METHOD ";
        call += member;
        for (UINT i = 0; i < params->cArgs; ++i) call += " [" + Describe(params->rgvarg[i]) + "]";
        for (UINT i = 0; i < params->cNamedArgs; ++i) {
            call += " named " + std::to_string(params->rgdispidNamedArgs[i]);
        }
        call += result != nullptr ? " ->" : "";
        g_log.calls.push_back(call);
        if (member == g_log.failMember) return DISP_E_EXCEPTION;
        if (member == "Value") Capture(params->rgvarg[0].parray);
        IDispatch* child = nullptr;
        if (member == "Workbooks") child = new Recorder("workbooks", {u"Add"});
        if (member == "Add") child = new Recorder("workbook", {});
        if (member == "ActiveSheet") child = new Recorder("sheet", {u"Range", u"SaveAs"});
        if (member == "Range") child = new Recorder("range", {u"Value"});
        if (child != nullptr && result != nullptr) {
            result->vt = VT_DISPATCH;
            result->pdispVal = child;
        }
        return S_OK;
    }

  private:
    std::string m_name;
    std::vector<std::u16string> m_members;
    std::vector<DispatchMember> m_table;
};

class WorkbookSequence : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log = Log{};
        RegisterServer(u"Excel.Application", [] {
            return new Recorder("app", {u"Visible", u"Workbooks", u"ActiveSheet", u"Quit"});
        });
    }
    void TearDown() override { UnregisterServer(u"Excel.Application"); }

    static info::DeviceRecord Page(int samples) {
        info::DeviceRecord page;
        page.m_strType = "一次性温度记录仪";
        page.m_serialDigits = {0, 0, 0, 0, 1, 2, 3, 4};
        page.m_nIntervalSec = 60;
        page.m_strDataPoints = std::to_string(samples);
        page.m_pTempSamples.assign(2 * static_cast<std::size_t>(samples) + 400, 0);
        return page;
    }
};

TEST_F(WorkbookSequence, CallsInTheirOrderWithTheirArguments) {
    auto page = Page(0);
    testing_support::RecordingPresenter presenter;
    ASSERT_EQ(history::ExcelExporter().BuildWorkbook(&page), 0);
    EXPECT_TRUE(presenter.boxes().empty());

    const std::string file = GetModuleDirPath("") + "1234.xls";
    const std::vector<std::string> expected = {
        "app PUT Visible [I4 1] named -3",
        "app GET Workbooks ->",
        "workbooks GET Add ->",
        "app GET ActiveSheet ->",
        "sheet GET Range [BSTR A1:D15] ->",
        "range PUT Value [ARRAY] named -3",
        "sheet METHOD SaveAs [BSTR " + file + "]",
        "app METHOD Quit",
    };
    EXPECT_EQ(g_log.calls, expected);
    const std::vector<std::string> released = {"range", "sheet", "workbook", "workbooks", "app"};
    EXPECT_EQ(g_log.releases, released);

    // Rows 1..15 by columns 1..4, every filled element a text, row 15 empty.
    EXPECT_EQ(g_log.rows, 15);
    EXPECT_EQ(g_log.columns, 4);
    EXPECT_EQ(g_log.rowBase, 1);
    EXPECT_EQ(g_log.columnBase, 1);
    EXPECT_EQ(g_log.nonTextCells, 0);
    EXPECT_EQ(g_log.cells.at({2, 4}), "1234");
    EXPECT_EQ(g_log.cells.at({1, 1}), "设备信息表");
    EXPECT_EQ(g_log.cells.rbegin()->first.first, 14);

    // The apartment was left: nothing can be created until it is entered again.
    IDispatch* object = nullptr;
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"Excel.Application", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
}

TEST_F(WorkbookSequence, ArrayHoldsOneRowPerSampleAndTheRangeMatches) {
    auto page = Page(101);
    ASSERT_EQ(history::ExcelExporter().BuildWorkbook(&page), 0);
    EXPECT_EQ(g_log.calls.at(4), "sheet GET Range [BSTR A1:D116] ->");
    EXPECT_EQ(g_log.rows, 116);
    EXPECT_EQ(g_log.cells.at({115, 1}), "101");
    EXPECT_EQ(g_log.cells.count({116, 1}), 0u);
}

TEST_F(WorkbookSequence, MissingPageAndMissingApplication) {
    testing_support::RecordingPresenter presenter;
    EXPECT_EQ(history::ExcelExporter().BuildWorkbook(nullptr), -1);
    UnregisterServer(u"Excel.Application");
    auto page = Page(1);
    EXPECT_EQ(history::ExcelExporter().BuildWorkbook(&page), -1);
    RegisterServer(u"Excel.Application", []() -> IDispatch* { return nullptr; });
    EXPECT_EQ(history::ExcelExporter().BuildWorkbook(&page), -2);
    const std::vector<std::string> expected = {
        "CConfig1对象不能为空！", "CLSIDFromProgID() 函数调用失败！", "请检查是否已经安装EXCEL！"};
    EXPECT_EQ(presenter.texts(), expected);
    EXPECT_TRUE(g_log.calls.empty());
}

TEST_F(WorkbookSequence, RefusedSaveEndsTheProgramWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto page = Page(3);
    EXPECT_EXIT(
        {
            g_log.failMember = "SaveAs";
            testing_support::RecordingPresenter presenter;
            history::ExcelExporter().BuildWorkbook(&page);
            std::exit(7);  // never reached
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

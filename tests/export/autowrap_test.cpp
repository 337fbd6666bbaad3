// The Automation call gate: what it passes to GetIDsOfNames and Invoke, and its fatal paths,
// which run in a child process: the message, then exit status 0 with no clean-up at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "export/auto_wrap.h"
#include "platform/message_box.h"
#include "spreadsheet/application.h"

namespace {

using namespace platform;

// Records what the gate hands over; fails where told to.
class RecordingObject final : public DispatchObject {
  public:
    HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, UINT count, LCID lcid,
                          DISPID* ids) override {
        namesRiid = riid;
        namesCount = count;
        namesLcid = lcid;
        lastName = names[0];
        if (lastName == u"Foo") {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = 7;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* info, UINT* argErr) override {
        invokedId = id;
        invokeRiid = riid;
        invokeLcid = lcid;
        invokeFlags = flags;
        cArgs = params->cArgs;
        cNamedArgs = params->cNamedArgs;
        argsArray = params->rgvarg;
        namedArg = params->cNamedArgs > 0 ? params->rgdispidNamedArgs[0] : 0;
        namedArray = params->rgdispidNamedArgs;
        for (UINT i = 0; i < params->cArgs; ++i) args.push_back(params->rgvarg[i]);
        resultSeen = result;
        excepInfo = info;
        argErrSeen = argErr;
        if (result != nullptr) {
            result->vt = VT_I4;
            result->lVal = 42;
        }
        return invokeResult;
    }

    HRESULT invokeResult = S_OK;
    IID namesRiid{}, invokeRiid{};
    UINT namesCount = 0;
    LCID namesLcid = 0, invokeLcid = 0;
    std::u16string lastName;
    DISPID invokedId = 0, namedArg = 0;
    WORD invokeFlags = 0;
    UINT cArgs = 99, cNamedArgs = 99;
    VARIANT* argsArray = nullptr;
    DISPID* namedArray = nullptr;
    std::vector<VARIANT> args;
    VARIANT* resultSeen = nullptr;
    EXCEPINFO* excepInfo = nullptr;
    UINT* argErrSeen = nullptr;
};

VARIANT Int(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

TEST(AutoWrap, PutCarriesTheOneNamedArgument) {
    auto* object = new RecordingObject;
    const HRESULT hr =
        history::AutoWrap(DISPATCH_PROPERTYPUT, nullptr, object, u"Visible", 1, Int(1));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(object->lastName, u"Visible");
    EXPECT_EQ(object->namesCount, 1u);
    EXPECT_EQ(object->namesRiid, IID_NULL);
    EXPECT_EQ(object->namesLcid, LOCALE_USER_DEFAULT);
    EXPECT_EQ(object->invokedId, 7);
    EXPECT_EQ(object->invokeRiid, IID_NULL);
    EXPECT_EQ(object->invokeLcid, LOCALE_SYSTEM_DEFAULT);
    EXPECT_EQ(object->invokeFlags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(object->cArgs, 1u);
    ASSERT_EQ(object->cNamedArgs, 1u);
    EXPECT_EQ(object->namedArg, DISPID_PROPERTYPUT);
    EXPECT_EQ(object->args[0].vt, VT_I4);
    EXPECT_EQ(object->args[0].lVal, 1);
    EXPECT_EQ(object->resultSeen, nullptr);  // passed through as given
    EXPECT_EQ(object->excepInfo, nullptr);
    EXPECT_EQ(object->argErrSeen, nullptr);
    object->Release();
}

TEST(AutoWrap, GetAndMethodCarryNoNamedArgument) {
    auto* object = new RecordingObject;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(history::AutoWrap(DISPATCH_PROPERTYGET, &result, object, u"Workbooks", 0), S_OK);
    EXPECT_EQ(object->cArgs, 0u);
    EXPECT_NE(object->argsArray, nullptr);  // one element, even without arguments
    EXPECT_EQ(object->cNamedArgs, 0u);
    EXPECT_EQ(object->namedArray, nullptr);
    EXPECT_EQ(object->resultSeen, &result);
    EXPECT_EQ(result.lVal, 42);

    // Arguments keep the order given; a success code other than S_OK comes back as it is.
    object->args.clear();
    object->invokeResult = S_FALSE;
    EXPECT_EQ(history::AutoWrap(DISPATCH_METHOD, nullptr, object, u"SaveAs", 2, Int(10), Int(20)),
              S_FALSE);
    EXPECT_EQ(object->invokeFlags, DISPATCH_METHOD);
    EXPECT_EQ(object->cNamedArgs, 0u);
    ASSERT_EQ(object->args.size(), 2u);
    EXPECT_EQ(object->args[0].lVal, 10);
    EXPECT_EQ(object->args[1].lVal, 20);
    object->Release();
}

// ---- Fatal paths, each in a child ---------------------------------------------------------

int g_reportFd = -1;

void Report(const std::string& what) {
    const std::string line = what + "\n";
    [[maybe_unused]] const ssize_t n = ::write(g_reportFd, line.data(), line.size());
}

struct ReportsWhenDestroyed {
    ~ReportsWhenDestroyed() { Report("destructor ran"); }
};

struct ChildOutcome {
    bool exited = false;
    int status = -1;
    std::string report;
};

// Runs body in a child that records message boxes and any clean-up into a pipe.
ChildOutcome RunInChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        g_reportFd = fds[1];
        SetMessageBoxPresenter([](const MessageBoxRequest& r) {
            char style[16];
            std::snprintf(style, sizeof style, "%#x", r.style);
            Report("box [" + r.caption + "] " + style + " " + r.text);
        });
        std::atexit([] { Report("exit handler ran"); });
        {
            ReportsWhenDestroyed guard;
            body();
        }
        Report("returned");
        std::exit(3);
    }
    ::close(fds[1]);
    ChildOutcome out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        out.exited = true;
        out.status = WEXITSTATUS(status);
    }
    return out;
}

void ExpectFatal(const std::function<void()>& body, const std::string& box) {
    const ChildOutcome out = RunInChild(body);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 0);
    // The box, and nothing after it: no destructor, no exit handler, no return.
    EXPECT_EQ(out.report, box + "\n");
}

TEST(AutoWrapFatal, NullObject) {
    ExpectFatal([] { history::AutoWrap(DISPATCH_METHOD, nullptr, nullptr, u"Quit", 0); },
                "box [Error] 0x10010 NULL IDispatch passed to AutoWrap()");
}

// A front end that takes the end for a failure (the command line) sets its own status.
TEST(AutoWrapFatal, TheFrontEndsExitStatus) {
    const ChildOutcome out = RunInChild([] {
        history::SetFatalExitStatus(1);
        history::AutoWrap(DISPATCH_METHOD, nullptr, nullptr, u"Quit", 0);
    });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.report, "box [Error] 0x10010 NULL IDispatch passed to AutoWrap()\n");
    EXPECT_EQ(history::SetFatalExitStatus(0), 0);  // the window's 0 here, in the parent
}

TEST(AutoWrapFatal, UnknownName) {
    ExpectFatal(
        [] {
            auto* object = new RecordingObject;
            history::AutoWrap(DISPATCH_PROPERTYGET, nullptr, object, u"Foo", 0);
        },
        "box [AutoWrap()] 0x10010 IDispatch::GetIDsOfNames(\"Foo\") failed w/err 0x80020006");
}

TEST(AutoWrapFatal, FailedInvocationShowsTheDispid) {
    ExpectFatal(
        [] {
            auto* object = new RecordingObject;
            object->invokeResult = DISP_E_TYPEMISMATCH;
            history::AutoWrap(DISPATCH_PROPERTYPUT, nullptr, object, u"Value", 1, Int(3));
        },
        "box [AutoWrap()] 0x10010 IDispatch::Invoke(\"Value\"=00000007) failed w/err 0x80020005");
}

// The name travels through the ANSI code page and back into the box unchanged.
TEST(AutoWrapFatal, ChineseNameReadsInTheMessage) {
    ExpectFatal(
        [] {
            auto* object = new RecordingObject;
            object->invokeResult = E_FAIL;
            history::AutoWrap(DISPATCH_METHOD, nullptr, object, u"保存", 0);
        },
        "box [AutoWrap()] 0x10010 IDispatch::Invoke(\"保存\"=00000007) failed w/err 0x80004005");
}

TEST(AutoWrapFatal, LongNamesKeepTheMessageUnder200Characters) {
    for (std::size_t length : {std::size_t{250}, std::size_t{400}}) {
        const ChildOutcome out = RunInChild([length] {
            auto* object = new RecordingObject;
            object->invokeResult = E_FAIL;
            const std::u16string name(length, u'N');
            history::AutoWrap(DISPATCH_METHOD, nullptr, object, name.c_str(), 0);
        });
        EXPECT_EQ(out.status, 0);
        const std::string box = "box [AutoWrap()] 0x10010 ";
        ASSERT_EQ(out.report.rfind(box + "IDispatch::Invoke(\"NNNNNNNNNN", 0), 0u) << out.report;
        const std::size_t text = out.report.size() - box.size() - 1;  // without the newline
        EXPECT_LE(text, 199u) << length;
        if (length == 250) {
            EXPECT_EQ(text, 199u);  // cut by the message's length, not before
        }
    }
}

// A save the application refuses ends the program with the call's HRESULT in the message.
TEST(AutoWrapFatal, RefusedSaveOfTheSpreadsheetApplication) {
    ExpectFatal(
        [] {
            CoInitialize(nullptr);
            spreadsheet::RegisterSpreadsheetApplication();
            CLSID clsid;
            CLSIDFromProgID(u"Excel.Application", &clsid);
            void* app = nullptr;
            CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &app);
            auto* application = static_cast<IDispatch*>(app);
            VARIANT result;
            VariantInit(&result);
            history::AutoWrap(DISPATCH_PROPERTYGET, &result, application, u"Workbooks", 0);
            IDispatch* books = result.pdispVal;
            VariantInit(&result);
            history::AutoWrap(DISPATCH_PROPERTYGET, &result, books, u"Add", 0);
            VariantInit(&result);
            history::AutoWrap(DISPATCH_PROPERTYGET, &result, application, u"ActiveSheet", 0);
            IDispatch* sheet = result.pdispVal;
            VARIANT name;
            VariantInit(&name);
            name.vt = VT_BSTR;
            name.bstrVal = SysAllocString(u"/nonexistent-dir-for-test/1234.xls");
            history::AutoWrap(DISPATCH_METHOD, nullptr, sheet, u"SaveAs", 1, name);
        },
        "box [AutoWrap()] 0x10010 IDispatch::Invoke(\"SaveAs\"=00000002) failed w/err 0x80030003");
}

}  // namespace

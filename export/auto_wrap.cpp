#include "export/auto_wrap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/code_page.h"
#include "platform/message_box.h"

namespace history {
namespace {

using namespace platform;

constexpr std::uint32_t kErrorBoxStyle = MB_ICONERROR | MB_SETFOREGROUND;  // 0x10010
constexpr int kNameBufferSize = 256;
constexpr std::size_t kMessageSize = 200;  // at most 199 characters and the terminator
// Room to build a message whole before it is cut to kMessageSize - 1 bytes.
constexpr std::size_t kFullMessageSize = kNameBufferSize + 100;

int g_nFatalExitStatus = 0;

unsigned long Hex(std::int32_t value) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(value));
}

// The message is built in the ANSI code page, as the name was converted; the box takes UTF-8.
std::string AnsiToUtf8(const char* text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    return Utf16ToUtf8(AnsiToWide(std::span(bytes, std::strlen(text))));
}

// Shows the box and, once it is dismissed, ends the process on the spot: no destructor, exit
// handler or stream flush of the program runs after it.
[[noreturn]] void ShowAndEnd(const char* ansiText, const char* caption) {
    MessageBox(AnsiToUtf8(ansiText), caption, kErrorBoxStyle);
    ::_exit(g_nFatalExitStatus);
}

// Cuts an ANSI (GBK) message to what the message buffer holds, at most kMessageSize - 1 bytes,
// never between the two bytes of a double-byte character.
void CutMessage(char* message) {
    std::size_t end = 0;
    for (std::size_t i = 0; message[i] != '\0';) {
        const auto lead = static_cast<unsigned char>(message[i]);
        const std::size_t length = (lead >= 0x81 && lead <= 0xFE && message[i + 1] != '\0') ? 2 : 1;
        if (i + length > kMessageSize - 1) break;
        i += length;
        end = i;
    }
    message[end] = '\0';
}

[[noreturn]] void InvokeFailed(const char* ansiName, DISPID id, HRESULT hr) {
    char message[kFullMessageSize];
    std::snprintf(message, sizeof message, "IDispatch::Invoke(\"%s\"=%08lx) failed w/err 0x%08lx",
                  ansiName, Hex(id), Hex(hr));
    CutMessage(message);
    ShowAndEnd(message, "AutoWrap()");
}

}  // namespace

int SetFatalExitStatus(int status) { return std::exchange(g_nFatalExitStatus, status); }

namespace {

HRESULT Call(ReturnedFailure returned, int kind, VARIANT* result, IDispatch* object,
             const char16_t* name, int count, va_list arguments) {
    if (object == nullptr) ShowAndEnd("NULL IDispatch passed to AutoWrap()", "Error");

    // The name for messages, in the ANSI code page; a name too long is cut at 255 bytes.
    char ansiName[kNameBufferSize] = {};
    if (name != nullptr && WideCharToMultiByte(CP_ACP, name, -1, ansiName, kNameBufferSize) == 0) {
        // Too long for the buffer: the first characters, which fit at two bytes each.
        const int head = static_cast<int>(
            std::min<std::size_t>(std::u16string_view(name).size(), kNameBufferSize / 2 - 1));
        const int n = WideCharToMultiByte(CP_ACP, name, head, ansiName, kNameBufferSize - 1);
        ansiName[n > 0 ? n : 0] = '\0';
    }

    DISPID id = DISPID_UNKNOWN;
    const OLECHAR* names[1] = {name};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        char message[kFullMessageSize];
        std::snprintf(message, sizeof message,
                      "IDispatch::GetIDsOfNames(\"%s\") failed w/err 0x%08lx", ansiName, Hex(hr));
        CutMessage(message);
        ShowAndEnd(message, "AutoWrap()");
    }

    // One element more than the arguments, so that even a call without any has an array.
    if (count < 0) InvokeFailed(ansiName, id, E_INVALIDARG);
    VARIANT* args = new (std::nothrow) VARIANT[static_cast<std::size_t>(count) + 1];
    if (args == nullptr) InvokeFailed(ansiName, id, E_OUTOFMEMORY);
    for (int i = 0; i < count; ++i) args[i] = va_arg(arguments, VARIANT);

    DISPID namedArgument = DISPID_PROPERTYPUT;
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    params.cArgs = static_cast<UINT>(count);
    params.rgvarg = args;
    if ((kind & DISPATCH_PROPERTYPUT) != 0) {
        params.cNamedArgs = 1;
        params.rgdispidNamedArgs = &namedArgument;
    }

    hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, static_cast<WORD>(kind), &params,
                        result, nullptr, nullptr);
    if (FAILED(hr) && !(returned != nullptr && returned(hr))) {
        InvokeFailed(ansiName, id, hr);  // the array goes with the process
    }

    delete[] args;
    return hr;
}

}  // namespace

HRESULT AutoWrapV(int kind, VARIANT* result, IDispatch* object, const char16_t* name, int count,
                  va_list arguments) {
    return Call(nullptr, kind, result, object, name, count, arguments);
}

HRESULT AutoWrapReturning(ReturnedFailure returned, int kind, VARIANT* result, IDispatch* object,
                          const char16_t* name, int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    const HRESULT hr = Call(returned, kind, result, object, name, count, arguments);
    va_end(arguments);
    return hr;
}

HRESULT AutoWrap(int kind, VARIANT* result, IDispatch* object, const char16_t* name, int count,
                 ...) {
    va_list arguments;
    va_start(arguments, count);
    const HRESULT hr = AutoWrapV(kind, result, object, name, count, arguments);
    va_end(arguments);
    return hr;
}

}  // namespace history

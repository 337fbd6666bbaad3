// The single gate of every Automation call the workbook builder makes. A call that fails
// does not come back: the gate shows what failed in a message box and, once it is
// dismissed, ends the process at once with status 0 (or a front end's own, see
// SetFatalExitStatus), running no destructors and no exit handlers. The HRESULT returned is
// therefore always a success code.
#pragma once

#include <cstdarg>

#include "platform/automation.h"

namespace history {

// kind: DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT. result may be
// nullptr, when the caller wants no result. count VARIANT arguments follow, by value; they
// reach Invoke in the order given (Invoke takes the last argument first, so a caller with
// several lists them last first). A put passes the single named argument
// DISPID_PROPERTYPUT. The arguments are copied bitwise: they stay the caller's.
platform::HRESULT AutoWrap(int kind, platform::VARIANT* result, platform::IDispatch* object,
                           const char16_t* name, int count, ...);

// The same for the one call whose failure depends on the user's disk rather than on the program
// (the workbook's SaveAs): an Invoke failure for which returned(hr) is true comes back as that
// HRESULT; every other failure ends the program as above.
using ReturnedFailure = bool (*)(platform::HRESULT);
platform::HRESULT AutoWrapReturning(ReturnedFailure returned, int kind, platform::VARIANT* result,
                                    platform::IDispatch* object, const char16_t* name, int count,
                                    ...);

// The same with the arguments in a va_list, for callers that forward their own.
platform::HRESULT AutoWrapV(int kind, platform::VARIANT* result, platform::IDispatch* object,
                            const char16_t* name, int count, va_list arguments);

// The exit status of the end after a failed call: 0, as the window ends. A front end for which
// that end is a failure (the command line, whose scripts must see it) sets its own once at
// start. Returns the status set before.
int SetFatalExitStatus(int status);

}  // namespace history

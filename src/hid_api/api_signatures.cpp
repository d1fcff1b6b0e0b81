// Compile-time proof that the declarations in use have Apple's own types,
// written out here independently of them: on Linux it checks the stand-in's
// declarations, on macOS the same facts against the frameworks' headers.
#include <string_view>
#include <type_traits>

#include "hid_api/apple_hid.h"

namespace {

// Underlying types.
static_assert(std::is_same_v<Boolean, unsigned char>);
// The prototypes further down spell this type as plain long, so they rest on this line.
static_assert(std::is_same_v<CFIndex, long>);
static_assert(std::is_same_v<CFTypeID, unsigned long>);
// The type is signed, so a code with its top bit set is a negative number; the constants below are
// therefore compared through a cast to unsigned.
static_assert(std::is_same_v<IOReturn, int>);
static_assert(std::is_same_v<IOOptionBits, unsigned int>);
static_assert(std::is_same_v<UInt32, unsigned int>);
static_assert(std::is_same_v<SInt32, int>);
static_assert(std::is_same_v<CFTimeInterval, double>);
static_assert(std::is_same_v<CFAbsoluteTime, double>);
// A plain const void* lets each CoreFoundation reference convert to it without a cast, which is
// how CFRelease takes them all.
static_assert(std::is_same_v<CFTypeRef, const void*>);
static_assert(std::is_same_v<CFRunLoopMode, CFStringRef>);
// underlying_type_t asks for an enum, so this line also refuses a CFNumberType that is a mere
// integer alias.
static_assert(std::is_same_v<std::underlying_type_t<CFNumberType>, CFIndex>);
static_assert(std::is_enum_v<CFRunLoopRunResult>);
static_assert(std::is_same_v<std::underlying_type_t<CFRunLoopRunResult>, SInt32>);
static_assert(std::is_same_v<CFHashCode, unsigned long>);
static_assert(std::is_same_v<CFStringEncoding, unsigned int>);
// The value is passed as a plain unsigned int to the string calls, so no type check would notice a
// wrong number.
static_assert(kCFStringEncodingUTF8 == 0x08000100);

// References to immutable objects point to const; the others do not.
template <typename Ref>
constexpr bool pointsToConst = std::is_pointer_v<Ref>&& std::is_const_v<std::remove_pointer_t<Ref>>;
// Only the constness of what is pointed to counts: remove_pointer_t drops the pointer together
// with its own const, and is_const_v looks at what remains.
static_assert(pointsToConst<CFStringRef>);
static_assert(pointsToConst<CFNumberRef>);
static_assert(pointsToConst<CFSetRef>);
static_assert(pointsToConst<CFDictionaryRef>);
static_assert(pointsToConst<CFAllocatorRef>);
// The pointer test is needed beside the negation, because pointsToConst is also false for a type
// that is no pointer at all.
static_assert(std::is_pointer_v<CFMutableDictionaryRef> && !pointsToConst<CFMutableDictionaryRef>);
static_assert(std::is_pointer_v<CFRunLoopRef> && !pointsToConst<CFRunLoopRef>);
static_assert(std::is_pointer_v<IOHIDManagerRef> && !pointsToConst<IOHIDManagerRef>);
static_assert(std::is_pointer_v<IOHIDDeviceRef> && !pointsToConst<IOHIDDeviceRef>);
// Both references name the same struct, apart from const. That lets a mutable dictionary go where
// a CFDictionaryRef is wanted, as in IOHIDManagerSetDeviceMatching, but not the other way round.
static_assert(std::is_same_v<std::add_const_t<std::remove_pointer_t<CFMutableDictionaryRef>>,
                             std::remove_pointer_t<CFDictionaryRef>>);

// Constants.
static_assert(kCFNumberIntType == 9);
// The number type tells CFNumberCreate and CFNumberGetValue how wide the value behind their void
// pointer is, so a wrong number here would mean the wrong count of bytes read or written.
static_assert(kCFNumberSInt32Type == 3);
// decltype of an enumerator gives the enum itself, so a macro or integer constant with the right
// value would still fail here.
static_assert(std::is_same_v<decltype(kCFRunLoopRunFinished), CFRunLoopRunResult>);
static_assert(std::is_same_v<decltype(kCFRunLoopRunHandledSource), CFRunLoopRunResult>);
// The results start at 1, so a zero matches none of them.
static_assert(kCFRunLoopRunFinished == 1);
static_assert(kCFRunLoopRunStopped == 2);
static_assert(kCFRunLoopRunTimedOut == 3);
static_assert(kCFRunLoopRunHandledSource == 4);
static_assert(kIOHIDReportTypeInput == 0);
static_assert(kIOHIDReportTypeOutput == 1);
static_assert(kIOHIDReportTypeFeature == 2);
static_assert(kIOHIDOptionsTypeNone == 0);
static_assert(kIOHIDOptionsTypeSeizeDevice == 1);
// remove_cv_t accepts both a macro that expands to an int and a const int variable.
static_assert(std::is_same_v<std::remove_cv_t<decltype(kIOReturnSuccess)>, IOReturn>);
static_assert(static_cast<unsigned>(kIOReturnSuccess) == 0u);
// The literal is above the largest int and so is unsigned; the cast brings the constant to the
// same type. As an IOReturn this one is -536870212.
static_assert(static_cast<unsigned>(kIOReturnError) == 0xE00002BCu);
static_assert(static_cast<unsigned>(kIOReturnNoDevice) == 0xE00002C0u);
static_assert(static_cast<unsigned>(kIOReturnNotPrivileged) == 0xE00002C1u);
static_assert(static_cast<unsigned>(kIOReturnBadArgument) == 0xE00002C2u);
static_assert(static_cast<unsigned>(kIOReturnExclusiveAccess) == 0xE00002C5u);
static_assert(static_cast<unsigned>(kIOReturnNotOpen) == 0xE00002CDu);
static_assert(static_cast<unsigned>(kIOReturnTimeout) == 0xE00002D6u);
static_assert(static_cast<unsigned>(kIOReturnOffline) == 0xE00002D7u);
static_assert(static_cast<unsigned>(kIOReturnNotAttached) == 0xE00002D9u);
static_assert(static_cast<unsigned>(kIOReturnNotPermitted) == 0xE00002E2u);
// Unlike the codes above, this one fits an int and is positive, 268435459, so a test for negative
// results would miss it as a failure.
static_assert(MACH_SEND_INVALID_DEST == 0x10000003);
static_assert(kIOReturnTimeout < 0 && kIOReturnNotAttached < 0);
// decltype of a bare name keeps the declared const, so the constant pointer itself must be const,
// not only what it points to.
static_assert(std::is_same_v<decltype(kCFAllocatorDefault), const CFAllocatorRef>);
static_assert(std::is_same_v<decltype(kCFRunLoopDefaultMode), const CFRunLoopMode>);
// The address is what a dictionary is created with, so the name must be a const struct object; a
// pointer variable would give a pointer to a pointer here.
static_assert(std::is_same_v<decltype(&kCFTypeDictionaryKeyCallBacks), const CFDictionaryKeyCallBacks*>);
static_assert(std::is_same_v<decltype(&kCFTypeDictionaryValueCallBacks), const CFDictionaryValueCallBacks*>);
// Inside decltype the macro is not evaluated, so no string is made.
static_assert(std::is_same_v<decltype(CFSTR("VendorID")), CFStringRef>);
static_assert(std::is_enum_v<IOHIDReportType>);

// The dictionary callbacks carry Apple's fields, with Apple's callback types.
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::version), CFIndex>);
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::retain), const void* (*)(CFAllocatorRef, const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::release), void (*)(CFAllocatorRef, const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::copyDescription), CFStringRef (*)(const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::equal), Boolean (*)(const void*, const void*)>);
// Keys are hashed and values are not, so the value callbacks below have no counterpart to this
// field.
static_assert(std::is_same_v<decltype(CFDictionaryKeyCallBacks::hash), CFHashCode (*)(const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryValueCallBacks::version), CFIndex>);
static_assert(
    std::is_same_v<decltype(CFDictionaryValueCallBacks::retain), const void* (*)(CFAllocatorRef, const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryValueCallBacks::release), void (*)(CFAllocatorRef, const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryValueCallBacks::copyDescription), CFStringRef (*)(const void*)>);
static_assert(std::is_same_v<decltype(CFDictionaryValueCallBacks::equal), Boolean (*)(const void*, const void*)>);

// Property keys: Apple's names, each a string literal, as CFSTR needs (gluing fails on anything else).
static_assert(std::string_view(kIOHIDVendorIDKey) == "VendorID");
static_assert(std::string_view(kIOHIDProductIDKey) == "ProductID");
static_assert(std::string_view(kIOHIDPrimaryUsagePageKey) == "PrimaryUsagePage");
static_assert(std::string_view(kIOHIDMaxInputReportSizeKey) == "MaxInputReportSize");
static_assert(std::string_view(kIOHIDMaxOutputReportSizeKey) == "MaxOutputReportSize");
// Adjacent literals join into one array, and sizeof counts its closing zero: "VendorID" gives 9 on
// both sides. A const char* variable would pass the comparison of text above but could not be
// joined.
static_assert(sizeof("" kIOHIDVendorIDKey "") == sizeof("VendorID"));
static_assert(sizeof("" kIOHIDProductIDKey "") == sizeof("ProductID"));
static_assert(sizeof("" kIOHIDPrimaryUsagePageKey "") == sizeof("PrimaryUsagePage"));
static_assert(sizeof("" kIOHIDMaxInputReportSizeKey "") == sizeof("MaxInputReportSize"));
static_assert(sizeof("" kIOHIDMaxOutputReportSizeKey "") == sizeof("MaxOutputReportSize"));
static_assert(std::string_view(kIOHIDProductKey) == "Product");
static_assert(std::string_view(kIOHIDSerialNumberKey) == "SerialNumber");
static_assert(std::string_view(kIOHIDLocationIDKey) == "LocationID");
static_assert(sizeof("" kIOHIDProductKey "") == sizeof("Product"));
static_assert(sizeof("" kIOHIDSerialNumberKey "") == sizeof("SerialNumber"));
static_assert(sizeof("" kIOHIDLocationIDKey "") == sizeof("LocationID"));
static_assert(std::is_same_v<decltype(CFSTR(kIOHIDVendorIDKey)), CFStringRef>);

// Prototypes, in Apple's parameter order.
using ReportCallback = void (*)(void*, int, void*, IOHIDReportType, uint32_t, uint8_t*, long);
// The alias spells out plain types, so a change to any typedef behind the callback shows here; the
// last three parameters are the report ID, its bytes and their length.
static_assert(std::is_same_v<IOHIDReportCallback, ReportCallback>);
static_assert(std::is_same_v<IOHIDCallback, void (*)(void*, int, void*)>);

// Taking the address calls nothing. The match is exact in return type, parameters and noexcept,
// which has been part of a function's type since C++17.
static_assert(std::is_same_v<decltype(&IOHIDManagerCreate), IOHIDManagerRef (*)(CFAllocatorRef, unsigned int)>);
static_assert(std::is_same_v<decltype(&IOHIDManagerSetDeviceMatching), void (*)(IOHIDManagerRef, CFDictionaryRef)>);
// By CoreFoundation's naming rule a Copy or Create call hands over a reference the caller must
// release.
static_assert(std::is_same_v<decltype(&IOHIDManagerCopyDevices), CFSetRef (*)(IOHIDManagerRef)>);
static_assert(std::is_same_v<decltype(&IOHIDDeviceOpen), int (*)(IOHIDDeviceRef, unsigned int)>);
static_assert(std::is_same_v<decltype(&IOHIDDeviceClose), int (*)(IOHIDDeviceRef, unsigned int)>);
// A Get call leaves ownership where it was, and the untyped result has to be told apart with
// CFGetTypeID before it is cast.
static_assert(std::is_same_v<decltype(&IOHIDDeviceGetProperty), const void* (*)(IOHIDDeviceRef, CFStringRef)>);
// The buffer is not const because reports are written into it, so it must outlive the
// registration.
static_assert(std::is_same_v<decltype(&IOHIDDeviceRegisterInputReportCallback),
                             void (*)(IOHIDDeviceRef, uint8_t*, long, ReportCallback, void*)>);
static_assert(std::is_same_v<decltype(&IOHIDDeviceRegisterRemovalCallback),
                             void (*)(IOHIDDeviceRef, void (*)(void*, int, void*), void*)>);
static_assert(
    std::is_same_v<decltype(&IOHIDDeviceScheduleWithRunLoop), void (*)(IOHIDDeviceRef, CFRunLoopRef, CFStringRef)>);
static_assert(
    std::is_same_v<decltype(&IOHIDDeviceUnscheduleFromRunLoop), void (*)(IOHIDDeviceRef, CFRunLoopRef, CFStringRef)>);
static_assert(std::is_same_v<decltype(&IOHIDDeviceSetReport),
                             int (*)(IOHIDDeviceRef, IOHIDReportType, long, const uint8_t*, long)>);
// The double is the timeout, and the callback is the report form, not the shorter IOHIDCallback
// used for removal.
static_assert(std::is_same_v<decltype(&IOHIDDeviceSetReportWithCallback),
                             int (*)(IOHIDDeviceRef, IOHIDReportType, long, const uint8_t*, long, double,
                                     ReportCallback, void*)>);
static_assert(std::is_same_v<decltype(&CFDictionaryCreateMutable),
                             CFMutableDictionaryRef (*)(CFAllocatorRef, long, const CFDictionaryKeyCallBacks*,
                                                        const CFDictionaryValueCallBacks*)>);
static_assert(
    std::is_same_v<decltype(&CFDictionarySetValue), void (*)(CFMutableDictionaryRef, const void*, const void*)>);
// The value comes as const void*, so the compiler cannot check that it fits the CFNumberType given
// with it.
static_assert(std::is_same_v<decltype(&CFNumberCreate), CFNumberRef (*)(CFAllocatorRef, CFNumberType, const void*)>);
static_assert(std::is_same_v<decltype(&CFNumberGetValue), unsigned char (*)(CFNumberRef, CFNumberType, void*)>);
static_assert(std::is_same_v<decltype(&CFGetTypeID), unsigned long (*)(const void*)>);
static_assert(std::is_same_v<decltype(&CFNumberGetTypeID), unsigned long (*)()>);
static_assert(std::is_same_v<decltype(&CFStringGetTypeID), unsigned long (*)()>);
static_assert(
    std::is_same_v<decltype(&CFStringCreateWithCString), CFStringRef (*)(CFAllocatorRef, const char*, unsigned int)>);
// The long is the buffer size, closing zero included; a text that does not fit gives a zero
// result, not a shortened success.
static_assert(std::is_same_v<decltype(&CFStringGetCString), unsigned char (*)(CFStringRef, char*, long, unsigned int)>);
static_assert(std::is_same_v<decltype(&CFSetGetCount), long (*)(CFSetRef)>);
// No size is passed, so the array must have room for as many entries as CFSetGetCount reports.
static_assert(std::is_same_v<decltype(&CFSetGetValues), void (*)(CFSetRef, const void**)>);
// The result is untyped, so a caller who wants the typed reference keeps the one passed in.
static_assert(std::is_same_v<decltype(&CFRetain), const void* (*)(const void*)>);
static_assert(std::is_same_v<decltype(&CFRelease), void (*)(const void*)>);
static_assert(std::is_same_v<decltype(&CFRunLoopGetCurrent), CFRunLoopRef (*)()>);
// The last argument asks for a return after one handled source; with 0 the loop runs on until the
// seconds are over, unless it is stopped or has nothing left to wait for.
static_assert(
    std::is_same_v<decltype(&CFRunLoopRunInMode), CFRunLoopRunResult (*)(CFStringRef, double, unsigned char)>);
static_assert(std::is_same_v<decltype(&CFAbsoluteTimeGetCurrent), double (*)()>);

}  // namespace

// Stand-in declarations of the CoreFoundation calls the tool makes, with the
// names, parameter order and underlying types of Apple's, so that code written
// against them compiles against the real framework unchanged.
#pragma once

#include <cstdint>

using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFTimeInterval = double;
using CFAbsoluteTime = double;
using CFHashCode = unsigned long;
using SInt32 = int;
using UInt32 = unsigned int;
using CFStringEncoding = UInt32;

using CFTypeRef = const void*;
struct KxCFString;
struct KxCFNumber;
struct KxCFSet;
struct KxCFDictionary;
struct KxCFAllocator;
struct KxCFRunLoop;
using CFStringRef = const KxCFString*;
using CFNumberRef = const KxCFNumber*;
using CFSetRef = const KxCFSet*;
using CFDictionaryRef = const KxCFDictionary*;
using CFMutableDictionaryRef = KxCFDictionary*;
using CFAllocatorRef = const KxCFAllocator*;
using CFRunLoopRef = KxCFRunLoop*;
using CFRunLoopMode = CFStringRef;

enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberIntType = 9,
};

// The one encoding the tool uses.
enum : CFStringEncoding {
  kCFStringEncodingUTF8 = 0x08000100,
};

// What CFRunLoopRunInMode returns: an enum on SInt32, as CF_ENUM makes it.
enum CFRunLoopRunResult : SInt32 {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

using CFDictionaryRetainCallBack = const void* (*)(CFAllocatorRef allocator, const void* value);
using CFDictionaryReleaseCallBack = void (*)(CFAllocatorRef allocator, const void* value);
using CFDictionaryCopyDescriptionCallBack = CFStringRef (*)(const void* value);
using CFDictionaryEqualCallBack = Boolean (*)(const void* value1, const void* value2);
using CFDictionaryHashCallBack = CFHashCode (*)(const void* value);

// The stand-in's dictionaries take only the CF type callbacks below (or none),
// and know them by their address; the fields are there as Apple declares them.
struct CFDictionaryKeyCallBacks {
  CFIndex version;
  CFDictionaryRetainCallBack retain;
  CFDictionaryReleaseCallBack release;
  CFDictionaryCopyDescriptionCallBack copyDescription;
  CFDictionaryEqualCallBack equal;
  CFDictionaryHashCallBack hash;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
  CFDictionaryRetainCallBack retain;
  CFDictionaryReleaseCallBack release;
  CFDictionaryCopyDescriptionCallBack copyDescription;
  CFDictionaryEqualCallBack equal;
};

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// A constant string that lives for the whole process; retain and release leave it alone.
CFStringRef kx20ConstantString(const char* text);
#define CFSTR(text) kx20ConstantString("" text "")

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFTypeID CFNumberGetTypeID();
CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* cStr, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);

CFIndex CFSetGetCount(CFSetRef set);
void CFSetGetValues(CFSetRef set, const void** values);

CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

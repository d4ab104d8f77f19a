// The driver kit's own declarations (mingw-w64's kit headers), for the Windows build of the driver.
// The platform headers include this one instead of their Linux declarations when ORB_KIT is set.
//
// The kit headers are written for C; the frictions they meet in C++ are handled here, never by
// editing them:
//  - wdm.h defines InterlockedBitTestAndSet/Reset itself while the compiler's intrin.h declares the
//    same names as intrinsics: the intrinsic versions are marked as already defined.
//  - ksmedia.h uses TCHAR, which only the user-mode headers define: the kernel's strings are wide.
//  - strmini.h and usbdlib.h declare C functions without extern "C": they are read inside one.
//  - strmini.h's unscoped STREAM_PRIORITY enumerators (Low, Dispatch, High) would take names the
//    driver's own functions use: Dispatch is renamed while the header is read.
// Names of newer kits that mingw-w64's lack follow at the end, with the kit's values.
#pragma once

#if !defined(_AMD64_) && defined(__x86_64__)
#define _AMD64_ 1
#endif

#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset

#include <ddk/ntddk.h>
#include <windef.h>
#include <ks.h>
typedef WCHAR TCHAR;
#include <ksmedia.h>
#include <usbdi.h>
extern "C" {
#define Dispatch OrbKitDispatchPriority
#include <ddk/strmini.h>
#undef Dispatch
#include <ddk/usbdlib.h>
}

#ifndef XSTATE_MASK_AVX
#define XSTATE_MASK_AVX (1ULL << XSTATE_GSSE)
#endif
#ifndef RTL_QUERY_REGISTRY_TYPECHECK
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#endif

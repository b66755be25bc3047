// What differs by the architecture the image runs on: the name it goes by
// on removable media, the suffix of its boot file (\EFI\BOOT\BOOTX64.EFI)
// and of our images, what its memory lets the table reader touch, and
// whether it divides 64 bits: IA32 would need the compiler's run-time
// library for that, which the images do not have.
//
// PCs always map their first MiB, and older firmware keeps an RSDP there,
// often in no region of the memory map. On AArch64 an unaligned load faults
// in memory that is not mapped cacheable, and XSDT entries are unaligned.
#pragma once
#include "firmware/Uefi.h"

// x86-64 compilers align every array of 16 bytes or more to 16, for vector
// instructions the images never use: an array marked so is laid where it
// falls, as on the other architectures. For constant tables and texts.
#define UNPADDED [[gnu::aligned(1)]]

#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
#define ARCHITECTURE_NAME u"X64"
#else
#define ARCHITECTURE_NAME u"IA32"
#endif
constexpr UINT64 ALWAYS_MAPPED_END = 0x100000;
constexpr bool NEEDS_WRITE_BACK = false;
constexpr bool DIVIDES_64_BITS = sizeof(VOID *) == 8;
#elif defined(__aarch64__)
#define ARCHITECTURE_NAME u"AA64"
constexpr UINT64 ALWAYS_MAPPED_END = 0;
constexpr bool NEEDS_WRITE_BACK = true;
constexpr bool DIVIDES_64_BITS = true;
#else
#error "an architecture UEFI runs on: IA32, X64 or AArch64"
#endif

// The name the running architecture goes by on removable media: the suffix
// of its boot file (\EFI\BOOT\BOOTX64.EFI) and of our images.
#pragma once

#if defined(__x86_64__)
#define ARCHITECTURE_NAME u"X64"
#elif defined(__i386__)
#define ARCHITECTURE_NAME u"IA32"
#elif defined(__aarch64__)
#define ARCHITECTURE_NAME u"AA64"
#else
#error "an architecture UEFI runs on: IA32, X64 or AArch64"
#endif

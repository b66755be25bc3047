// Placeholder until the capture lands: the image builds and says so.
#include "firmware/Application.h"

extern "C" EFI_STATUS UefiMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_UNSUPPORTED; }

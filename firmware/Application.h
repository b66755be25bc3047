// The application's own entry: defined by the application, called once by
// start-up with the shell's argument list. Its result is the exit status.
#pragma once
#include "firmware/Uefi.h"

extern "C" int main(int Argc, CHAR16 **Argv);

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
  clang-19 lld-19            # the images: freestanding C++ for UEFI, PE32 and PE32+ linker
  g++-multilib googletest    # host tests: Linux i386 and x86-64 builds against GoogleTest
  libclang-rt-19-dev         # fuzz targets: libFuzzer and clang's sanitizers
  llvm-19                    # make fuzz-coverage: llvm-profdata-19 and llvm-cov-19
  binutils                   # objcopy, for the host build's symbol renaming
  qemu-system-x86 ovmf-ia32  # real firmware: OVMF IA32 and ...
  ovmf                       # ... OVMF X64, each with its UEFI Shell
  qemu-system-arm qemu-efi-aarch64  # AAVMF, the AArch64 firmware, with its shell
  u-boot-qemu                # U-Boot for the three machines, a second UEFI
  mtools acpica-tools        # FAT volumes for the guest, iasl for the saved DSDT
  dmidecode device-tree-compiler  # the saved SMBIOS tables and device tree, read back
  fdisk uefitool-cli         # the USB stick: its GPT, and the shells taken out of the firmware
  python3 make               # the guest harness and the build itself
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

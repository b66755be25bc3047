#!/usr/bin/env bash
# Installs the Debian packages that the given make goals need, if any is
# missing: `tools/install-deps.sh usb` what building the stick needs, with
# no goal (CI) or a goal not named below everything the build and the tests
# need. Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

# The packages, in groups by what they are for.
images=(
  make                       # the build itself
  clang-19 lld-19            # freestanding C++ for UEFI, PE32 and PE32+ linker
)
python=(
  python3                    # the stick's builder, the guest harness and the tests
)
stick=(
  mtools fdisk               # the stick's FAT32 volume and its GPT (sfdisk)
  uefitool-cli               # UEFIExtract, which takes each shell out of ...
  ovmf-ia32 ovmf qemu-efi-aarch64  # ... OVMF IA32, OVMF X64 and AAVMF
)
guests=(
  qemu-system-x86 qemu-system-arm  # QEMU for the x86 and the ARM machines
  u-boot-qemu                # U-Boot for the three machines, a second UEFI
  acpica-tools               # iasl and acpixtract, on what the guests saved
)
readers=(
  dmidecode device-tree-compiler  # the saved SMBIOS tables and device tree, read back
  swtpm swtpm-tools tpm2-tools  # a TPM 2.0 for the guests, and the saved log and PCRs read back
  efitools openssl           # the saved Secure Boot databases and certificates, read back
  sbsigntool                 # AcpiCapture signed for the firmware's enforcing Secure Boot
)
host=(
  g++-multilib googletest    # host tests: Linux i386 and x86-64 builds against GoogleTest
  binutils                   # objcopy, for the host build's symbol renaming
)
fuzz=(
  libclang-rt-19-dev         # fuzz targets: libFuzzer and clang's sanitizers
  llvm-19                    # make fuzz-coverage: llvm-profdata-19 and llvm-cov-19
)

# What each make goal needs. make run and make try-usb boot the firmware the
# shells come from, so they take the stick's packages too.
groups_for() {
  case "$1" in
    all) echo images ;;
    usb) echo images python stick ;;
    run | try-usb) echo images python stick guests ;;
    host-test) echo host ;;
    harness-test) echo python readers ;;
    clean) ;;
    *) echo images python stick guests readers host fuzz ;;
  esac
}

[ $# -eq 0 ] && set -- everything
wanted=()
for goal in "$@"; do
  for group in $(groups_for "$goal"); do
    declare -n members="$group"
    wanted+=("${members[@]}")
  done
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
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

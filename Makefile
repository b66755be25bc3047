# AcpiReport: the UEFI application for IA32, X64 and AArch64, its host tests
# and its firmware tests.
#   make                build the three images and print their sizes
#   make run [ARCH=x64] boot one in its firmware under QEMU and show the report
#   make usb            build/AcpiReport-usb.img, a USB stick that runs the report
#   make test           host tests, then the tests on real firmware
#   make bench          size and speed figures

# Builds run in parallel on every core.
MAKEFLAGS += -j$(shell nproc)

BUILD := build
IMAGE_LIMIT := 6144

# The architectures, by the suffix the firmware world gives their images
# (BOOTIA32.EFI, BOOTX64.EFI, BOOTAA64.EFI): what each one's image is called,
# what clang and lld-link make it for, and the code generation it needs.
ARCHS := ia32 x64 aa64
ARCH ?= ia32
IMAGE_ia32 := $(BUILD)/AcpiReportIa32.efi
IMAGE_x64 := $(BUILD)/AcpiReportX64.efi
IMAGE_aa64 := $(BUILD)/AcpiReportAa64.efi
TARGET_ia32 := i686-unknown-windows
TARGET_x64 := x86_64-unknown-windows
TARGET_aa64 := aarch64-unknown-windows
MACHINE_ia32 := x86
MACHINE_x64 := x64
MACHINE_aa64 := arm64
# The image computes no floating point; keeping vector registers out of its
# copies too leaves the firmware's floating-point state untouched.
CODEGEN_ia32 := -mno-sse
CODEGEN_x64 := -mno-sse
CODEGEN_aa64 := -mgeneral-regs-only
IMAGES := $(foreach arch,$(ARCHS),$(IMAGE_$(arch)))
# The stick carries every image, with the UEFI Shell of each architecture.
STICK := $(BUILD)/AcpiReport-usb.img

PRODUCT_SOURCES := $(wildcard firmware/*.cpp report/*.cpp)
# The host tests link the C library's memset and memcpy instead.
IMAGE_ONLY_SOURCES := firmware/CompilerSupport.cpp
HOST_PRODUCT_SOURCES := $(filter-out $(IMAGE_ONLY_SOURCES),$(PRODUCT_SOURCES))
TEST_SOURCES := $(wildcard tests/host/*.cpp)

WARNINGS := -Wall -Wextra -Werror
PRODUCT_FLAGS := -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -I.

EFI_CXX := clang-19
EFI_LINK := lld-link-19
EFI_CXXFLAGS := $(PRODUCT_FLAGS) $(WARNINGS) -Os -fno-stack-protector -mno-stack-arg-probe \
  -fno-asynchronous-unwind-tables -MMD -MP
# Read-only data shares the code section: one section less to pad to 512 bytes.
EFI_LDFLAGS := /nologo /subsystem:efi_application /entry:EfiMain /nodefaultlib \
  /dynamicbase /opt:ref /opt:icf /merge:.rdata=.text

# The host tests run the same sources on Linux, as i386 and as x86-64.
HOST_WIDTHS := 32 64
HOST_CXX := g++
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Product objects get -O1 as well, to be built much as in use; the tests
# themselves get -O0, which halves the time they take to compile.
HOST_CXXFLAGS := -g $(SANITIZE) $(WARNINGS) -MMD -MP
GTEST := /usr/src/googletest/googletest
GTEST_FLAGS := -O1 -std=c++17 -isystem $(GTEST)/include -I$(GTEST)
HOST_TESTS := $(foreach width,$(HOST_WIDTHS),$(BUILD)/host$(width)/HostTests)

# Each main of the product meets another main in the test program, so the
# host objects rename it: the report's main is called by the tests as
# ReportMain, and start-up calls the tests' StartupTestMain.
HOST_RENAME_report/Report := --redefine-sym main=ReportMain
HOST_RENAME_firmware/Entry := --redefine-sym main=StartupTestMain

.PHONY: all deps run usb test host-test firmware-test bench clean
.DEFAULT_GOAL := all

all: $(IMAGES)
	@$(foreach image,$(IMAGES),echo "$(image): $$(stat -c %s $(image)) bytes (limit $(IMAGE_LIMIT))";)

deps:
	@tools/install-deps.sh

# One image: objects in build/efi/ARCH/, linked for its machine.
define IMAGE_RULES
$(1)_OBJECTS := $$(PRODUCT_SOURCES:%.cpp=$$(BUILD)/efi/$(1)/%.o)

$$(IMAGE_$(1)): $$($(1)_OBJECTS) Makefile | deps
	$$(EFI_LINK) $$(EFI_LDFLAGS) /machine:$$(MACHINE_$(1)) /out:$$@ $$($(1)_OBJECTS)

$$($(1)_OBJECTS): $$(BUILD)/efi/$(1)/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(EFI_CXX) --target=$$(TARGET_$(1)) $$(CODEGEN_$(1)) $$(EFI_CXXFLAGS) -c $$< -o $$@

-include $$($(1)_OBJECTS:.o=.d)
endef
$(foreach arch,$(ARCHS),$(eval $(call IMAGE_RULES,$(arch))))

# One host test program: objects and GoogleTest in build/hostWIDTH/.
define HOST_RULES
HOST$(1)_PRODUCT_OBJECTS := $$(HOST_PRODUCT_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o)
HOST$(1)_TEST_OBJECTS := $$(TEST_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o)
HOST$(1)_GTEST := $$(BUILD)/host$(1)/gtest/libgtest.a

$$(HOST$(1)_PRODUCT_OBJECTS): $$(BUILD)/host$(1)/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) -m$(1) $$(HOST_CXXFLAGS) -O1 $$(PRODUCT_FLAGS) -c $$< -o $$@
	$$(if $$(HOST_RENAME_$$*),objcopy $$(HOST_RENAME_$$*) $$@)

$$(HOST$(1)_TEST_OBJECTS): $$(BUILD)/host$(1)/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) -m$(1) $$(HOST_CXXFLAGS) -O0 -std=c++20 -I. -isystem $$(GTEST)/include -c $$< -o $$@

$$(BUILD)/host$(1)/gtest/%.o: $$(GTEST)/src/%.cc | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) -m$(1) $$(GTEST_FLAGS) -c $$< -o $$@

$$(HOST$(1)_GTEST): $$(BUILD)/host$(1)/gtest/gtest-all.o $$(BUILD)/host$(1)/gtest/gtest_main.o
	ar rcs $$@ $$^

$$(BUILD)/host$(1)/HostTests: $$(HOST$(1)_PRODUCT_OBJECTS) $$(HOST$(1)_TEST_OBJECTS) $$(HOST$(1)_GTEST)
	$$(HOST_CXX) -m$(1) $$(SANITIZE) -o $$@ $$^ -lpthread

-include $$(HOST$(1)_PRODUCT_OBJECTS:.o=.d) $$(HOST$(1)_TEST_OBJECTS:.o=.d)
endef
$(foreach width,$(HOST_WIDTHS),$(eval $(call HOST_RULES,$(width))))

usb: $(STICK)

$(STICK): $(IMAGES) $(wildcard tools/usb/*.py tools/usb/*.nsh tools/usb/*.TXT) | deps
	python3 tools/usb/stick.py $@ $(IMAGES)

host-test: $(HOST_TESTS)
	@$(foreach tests,$(HOST_TESTS),echo "$(tests)" && $(tests) --gtest_brief=1 &&) true

firmware-test: all $(STICK)
	python3 tests/firmware/run_tests.py $(BUILD)

# Everything is built first, in parallel; the layers then run in turn.
test: $(HOST_TESTS) all $(STICK)
	@$(foreach tests,$(HOST_TESTS),echo "$(tests)" && $(tests) --gtest_brief=1 &&) true
	python3 tests/firmware/run_tests.py $(BUILD)

run: all
	python3 tools/run.py $(ARCH) $(IMAGE_$(ARCH))

bench: all $(HOST_TESTS)
	python3 tools/bench.py $(IMAGE_LIMIT) $(IMAGES)

clean:
	rm -rf $(BUILD)

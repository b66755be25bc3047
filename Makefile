# AcpiReport and AcpiCapture: the UEFI applications for IA32, X64 and
# AArch64, their host tests and their firmware tests.
#   make                build the six images and print their sizes
#   make run [ARCH=x64] boot one in its firmware under QEMU and show the report
#   make usb            build/AcpiReport-usb.img, a USB stick that runs the report,
#                       and build/SHA256SUMS
#   make try-usb [ARCH=uboot-x64] boot that stick in QEMU, results to build/usb-results/
#   make test           host tests, then the tests on real firmware
#   make bench          size and speed figures

# Builds run in parallel on every core.
MAKEFLAGS += -j$(shell nproc)

BUILD := build

# The applications: the files each one links besides the shared ones, and
# the size each image is to stay within.
# Launcher is the stick's boot file, which starts the stick's shell.
APPS := AcpiReport AcpiCapture Launcher
# The files of a folder and its subfolders in the order of their names, not
# of their paths: the link order sets an image's bytes, and so moving a file
# into a subfolder leaves every image as it was.
BY_NAME = $(foreach key,$(sort $(foreach file,$(1),$(notdir $(file))@$(file))),$(word 2,$(subst @, ,$(key))))
SOURCES_AcpiReport := firmware/ShellEntry.cpp $(wildcard report/*.cpp)
SOURCES_AcpiCapture := firmware/UefiEntry.cpp $(call BY_NAME,$(wildcard capture/*.cpp capture/*/*.cpp))
SOURCES_Launcher := firmware/UefiEntry.cpp $(wildcard launcher/*.cpp)
LIMIT_AcpiReport := 6144
LIMIT_AcpiCapture := 24576
LIMIT_Launcher := 4096
ENTRY_SOURCES := firmware/ShellEntry.cpp firmware/UefiEntry.cpp
SHARED_SOURCES := $(filter-out $(ENTRY_SOURCES),$(call BY_NAME,$(wildcard firmware/*.cpp firmware/*/*.cpp))) \
  $(wildcard acpi/*.cpp)

# The architectures, by the suffix the firmware world gives their images
# (BOOTIA32.EFI, BOOTX64.EFI, BOOTAA64.EFI): what each application's image is
# called there, what clang and lld-link make it for, and the code generation
# it needs.
ARCHS := ia32 x64 aa64
ARCH ?= ia32
SUFFIX_ia32 := Ia32
SUFFIX_x64 := X64
SUFFIX_aa64 := Aa64
TARGET_ia32 := i686-unknown-windows
TARGET_x64 := x86_64-unknown-windows
# For AArch64 the GNU environment: the Microsoft one aligns every constant
# of 8 bytes or more to 8, as its compiler does, which pads AcpiCapture's
# strings with nearly 500 bytes. Both call as the firmware does.
TARGET_aa64 := aarch64-unknown-windows-gnu
MACHINE_ia32 := x86
MACHINE_x64 := x64
MACHINE_aa64 := arm64
# The image computes no floating point; keeping vector registers out of its
# copies too leaves the firmware's floating-point state untouched.
CODEGEN_ia32 := -mno-sse
CODEGEN_x64 := -mno-sse
CODEGEN_aa64 := -mgeneral-regs-only
IMAGE = $(BUILD)/$(1)$(SUFFIX_$(2)).efi
IMAGES := $(foreach app,$(APPS),$(foreach arch,$(ARCHS),$(call IMAGE,$(app),$(arch))))
# The stick carries every image, with the UEFI Shell of each architecture.
STICK := $(BUILD)/AcpiReport-usb.img

PRODUCT_SOURCES := $(sort $(SHARED_SOURCES) $(foreach app,$(APPS),$(SOURCES_$(app))))
# The host tests link the C library's memset and memcpy instead.
IMAGE_ONLY_SOURCES := firmware/CompilerSupport.cpp
HOST_PRODUCT_SOURCES := $(filter-out $(IMAGE_ONLY_SOURCES),$(PRODUCT_SOURCES))
TEST_SOURCES := $(wildcard tests/host/*.cpp)

WARNINGS := -Wall -Wextra -Werror
PRODUCT_FLAGS := -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -I.

EFI_CXX := clang-19
EFI_LINK := lld-link-19
# Link-time optimisation lets the linker drop and fold across files: about
# a tenth of each image.
EFI_CXXFLAGS := -flto $(PRODUCT_FLAGS) $(WARNINGS) -Oz -fno-stack-protector -mno-stack-arg-probe \
  -ffunction-sections -fdata-sections \
  -fno-asynchronous-unwind-tables -MMD -MP
# Read-only data shares the code section: one section less to pad to 512 bytes.
# A fixed time stamp makes two builds of one tree the same image, so that a
# stick can be checked against a published build; /Brepro would do it with
# a debug directory, 28 bytes more.
EFI_LDFLAGS := /nologo /subsystem:efi_application /entry:EfiMain /nodefaultlib \
  /dynamicbase /opt:ref /opt:icf /merge:.rdata=.text /timestamp:0

# The host tests run the same sources on Linux, as i386 and as x86-64. clang
# builds them as it builds the fuzz targets, so that one object serves both:
# the fuzz targets link the host tests' product objects, fakes and
# GoogleTest. clang also compiles the tests in half the time g++ takes.
HOST_WIDTHS := 32 64
HOST_CXX := clang++-19
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# lld links the host tests and the fuzz targets in a third of the time GNU
# ld takes.
HOST_LINK := -fuse-ld=lld
# Product objects get -O1 as well, to be built much as in use, and the
# fuzzer's coverage counters, which the host tests do not read; the tests
# themselves and GoogleTest get -O0, which halves the time they take to
# compile (GoogleTest in a third) and leaves the fuzz targets as quick.
# Line tables (-g1) are all a sanitizer's report needs, at two thirds of
# the compile time full debug information takes.
HOST_CXXFLAGS := -g1 $(SANITIZE) $(WARNINGS) -MMD -MP
HOST_PRODUCT_FLAGS := $(HOST_CXXFLAGS) -O1 -fsanitize=fuzzer-no-link $(PRODUCT_FLAGS)
GTEST := /usr/src/googletest/googletest
# C++20 as the tests: the precompiled header's object calls GoogleTest's
# printers of char8_t text, which only a C++20 build of it has.
GTEST_FLAGS := -O0 -std=c++20 -isystem $(GTEST)/include -I$(GTEST)
HOST_TESTS := $(foreach width,$(HOST_WIDTHS),$(BUILD)/host$(width)/HostTests)
# g++ compiles the product too, for its warnings: objects linked nowhere.
GCC_CXX := g++

# The host test program links the three applications and both start-ups,
# and GoogleTest's own main, so the host objects rename what would clash: the
# tests call the applications as ReportMain, CaptureMain and LauncherMain and the
# start-ups as ShellEfiMain and UefiEfiMain, which call the tests'
# StartupTestMain and StartupTestUefiMain.
HOST_RENAME_report/Report := --redefine-sym main=ReportMain
HOST_RENAME_capture/Capture := --redefine-sym UefiMain=CaptureMain
HOST_RENAME_launcher/Launcher := --redefine-sym UefiMain=LauncherMain
HOST_RENAME_firmware/ShellEntry := --redefine-sym main=StartupTestMain \
  --redefine-sym EfiMain=ShellEfiMain
HOST_RENAME_firmware/UefiEntry := --redefine-sym UefiMain=StartupTestUefiMain \
  --redefine-sym EfiMain=UefiEfiMain

.PHONY: all deps run usb try-usb test test-build host-test harness-test firmware-test fuzz \
  fuzz-coverage bench clean
.DEFAULT_GOAL := all

all: $(IMAGES)
	@$(foreach app,$(APPS),$(foreach arch,$(ARCHS),echo "$(call IMAGE,$(app),$(arch)): \
	  $$(stat -c %s $(call IMAGE,$(app),$(arch))) bytes (limit $(LIMIT_$(app)))";))

# What the goals given need, and no more: `make usb` installs no QEMU.
deps:
	@tools/install-deps.sh $(or $(MAKECMDGOALS),all)

# One architecture's objects, in build/efi/ARCH/.
define OBJECT_RULES
$(1)_OBJECTS := $$(PRODUCT_SOURCES:%.cpp=$$(BUILD)/efi/$(1)/%.o)

$$($(1)_OBJECTS): $$(BUILD)/efi/$(1)/%.o: %.cpp Makefile | deps
	@mkdir -p $$(@D)
	$$(EFI_CXX) --target=$$(TARGET_$(1)) $$(CODEGEN_$(1)) $$(EFI_CXXFLAGS) -c $$< -o $$@

-include $$($(1)_OBJECTS:.o=.d)
endef
$(foreach arch,$(ARCHS),$(eval $(call OBJECT_RULES,$(arch))))

# One application's image for one architecture: its own files and the
# shared ones, linked for the architecture's machine.
define IMAGE_RULES
$(1)_$(2)_OBJECTS := $$(SHARED_SOURCES:%.cpp=$$(BUILD)/efi/$(2)/%.o) \
  $$(SOURCES_$(1):%.cpp=$$(BUILD)/efi/$(2)/%.o)

$$(call IMAGE,$(1),$(2)): $$($(1)_$(2)_OBJECTS) Makefile | deps
	$$(EFI_LINK) $$(EFI_LDFLAGS) /machine:$$(MACHINE_$(2)) /out:$$@ $$($(1)_$(2)_OBJECTS)
endef
$(foreach app,$(APPS),$(foreach arch,$(ARCHS),$(eval $(call IMAGE_RULES,$(app),$(arch)))))

# One host test program: objects and GoogleTest in build/hostWIDTH/, g++'s
# objects in build/gccWIDTH/.
define HOST_RULES
HOST$(1)_PRODUCT_OBJECTS := $$(HOST_PRODUCT_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o)
HOST$(1)_TEST_OBJECTS := $$(TEST_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o)
HOST$(1)_GTEST := $$(BUILD)/host$(1)/gtest/libgtest.a
GCC$(1)_OBJECTS := $$(HOST_PRODUCT_SOURCES:%.cpp=$$(BUILD)/gcc$(1)/%.o)
# GoogleTest's header, precompiled: most of what a test file costs to
# compile. clang refuses one built with other flags than the file's own.
# The header's inline functions and templates are compiled once, into an
# object of their own beside it, rather than into every test file.
HOST$(1)_PCH := $$(BUILD)/host$(1)/gtest.h.pch
HOST$(1)_PCH_OBJECT := $$(HOST$(1)_PCH).o
HOST$(1)_TEST_FLAGS = -m$(1) $$(HOST_CXXFLAGS) -O0 -std=c++20 -I. -isystem $$(GTEST)/include

$$(HOST$(1)_PRODUCT_OBJECTS): $$(BUILD)/host$(1)/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) -m$(1) $$(HOST_PRODUCT_FLAGS) -c $$< -o $$@
	$$(if $$(HOST_RENAME_$$*),objcopy $$(HOST_RENAME_$$*) $$@)

$$(GCC$(1)_OBJECTS): $$(BUILD)/gcc$(1)/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(GCC_CXX) -m$(1) $$(HOST_CXXFLAGS) -O1 $$(PRODUCT_FLAGS) -c $$< -o $$@

$$(HOST$(1)_PCH): $$(GTEST)/include/gtest/gtest.h Makefile | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) $$(HOST$(1)_TEST_FLAGS) -fpch-codegen -fpch-debuginfo -fpch-instantiate-templates \
	  -x c++-header -c $$< -o $$@

$$(HOST$(1)_PCH_OBJECT): $$(HOST$(1)_PCH)
	$$(HOST_CXX) -m$(1) -g1 $$(SANITIZE) -O0 -c $$< -o $$@

$$(HOST$(1)_TEST_OBJECTS): $$(BUILD)/host$(1)/%.o: %.cpp $$(HOST$(1)_PCH) | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) $$(HOST$(1)_TEST_FLAGS) -include-pch $$(HOST$(1)_PCH) -c $$< -o $$@

$$(BUILD)/host$(1)/gtest/%.o: $$(GTEST)/src/%.cc | deps
	@mkdir -p $$(@D)
	$$(HOST_CXX) -m$(1) $$(GTEST_FLAGS) -c $$< -o $$@

$$(HOST$(1)_GTEST): $$(BUILD)/host$(1)/gtest/gtest-all.o $$(BUILD)/host$(1)/gtest/gtest_main.o
	ar rcs $$@ $$^

$$(BUILD)/host$(1)/HostTests: $$(HOST$(1)_PRODUCT_OBJECTS) $$(HOST$(1)_TEST_OBJECTS) \
  $$(HOST$(1)_PCH_OBJECT) $$(HOST$(1)_GTEST) | $$(GCC$(1)_OBJECTS)
	$$(HOST_CXX) -m$(1) $$(SANITIZE) $$(HOST_LINK) -o $$@ $$^ -lpthread

-include $$(HOST$(1)_PRODUCT_OBJECTS:.o=.d) $$(HOST$(1)_TEST_OBJECTS:.o=.d) $$(HOST$(1)_PCH:.pch=.d) \
  $$(GCC$(1)_OBJECTS:.o=.d)
endef
$(foreach width,$(HOST_WIDTHS),$(eval $(call HOST_RULES,$(width))))

# libFuzzer targets: each application against a fake firmware that the
# fuzzer's input builds, and each parser on its input's bytes, for i386 and
# x86-64, under the same sanitizers. They link the host tests' objects: the
# product, which carries the coverage the fuzzer follows, the fakes, and
# GoogleTest for their expectations. Only what reads the fuzzer's input is
# built for them alone, with coverage too.
FUZZ_CXX := $(HOST_CXX)
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS := 20
# Each tests/fuzz/NameFuzz.cpp is a target.
FUZZ_NAMES := $(patsubst tests/fuzz/%Fuzz.cpp,%,$(wildcard tests/fuzz/*Fuzz.cpp))
FUZZ_PRODUCT_SOURCES := $(filter-out $(ENTRY_SOURCES),$(HOST_PRODUCT_SOURCES))
FUZZ_HOST_SOURCES := tests/host/FakeFirmware.cpp tests/host/FakeFileSystem.cpp \
  tests/host/ExactBlock.cpp tests/host/FakeTcg2.cpp tests/host/TpmBuilder.cpp \
  tests/host/SecureBootBuilder.cpp
FUZZ_SOURCES := tests/fuzz/FuzzFirmware.cpp $(wildcard tests/fuzz/model/*.cpp)
FUZZ_TARGETS := $(foreach width,$(HOST_WIDTHS),$(foreach name,$(FUZZ_NAMES),$(BUILD)/fuzz$(width)/$(name)Fuzz))
# Seeds from QEMU's own tables, which the capture scenario writes on OVMF
# X64 and AAVMF each time it passes.
FUZZ_SEEDS := $(BUILD)/fuzz-seeds
FUZZ_SEED_ARCHS := x64 aa64

define FUZZ_RULES
FUZZ$(1)_OBJECTS := $$(FUZZ_SOURCES:%.cpp=$$(BUILD)/fuzz$(1)/%.o)
FUZZ$(1)_HOST_OBJECTS := $$(FUZZ_PRODUCT_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o) \
  $$(FUZZ_HOST_SOURCES:%.cpp=$$(BUILD)/host$(1)/%.o) $$(HOST$(1)_PCH_OBJECT) \
  $$(BUILD)/host$(1)/gtest/gtest-all.o
# The targets' own code, the world and the model, at -O0 and without line
# tables: a third of the time to compile, the model's regular expressions
# above all, for a quarter fewer runs a second of the capture's target. A
# finding's report still names the product's lines, and the model says
# which of its checks failed.
FUZZ$(1)_FLAGS := -m$(1) -g0 -O0 $$(SANITIZE) -MMD -MP

FUZZ$(1)_PCH := $$(BUILD)/fuzz$(1)/FuzzStd.h.pch
$$(FUZZ$(1)_PCH): tests/fuzz/FuzzStd.h | deps
	@mkdir -p $$(@D)
	$$(FUZZ_CXX) $$(FUZZ$(1)_FLAGS) $$(WARNINGS) -std=c++20 -x c++-header -c $$< -o $$@

# The fakes and the model are no part of what the fuzzer explores: no
# coverage counters of theirs to steer it, or to slow every run.
$$(BUILD)/fuzz$(1)/tests/%.o: tests/%.cpp $$(FUZZ$(1)_PCH) | deps
	@mkdir -p $$(@D)
	$$(FUZZ_CXX) $$(FUZZ$(1)_FLAGS) $$(WARNINGS) -std=c++20 -I. \
	  -isystem $$(GTEST)/include -include-pch $$(FUZZ$(1)_PCH) -c $$< -o $$@

$$(foreach name,$$(FUZZ_NAMES),$$(BUILD)/fuzz$(1)/$$(name)Fuzz): $$(BUILD)/fuzz$(1)/%Fuzz: \
  $$(BUILD)/fuzz$(1)/tests/fuzz/%Fuzz.o $$(FUZZ$(1)_OBJECTS) $$(FUZZ$(1)_HOST_OBJECTS)
	$$(FUZZ_CXX) -m$(1) $$(SANITIZE) $$(HOST_LINK) -fsanitize=fuzzer -o $$@ $$^ -lpthread

-include $$(FUZZ$(1)_OBJECTS:.o=.d) $$(FUZZ_NAMES:%=$$(BUILD)/fuzz$(1)/tests/fuzz/%Fuzz.d)
endef
$(foreach width,$(HOST_WIDTHS),$(eval $(call FUZZ_RULES,$(width))))

# The same targets, for each width, with clang's source-based coverage and
# no sanitizers, in a folder of their own: make fuzz-coverage runs them over
# every corpus make fuzz kept and the seeds, and prints each product file's
# line and branch coverage, both widths' together.
FUZZ_COVERAGE := $(BUILD)/fuzz-coverage
FUZZ_COVERAGE_TARGETS := $(foreach width,$(HOST_WIDTHS),$(FUZZ_NAMES:%=$(FUZZ_COVERAGE)/$(width)/%Fuzz))

define FUZZ_COVERAGE_RULES
FUZZ_COVERAGE$(1) := $$(FUZZ_COVERAGE)/$(1)
FUZZ_COVERAGE$(1)_FLAGS := -m$(1) -g1 -O1 -fno-omit-frame-pointer -MMD -MP
FUZZ_COVERAGE$(1)_PRODUCT_OBJECTS := $$(FUZZ_PRODUCT_SOURCES:%.cpp=$$(FUZZ_COVERAGE$(1))/%.o)
FUZZ_COVERAGE$(1)_SUPPORT_OBJECTS := \
  $$(FUZZ_HOST_SOURCES:%.cpp=$$(FUZZ_COVERAGE$(1))/%.o) $$(FUZZ_SOURCES:%.cpp=$$(FUZZ_COVERAGE$(1))/%.o) \
  $$(BUILD)/host$(1)/gtest/gtest-all.o

$$(FUZZ_COVERAGE$(1)_PRODUCT_OBJECTS): $$(FUZZ_COVERAGE$(1))/%.o: %.cpp | deps
	@mkdir -p $$(@D)
	$$(FUZZ_CXX) $$(FUZZ_COVERAGE$(1)_FLAGS) -fprofile-instr-generate -fcoverage-mapping \
	  -fsanitize=fuzzer-no-link $$(WARNINGS) $$(PRODUCT_FLAGS) -c $$< -o $$@
	$$(if $$(HOST_RENAME_$$*),objcopy $$(HOST_RENAME_$$*) $$@)

$$(FUZZ_COVERAGE$(1))/tests/%.o: tests/%.cpp | deps
	@mkdir -p $$(@D)
	$$(FUZZ_CXX) $$(FUZZ_COVERAGE$(1)_FLAGS) $$(WARNINGS) -std=c++20 -I. -isystem $$(GTEST)/include \
	  -c $$< -o $$@

$$(FUZZ_NAMES:%=$$(FUZZ_COVERAGE$(1))/%Fuzz): $$(FUZZ_COVERAGE$(1))/%Fuzz: \
  $$(FUZZ_COVERAGE$(1))/tests/fuzz/%Fuzz.o $$(FUZZ_COVERAGE$(1)_PRODUCT_OBJECTS) \
  $$(FUZZ_COVERAGE$(1)_SUPPORT_OBJECTS)
	$$(FUZZ_CXX) -m$(1) -fprofile-instr-generate $$(HOST_LINK) -fsanitize=fuzzer -o $$@ $$^ -lpthread

-include $$(FUZZ_COVERAGE$(1)_PRODUCT_OBJECTS:.o=.d) $$(FUZZ_COVERAGE$(1)_SUPPORT_OBJECTS:.o=.d)
endef
$(foreach width,$(HOST_WIDTHS),$(eval $(call FUZZ_COVERAGE_RULES,$(width))))

fuzz-coverage: $(FUZZ_COVERAGE_TARGETS)
	python3 tests/fuzz/fuzz_coverage.py $(BUILD) $(FUZZ_SEEDS) $(FUZZ_COVERAGE) \
	  $(sort $(PRODUCT_SOURCES) $(wildcard firmware/*.h firmware/*/*.h acpi/*.h capture/*.h \
	    capture/*/*.h report/*.h))

fuzz: $(FUZZ_TARGETS) $(FUZZ_SEED_ARCHS:%=$(FUZZ_SEEDS)/%.done)
	python3 tests/fuzz/run_fuzz.py $(FUZZ_SECONDS) $(BUILD) $(FUZZ_SEEDS) $(FUZZ_TARGETS)

$(FUZZ_SEEDS)/%.done: | all $(STICK)
	python3 tests/firmware/run_tests.py $(BUILD) $*/capture

usb: $(STICK)

# SHA256SUMS beside them says what a build of this tree gives, for
# `sha256sum -c` in build/ on another machine's build or a published one.
$(STICK): $(IMAGES) $(wildcard tools/usb/*.py tools/usb/*.nsh tools/usb/*.TXT) | deps
	python3 tools/usb/stick.py $@ $(IMAGES)
	cd $(@D) && sha256sum $(notdir $@ $(IMAGES)) > SHA256SUMS
	@echo "$(@D)/SHA256SUMS: $$(grep -F ' $(@F)' $(@D)/SHA256SUMS)"

host-test: $(HOST_TESTS)
	@$(foreach tests,$(HOST_TESTS),echo "$(tests)" && $(tests) --gtest_brief=1 &&) true

# The guest harness's own tests and the firmware tests' shared boots,
# against a fake QEMU.
HARNESS_TESTS := python3 -m unittest discover -s tests/harness -p '*_test.py'

harness-test:
	$(HARNESS_TESTS)

firmware-test: all $(STICK)
	python3 tests/firmware/run_tests.py $(BUILD)

# Everything is built first, in parallel, the fuzz targets too; the layers
# then run in turn. The harness's tests mostly wait on a fake QEMU's
# silences, so they run beside the firmware tests, and so do the fuzz
# targets, once the capture scenarios have written their seeds, for their
# seconds of the clock in the idle scheduling class, which takes only what
# the guests leave (at nice 19, by the scheduler's weights, fourteen of them
# could take a twentieth of two cores). The output of both follows. (Built
# beside the guests, below their priority, the targets found too little
# time left to them there, and were built and run after the last guest.)
#
# What make test builds before it tests, which make bench times apart.
test-build: $(HOST_TESTS) all $(STICK) $(FUZZ_TARGETS)

test: test-build
	@$(foreach tests,$(HOST_TESTS),echo "$(tests)" && $(tests) --gtest_brief=1 &&) true
	@mkdir -p $(BUILD)
	@rm -rf $(FUZZ_SEEDS)
	@$(HARNESS_TESTS) > $(BUILD)/harness-tests.log 2>&1 & harness=$$!; \
	  chrt --idle 0 python3 tests/fuzz/run_fuzz.py $(FUZZ_TEST_SECONDS) $(BUILD) $(FUZZ_SEEDS) \
	    $(FUZZ_TARGETS) > $(BUILD)/fuzz-tests.log 2>&1 & fuzz=$$!; \
	  python3 tests/firmware/run_tests.py $(BUILD); firmware=$$?; \
	  wait $$harness; harness=$$?; wait $$fuzz; fuzz=$$?; \
	  echo "harness tests (tests/harness/*_test.py):"; tail -n 3 $(BUILD)/harness-tests.log; \
	  [ $$harness -eq 0 ] || cat $(BUILD)/harness-tests.log; \
	  echo "fuzz targets ($(FUZZ_TEST_SECONDS) s each, tests/fuzz/run_fuzz.py):"; cat $(BUILD)/fuzz-tests.log; \
	  [ $$harness -eq 0 ] && [ $$firmware -eq 0 ] && [ $$fuzz -eq 0 ]

run: all
	python3 tools/run.py $(ARCH) $(call IMAGE,AcpiReport,$(ARCH))

try-usb: $(STICK)
	python3 tools/try_usb.py $(ARCH) $(STICK)

bench: all $(HOST_TESTS) $(STICK)
	python3 tools/bench.py $(STICK) $(foreach app,$(APPS),$(foreach arch,$(ARCHS),$(call IMAGE,$(app),$(arch)):$(LIMIT_$(app))))

clean:
	rm -rf $(BUILD)

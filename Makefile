# AcpiReport: the UEFI application, its host tests and its firmware tests.
#   make        build build/AcpiReport.efi and print its size
#   make run    boot it in OVMF IA32 under QEMU and show the report
#   make test   host tests, then the tests on real firmware
#   make bench  size and speed figures

# Builds run in parallel on every core.
MAKEFLAGS += -j$(shell nproc)

BUILD := build
IMAGE := $(BUILD)/AcpiReport.efi
IMAGE_LIMIT := 6144

PRODUCT_SOURCES := $(wildcard firmware/*.cpp report/*.cpp)
# The host tests link the C library's memset and memcpy instead.
IMAGE_ONLY_SOURCES := firmware/CompilerSupport.cpp
HOST_PRODUCT_SOURCES := $(filter-out $(IMAGE_ONLY_SOURCES),$(PRODUCT_SOURCES))
TEST_SOURCES := $(wildcard tests/host/*.cpp)

WARNINGS := -Wall -Wextra -Werror
PRODUCT_FLAGS := -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -I.

EFI_CXX := clang-19
EFI_LINK := lld-link-19
EFI_CXXFLAGS := --target=i686-unknown-windows $(PRODUCT_FLAGS) $(WARNINGS) -Os \
  -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables -mno-sse -MMD -MP
# Read-only data shares the code section: one section less to pad to 512 bytes.
EFI_LDFLAGS := /nologo /machine:x86 /subsystem:efi_application /entry:EfiMain /nodefaultlib \
  /dynamicbase /opt:ref /opt:icf /merge:.rdata=.text

HOST_CXX := g++
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Product objects get -O1 as well, to be built much as in use; the tests
# themselves get -O0, which halves the time they take to compile.
HOST_CXXFLAGS := -m32 -g $(SANITIZE) $(WARNINGS) -MMD -MP
GTEST := /usr/src/googletest/googletest
GTEST_FLAGS := -m32 -O1 -std=c++17 -isystem $(GTEST)/include -I$(GTEST)

EFI_OBJECTS := $(PRODUCT_SOURCES:%.cpp=$(BUILD)/efi/%.o)
HOST_PRODUCT_OBJECTS := $(HOST_PRODUCT_SOURCES:%.cpp=$(BUILD)/host/%.o)
HOST_TEST_OBJECTS := $(TEST_SOURCES:%.cpp=$(BUILD)/host/%.o)
HOST_TESTS := $(BUILD)/host/HostTests
GTEST_LIB := $(BUILD)/gtest/libgtest32.a

# Each main of the product meets another main in the test program, so the
# host objects rename it: the report's main is called by the tests as
# ReportMain, and start-up calls the tests' StartupTestMain.
HOST_RENAME_report/Report := --redefine-sym main=ReportMain
HOST_RENAME_firmware/Entry := --redefine-sym main=StartupTestMain

.PHONY: all deps run test host-test firmware-test bench clean
.DEFAULT_GOAL := all

all: $(IMAGE)
	@echo "$(IMAGE): $$(stat -c %s $(IMAGE)) bytes (limit $(IMAGE_LIMIT))"

deps:
	@tools/install-deps.sh

$(IMAGE): $(EFI_OBJECTS) Makefile | deps
	$(EFI_LINK) $(EFI_LDFLAGS) /out:$@ $(EFI_OBJECTS)

$(BUILD)/efi/%.o: %.cpp | deps
	@mkdir -p $(@D)
	$(EFI_CXX) $(EFI_CXXFLAGS) -c $< -o $@

$(HOST_PRODUCT_OBJECTS): $(BUILD)/host/%.o: %.cpp | deps
	@mkdir -p $(@D)
	$(HOST_CXX) $(HOST_CXXFLAGS) -O1 $(PRODUCT_FLAGS) -c $< -o $@
	$(if $(HOST_RENAME_$*),objcopy $(HOST_RENAME_$*) $@)

$(HOST_TEST_OBJECTS): $(BUILD)/host/%.o: %.cpp | deps
	@mkdir -p $(@D)
	$(HOST_CXX) $(HOST_CXXFLAGS) -O0 -std=c++20 -I. -isystem $(GTEST)/include -c $< -o $@

$(BUILD)/gtest/%.o: $(GTEST)/src/%.cc | deps
	@mkdir -p $(@D)
	$(HOST_CXX) $(GTEST_FLAGS) -c $< -o $@

$(GTEST_LIB): $(BUILD)/gtest/gtest-all.o $(BUILD)/gtest/gtest_main.o
	ar rcs $@ $^

$(HOST_TESTS): $(HOST_PRODUCT_OBJECTS) $(HOST_TEST_OBJECTS) $(GTEST_LIB)
	$(HOST_CXX) -m32 $(SANITIZE) -o $@ $(HOST_PRODUCT_OBJECTS) $(HOST_TEST_OBJECTS) $(GTEST_LIB) -lpthread

host-test: $(HOST_TESTS)
	$(HOST_TESTS)

firmware-test: all
	python3 tests/firmware/run_tests.py $(IMAGE)

# Everything is built first, in parallel; the two layers then run in turn.
test: $(HOST_TESTS) all
	$(HOST_TESTS)
	python3 tests/firmware/run_tests.py $(IMAGE)

run: all
	python3 tools/run.py $(IMAGE)

bench: all $(HOST_TESTS)
	python3 tools/bench.py $(IMAGE) $(IMAGE_LIMIT)

clean:
	rm -rf $(BUILD)

-include $(EFI_OBJECTS:.o=.d) $(HOST_PRODUCT_OBJECTS:.o=.d) $(HOST_TEST_OBJECTS:.o=.d)

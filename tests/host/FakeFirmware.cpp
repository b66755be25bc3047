#include "tests/host/FakeFirmware.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware/Globals.h"

namespace {
FakeFirmware *Installed = nullptr;
}

FakeFirmware::FakeFirmware() {
  SystemTable.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  SystemTable.ConOut = &ConOut;
  SystemTable.BootServices = &BootServices;
  ConOut.OutputString = OutputString;
  BootServices.OpenProtocol = OpenProtocol;
  BootServices.LocateProtocol = LocateProtocol;
  SetConfigurationTable({});
  Installed = this;
  gImageHandle = ImageHandle;
  gST = &SystemTable;
  gBS = &BootServices;
}

FakeFirmware::~FakeFirmware() {
  Installed = nullptr;
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
}

FakeFirmware &FakeFirmware::Current() {
  if (Installed == nullptr) {
    ADD_FAILURE() << "firmware service called with no fake firmware installed";
    std::abort();
  }
  return *Installed;
}

void FakeFirmware::SetConfigurationTable(const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
  // An empty table still gets a block of its own: reading it is an error.
  ConfigurationBlock = std::make_unique<ExactBlock>(
      Entries.empty() ? 1 : Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  if (!Entries.empty()) {
    std::memcpy(ConfigurationBlock->Data(), Entries.data(),
                Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  }
  SystemTable.NumberOfTableEntries = Entries.size();
  SystemTable.ConfigurationTable =
      Entries.empty() ? nullptr
                      : reinterpret_cast<EFI_CONFIGURATION_TABLE *>(ConfigurationBlock->Data());
}

EFI_CONFIGURATION_TABLE *FakeFirmware::ConfigurationEntry(size_t Index) {
  return &SystemTable.ConfigurationTable[Index];
}

std::u16string FakeFirmware::Output() const {
  std::u16string All;
  for (const auto &Call : Calls) All += Call;
  return All;
}

void FakeFirmware::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  Protocols[{Handle, Key(Protocol)}] = Interface;
}

void FakeFirmware::LoadImageFrom(EFI_HANDLE Device) {
  LoadedImage.Revision = 0x1000;
  LoadedImage.SystemTable = &SystemTable;
  LoadedImage.DeviceHandle = Device;
  InstallProtocol(ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &LoadedImage);
}

void FakeFirmware::SetLocateResult(const EFI_GUID &Protocol, EFI_STATUS Status,
                                   VOID *Interface) {
  LocateResults[Key(Protocol)] = {Status, Interface};
}

std::string FakeFirmware::Key(const EFI_GUID &Guid) {
  return std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
}

EFI_STATUS EFIAPI FakeFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                      const CHAR16 *String) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(This, &Firmware.ConOut);
  Firmware.Calls.emplace_back(String);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface, EFI_HANDLE AgentHandle,
                                      EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(AgentHandle, gImageHandle) << "interfaces are taken for the image itself";
  EXPECT_NE(AgentHandle, nullptr);
  EXPECT_EQ(ControllerHandle, nullptr);
  EXPECT_EQ(Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  auto Found = Firmware.Protocols.find({Handle, Key(*Protocol)});
  if (Found == Firmware.Protocols.end()) {
    *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *Interface = Found->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                        VOID **Interface) {
  FakeFirmware &Firmware = Current();
  Firmware.LocateCount++;
  EXPECT_EQ(Registration, nullptr);
  auto Found = Firmware.LocateResults.find(Key(*Protocol));
  if (Found == Firmware.LocateResults.end()) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = Found->second.Interface;
  return Found->second.Status;
}

std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (unsigned char Character : Text) Wide += static_cast<char16_t>(Character);
  return Wide;
}

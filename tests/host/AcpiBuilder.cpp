#include "tests/host/AcpiBuilder.h"

#include <algorithm>

ExactBlock MakeRsdp(const RsdpFields &Fields) {
  bool Extended = Fields.Revision >= 2;
  ExactBlock Block(Extended ? 36 : 20);
  std::memcpy(Block.Data(), Fields.Signature.data(), std::min<size_t>(8, Fields.Signature.size()));
  std::memcpy(Block.Data() + 9, Fields.OemId.data(), std::min<size_t>(6, Fields.OemId.size()));
  Store<UINT8>(Block, 15, Fields.Revision);
  Store<UINT32>(Block, 16, Fields.RsdtAddress);
  if (Extended) {
    Store<UINT32>(Block, 20, Fields.Length);
    Store<unsigned long long>(Block, 24, Fields.XsdtAddress);
  }
  return Block;
}

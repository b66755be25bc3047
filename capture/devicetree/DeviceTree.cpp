/*
 * Finds the device tree, then reads it in two steps: the fixed header, whose magic and total size
 * are checked, then as many bytes as that size states.
 */
#include "capture/devicetree/DeviceTree.h"

#include "firmware/ConfigurationTable.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"

VOID CollectDeviceTree(PUBLISHED_TABLE &Tree) {
  Tree = {};
  Tree.Address = FindConfigurationTable(EFI_DTB_TABLE_GUID);
  if (Tree.Address == 0) return;
  const auto *Header = static_cast<const UINT8 *>(ReadablePointer(Tree.Address, sizeof(FDT_HEADER)));
  Tree.Problem = REASON_HEADER_UNREADABLE;
  if (Header == nullptr) return;
  Tree.Problem = REASON_BAD_MAGIC;
  if (__builtin_bswap32(ReadUnaligned32(Header)) != FDT_MAGIC) return;
  Tree.Length = __builtin_bswap32(ReadUnaligned32(Header + OFFSET_OF(FDT_HEADER, TotalSize)));
  // The second reason stays set even when the read below succeeds, so a non-null Table is what
  // tells success.
  Tree.Problem = Tree.Length < sizeof(FDT_HEADER) ? REASON_SHORT : REASON_BODY_UNREADABLE;
  if (Tree.Length < sizeof(FDT_HEADER)) return;
  Tree.Table = static_cast<const UINT8 *>(ReadablePointer(Tree.Address, Tree.Length));
}

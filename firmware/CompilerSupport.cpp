// The two routines the compiler may call on its own for block stores and
// copies. The image has no C library to provide them; the host tests link
// the C library's instead. Built freestanding, so these loops are not turned
// back into calls to themselves.
extern "C" void *memset(void *Destination, int Value, __SIZE_TYPE__ Count) {
  auto *Bytes = static_cast<unsigned char *>(Destination);
  while (Count-- != 0) {
    *Bytes++ = static_cast<unsigned char>(Value);
  }
  return Destination;
}

extern "C" void *memcpy(void *Destination, const void *Source, __SIZE_TYPE__ Count) {
  auto *To = static_cast<unsigned char *>(Destination);
  const auto *From = static_cast<const unsigned char *>(Source);
  while (Count-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

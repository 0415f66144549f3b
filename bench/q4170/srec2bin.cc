// Tiny converter around the program file loader, so the benchmark times a
// whole process as it does for objcopy and srec_cat:
//   q4170-srec2bin [--bound BYTES] SOURCE.s OUTPUT.bin
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qwrite/program_file.h"

int main(int argc, char** argv) {
  std::uint32_t bound = qwrite::kAtfImageBound;
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--bound") == 0) {
    bound = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
    next = 3;
  }
  if (argc - next != 2) {
    std::fprintf(stderr, "usage: q4170-srec2bin [--bound BYTES] SOURCE OUTPUT\n");
    return 2;
  }
  const int rc = qwrite::ConvertSRecordFile(argv[next], argv[next + 1], 0xFF, true, bound, nullptr);
  if (rc != qwrite::kConvertOk) {
    std::fprintf(stderr, "q4170-srec2bin: conversion failed with %d\n", rc);
    return 1;
  }
  return 0;
}

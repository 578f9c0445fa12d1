#include <malloc.h>

#include <cstdio>

#include "desktop/desktopApp.h"

int main(int argc, char** argv) {
  // The start decodes window-sized pictures and reads whole answers, then frees them. glibc
  // would raise its mmap threshold to their size and keep such buffers in the heap for good;
  // a fixed threshold hands them back to the system when they are freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string error;
  auto options = corva::Options::parse(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "corvamall: %s\n%s", error.c_str(), corva::Options::usage());
    return error == "help" ? 0 : 2;
  }
  corva::DesktopApp app(std::move(*options));
  return app.run(argv[0]);
}

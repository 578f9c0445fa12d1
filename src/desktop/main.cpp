#include <cstdio>

#include "desktop/desktopApp.h"

int main(int argc, char** argv) {
  std::string error;
  auto options = corva::Options::parse(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "corvamall: %s\n%s", error.c_str(), corva::Options::usage());
    return error == "help" ? 0 : 2;
  }
  corva::DesktopApp app(std::move(*options));
  return app.run(argv[0]);
}
